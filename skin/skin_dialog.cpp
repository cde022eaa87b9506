// The system's open-file dialog and the folder it starts in, for every form of the product.
#include <windows.h>
#include <commdlg.h>
#include <shlobj.h>

#include <vector>

#include "skin/skin.h"

namespace skin {

std::wstring ChooseFileToOpen(HWND owner, const Text& filter, const std::wstring& folder, const wchar_t* title) {
  // "name|pattern|..." -> the dialog's list of NUL-terminated strings, ended by an empty one.
  std::wstring list = Wide(filter);
  for (wchar_t& c : list) {
    if (c == L'|') c = L'\0';
  }
  list.push_back(L'\0');
  std::vector<wchar_t> file(32768, L'\0');  // room for a long path
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = list.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  ofn.lpstrTitle = title;
  // The current directory stays where it was: the program finds its files by full path anyway.
  ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&ofn)) return std::wstring();
  return std::wstring(file.data());
}

std::wstring DesktopFolder() {
  wchar_t desktop[MAX_PATH] = L"";
  if (!SHGetSpecialFolderPathW(nullptr, desktop, CSIDL_DESKTOPDIRECTORY, FALSE)) return std::wstring();
  return std::wstring(desktop) + L"\\";
}

}  // namespace skin
