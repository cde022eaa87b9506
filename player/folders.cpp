#include "player/folders.h"

#include <windows.h>

#include <vector>

#include "skin/skin.h"

namespace qv {

namespace {
bool IsFolder(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring TrimSpaces(const std::wstring& s) {
  std::size_t b = s.find_first_not_of(L' ');
  if (b == std::wstring::npos) return std::wstring();
  std::size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}
}  // namespace

int CreateFolderPath(const std::string& rawPath) { return CreateFolderPath(skin::Wide(rawPath)); }

int CreateFolderPath(const std::wstring& rawPath) {
  std::wstring path = TrimSpaces(rawPath);
  if (path.empty()) return 255;
  if (path.back() == L'\\') path.pop_back();
  if (path.empty()) return 255;
  if (IsFolder(path)) return 0;

  // Where the level walk starts: the drive ("D:"), a UNC share ("\\server\share"), or the
  // first folder name of a relative path.
  std::size_t pos;
  if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') {
    std::size_t server = path.find(L'\\', 2);
    pos = server == std::wstring::npos ? std::wstring::npos : path.find(L'\\', server + 1);
  } else if (path[0] == L'\\') {
    pos = path.find(L'\\', 1);  // rooted on the current drive
  } else {
    pos = path.find(L'\\');
  }
  std::vector<std::wstring> made;
  auto fail = [&made]() {
    for (auto it = made.rbegin(); it != made.rend(); ++it) RemoveDirectoryW(it->c_str());
    return 255;
  };
  std::wstring first = path.substr(0, pos);
  if (!(first.size() == 2 && first[1] == L':') && !(first.size() > 2 && first[0] == L'\\' && first[1] == L'\\')) {
    // A relative first level is a folder like any other.
    if (!IsFolder(first)) {
      if (!CreateDirectoryW(first.c_str(), nullptr)) return fail();
      made.push_back(first);
    }
  }
  while (pos != std::wstring::npos) {
    std::size_t next = path.find(L'\\', pos + 1);
    std::wstring level = path.substr(0, next);
    pos = next;
    if (level.back() == L'\\') continue;  // doubled backslash: no new level
    if (IsFolder(level)) continue;
    if (!CreateDirectoryW(level.c_str(), nullptr)) return fail();
    made.push_back(level);
  }
  return IsFolder(path) ? 1 : fail();
}

}  // namespace qv
