// GBK <-> UTF-8 away from Windows, through iconv, behaving like the Windows code page
// functions the Windows build uses: the text ends at its first zero byte, and what cannot be
// converted becomes the default character.
#ifndef _WIN32
#include <errno.h>
#include <iconv.h>

#include "web/text.h"

namespace qv {
namespace {

// Converts up to the first zero byte. An input sequence that cannot be read or written costs
// `skipWidth(byte)` bytes and gives `replacement`.
Text Convert(const char* from, const char* to, const Text& input, const char* replacement,
             size_t (*skipWidth)(const unsigned char*, size_t)) {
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
    size_t skip = skipWidth(reinterpret_cast<const unsigned char*>(in), inLeft);
    in += skip;
    inLeft -= skip;
    out += replacement;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

// A bad GBK sequence: the lead byte alone goes, the next byte is read afresh.
size_t GbkSkip(const unsigned char*, size_t) { return 1; }

// A well-formed character that has no GBK form goes whole; a broken sequence goes as far as it
// is a valid beginning (at least one byte), as the Windows UTF-8 decoder does.
size_t Utf8Skip(const unsigned char* s, size_t n) {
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
    return 1;
  }
  size_t k = 1;
  for (; k < need && k < n; ++k) {
    unsigned char c = s[k];
    if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
  }
  return k;
}

}  // namespace

Text AnsiToUtf8(const Text& gbk) {
  // U+30FB, the default character of code page 936 when reading
  return Convert("CP936", "UTF-8", gbk, "\xE3\x83\xBB", GbkSkip);
}

Text Utf8ToAnsi(const Text& utf8) { return Convert("UTF-8", "CP936", utf8, "?", Utf8Skip); }

}  // namespace qv
#endif
