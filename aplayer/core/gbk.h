// GBK (code page 936) <-> UTF-16, named explicitly: never the system code page.
#pragma once
#include <windows.h>

#include <string>

namespace qv {
// Converts whole strings between UTF-16 and GBK or UTF-8 with the Windows code page calls. Each
// function asks for the needed length first, sizes the result, then converts into it; the length
// is passed in, so no terminator is counted and embedded nulls survive. Empty input returns early
// because the calls treat a length of 0 as an error. A failed measuring call gives an empty
// string.
inline std::wstring GbkToWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(936, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(936, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}
inline std::string WideToGbk(const std::wstring& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(936, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(936, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}
inline std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  // With flags 0, malformed UTF-8 does not fail the call; it becomes replacement characters.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}
inline std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}
}  // namespace qv
