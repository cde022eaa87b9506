// PluginTextCipher: RC4 written as comma-separated byte values.
#include "web/cipher.h"

#include <string>

namespace qv {
namespace {

// ARCFOUR from the first keystream byte; enciphering and deciphering are the same.
void Rc4(Bytes& data, const Text& key) {
  unsigned char s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + static_cast<unsigned char>(key[static_cast<size_t>(i) % key.size()])) & 255;
    std::swap(s[i], s[j]);
  }
  int i = 0, j = 0;
  for (unsigned char& b : data) {
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    std::swap(s[i], s[j]);
    b ^= s[(s[i] + s[j]) & 255];
  }
}

// RC4 has no empty key: the fixed key stands in for it on both sides.
const Text& KeyOrFixed(const Text& key, Text& fixed) {
  if (!key.empty()) return key;
  fixed = PluginCipherKey();
  return fixed;
}

}  // namespace

Text PluginTextEncode(const Text& text, const Text& key) {
  Text fixed;
  Bytes data = TextToBytes(text);
  Rc4(data, KeyOrFixed(key, fixed));
  Text out;
  for (size_t i = 0; i < data.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(data[i]);
  }
  return out;
}

Text PluginTextDecode(const Text& encoded, const Text& key) {
  Text fixed;
  Bytes data;
  for (const Text& piece : TextSplit(encoded, ",")) {
    data.push_back(static_cast<unsigned char>(static_cast<unsigned>(TextToInt(TextTrim(piece))) & 255));
  }
  Rc4(data, KeyOrFixed(key, fixed));
  return BytesToText(data);
}

}  // namespace qv
