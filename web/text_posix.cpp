// GBK <-> UTF-8 away from Windows, through iconv, behaving like the Windows code page
// functions the Windows build uses: the text ends at its first zero byte, and what cannot be
// converted becomes the default character.
#ifndef _WIN32
#include <errno.h>
#include <iconv.h>

#include "web/text.h"

namespace qv {
namespace {

struct Skip {
  size_t bytes;         // input consumed
  size_t replacements;  // default characters written for it
};

// Converts up to the first zero byte. An input sequence that cannot be read or written is
// passed over as `skip` says, giving default characters.
Text Convert(const char* from, const char* to, const Text& input, Skip (*skip)(const unsigned char*, size_t)) {
  Text source = input.substr(0, input.find('\0'));
  if (source.empty()) return Text();
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return Text();
  Text out;
  char buffer[256];
  char* in = &source[0];
  size_t inLeft = source.size();
  while (inLeft > 0) {
    char* o = buffer;
    size_t oLeft = sizeof buffer;
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buffer, static_cast<size_t>(o - buffer));
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ (invalid or unmappable) or EINVAL (cut short at the end)
    Skip k = skip(reinterpret_cast<const unsigned char*>(in), inLeft);
    in += k.bytes;
    inLeft -= k.bytes;
    out.append(k.replacements, '?');
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

// A lead byte takes the byte after it along, whatever it is.
Skip GbkSkip(const unsigned char* s, size_t n) {
  return Skip{s[0] >= 0x81 && s[0] <= 0xFE && n >= 2 ? size_t(2) : size_t(1), 1};
}

// A well-formed character that has no GBK form goes whole; a broken sequence goes as far as it
// is a valid beginning (at least one byte), as the Windows UTF-8 decoder does.
// A character beyond the BMP is two UTF-16 halves there, and gives two default characters.
Skip Utf8Skip(const unsigned char* s, size_t n) {
  unsigned char b = s[0];
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    need = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return Skip{1, 1};
  }
  size_t k = 1;
  for (; k < need && k < n; ++k) {
    unsigned char c = s[k];
    if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
  }
  return Skip{k, k == 4 ? size_t(2) : size_t(1)};
}

}  // namespace

Text AnsiToUtf8(const Text& gbk) {
  return Convert("CP936", "UTF-8", gbk, GbkSkip);
}

Text Utf8ToAnsi(const Text& utf8) { return Convert("UTF-8", "CP936", utf8, Utf8Skip); }

}  // namespace qv
#endif
