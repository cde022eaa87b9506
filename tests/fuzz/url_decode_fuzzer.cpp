// UrlDecode over arbitrary bytes; decoding what UrlEncode wrote gives the text back.
#include "tests/fuzz/fuzz_input.h"
#include "web/text.h"

// Checks that decoding neither lengthens the text nor introduces a zero byte, and that both forms
// of encoding decode back to the text without its zero bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const bool fromUtf8 = in.Byte() & 1;
  const qv::Text text = in.Rest();
  const qv::Text plain = qv::UrlDecode(text);
  FUZZ_CHECK(plain.size() <= text.size());
  FUZZ_CHECK(plain.find('\0') == qv::Text::npos || text.find('\0') != qv::Text::npos);
  // The result is unused: the call only has to return for either setting.
  qv::UrlDecode(text, fromUtf8);

  qv::Text withoutZeros;
  for (char c : text) {
    if (c) withoutZeros.push_back(c);
  }
  FUZZ_CHECK(qv::UrlDecode(qv::UrlEncode(text)) == withoutZeros);
  FUZZ_CHECK(qv::UrlDecode(qv::UrlEncode(text, true)) == withoutZeros);
  return 0;
}
