// PluginTextCipher: RC4 under a one-character key, bytes written as "12,200,7". Portable.
#pragma once
#include "web/text.h"

#ifndef QV_CIPHER_KEY
#define QV_CIPHER_KEY "Q"
#endif

namespace qv {
inline const char* PluginCipherKey() { return QV_CIPHER_KEY; }
Text PluginTextEncode(const Text& text, const Text& key);
// An empty key stands for the fixed key.
Text PluginTextDecode(const Text& encoded, const Text& key = Text());
}  // namespace qv
