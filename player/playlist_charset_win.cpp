// GBK through code page 936, named explicitly: never the system code page.
#include <windows.h>

#include "player/playlist_file.h"

namespace qv {

bool GbkToWideText(const std::string& bytes, std::wstring* out) {
  out->clear();
  if (bytes.empty()) return true;
  int size = static_cast<int>(bytes.size());
  int n = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (n <= 0) return false;
  out->assign(static_cast<std::size_t>(n), L'\0');
  return MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, bytes.data(), size, &(*out)[0], n) == n;
}

}  // namespace qv
