// PluginTextCipher decode over arbitrary texts; encode then decode gives the text back.
#include "tests/fuzz/fuzz_input.h"
#include "web/cipher.h"

// Carves a key and a text from the input, then checks that decoded text holds no zero byte and
// that text cut at its first zero survives encoding and decoding, under the carved key and the
// default one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const qv::Text key = in.Text();
  const qv::Text text = in.Rest();
  const qv::Text decoded = qv::PluginTextDecode(text, key);
  FUZZ_CHECK(decoded.find('\0') == qv::Text::npos);

  const qv::Text upToZero = text.substr(0, text.find('\0'));
  FUZZ_CHECK(qv::PluginTextDecode(qv::PluginTextEncode(upToZero, key), key) == upToZero);
  FUZZ_CHECK(qv::PluginTextDecode(qv::PluginTextEncode(upToZero, qv::PluginCipherKey())) == upToZero);
  return 0;
}
