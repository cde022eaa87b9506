// GBK / Big5 to UTF-8 with the code page named (never the system's).
#include <windows.h>

#include "aplayer/sub/subtitle_file.h"

namespace aplayer {

bool CodePageToUtf8(const std::string& bytes, int codePage, std::string* utf8) {
  utf8->clear();
  if (bytes.empty()) return true;
  if (bytes.size() > 0x7fffffff / 2) return false;
  int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(n, L'\0');
  MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), &wide[0], n);
  int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  if (m <= 0) return false;
  utf8->assign(m, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, &(*utf8)[0], m, nullptr, nullptr);
  return true;
}

}  // namespace aplayer
