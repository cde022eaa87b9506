#include "player/folders.h"

#include <windows.h>

#include <vector>

namespace qv {

namespace {
bool IsFolder(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string TrimSpaces(const std::string& s) {
  std::size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  std::size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}
}  // namespace

int CreateFolderPath(const std::string& rawPath) {
  std::string path = TrimSpaces(rawPath);
  if (path.empty()) return 255;
  if (path.back() == '\\') path.pop_back();
  if (path.empty()) return 255;
  if (IsFolder(path)) return 0;

  // Where the level walk starts: the drive ("D:"), a UNC share ("\\server\share"), or the
  // first folder name of a relative path.
  std::size_t pos;
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    std::size_t server = path.find('\\', 2);
    pos = server == std::string::npos ? std::string::npos : path.find('\\', server + 1);
  } else if (path[0] == '\\') {
    pos = path.find('\\', 1);  // rooted on the current drive
  } else {
    pos = path.find('\\');
  }
  std::vector<std::string> made;
  auto fail = [&made]() {
    for (auto it = made.rbegin(); it != made.rend(); ++it) RemoveDirectoryA(it->c_str());
    return 255;
  };
  std::string first = path.substr(0, pos);
  if (!(first.size() == 2 && first[1] == ':') && !(first.size() > 2 && first[0] == '\\' && first[1] == '\\')) {
    // A relative first level is a folder like any other.
    if (!IsFolder(first)) {
      if (!CreateDirectoryA(first.c_str(), nullptr)) return fail();
      made.push_back(first);
    }
  }
  while (pos != std::string::npos) {
    std::size_t next = path.find('\\', pos + 1);
    std::string level = path.substr(0, next);
    pos = next;
    if (level.back() == '\\') continue;  // doubled backslash: no new level
    if (IsFolder(level)) continue;
    if (!CreateDirectoryA(level.c_str(), nullptr)) return fail();
    made.push_back(level);
  }
  return IsFolder(path) ? 1 : fail();
}

}  // namespace qv
