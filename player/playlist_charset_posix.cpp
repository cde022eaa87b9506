// GBK through iconv (the native build: unit tests and fuzzing).
#include <iconv.h>

#include "player/playlist_file.h"

namespace qv {

bool GbkToWideText(const std::string& bytes, std::wstring* out) {
  iconv_t cd = iconv_open("WCHAR_T", "CP936");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // A GBK character takes one or two bytes and gives one wide character, so the byte count is room
  // enough.
  std::wstring buffer(bytes.size() + 1, L'\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* o = reinterpret_cast<char*>(&buffer[0]);
  size_t outLeft = buffer.size() * sizeof(wchar_t);
  size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  // Leftover input counts as failure too; *out is written only after this check, so a failed call
  // leaves it unchanged.
  if (r == static_cast<size_t>(-1) || inLeft) return false;
  buffer.resize(buffer.size() - outLeft / sizeof(wchar_t));
  *out = buffer;
  return true;
}

}  // namespace qv
