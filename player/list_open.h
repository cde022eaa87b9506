// What a path or address handed to the player stands for: a folder or a playlist file becomes a
// list of entries; a network address whose reply is a playlist too (asked on a worker thread).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "player/playlist_file.h"

namespace qv {

struct ExpandedList {
  bool isList = false;  // a folder or a list file (even an empty one), not a media file
  bool folder = false;
  std::vector<ListEntry> entries;
  int refused = 0;
  bool truncated = false;
};

// A local path: a folder (its media in Explorer's order, subfolders after) or a .m3u/.m3u8/.pls
// file (a stream's own playlist stays media). Other paths come back as no list.
ExpandedList ExpandLocalPath(const std::wstring& path);
// Several paths at once (a drop, a command line, a second start): each folder and list file in
// its place, bounded as one list.
ExpandedList ExpandLocalPaths(const std::vector<std::wstring>& paths);

// True when an address should be asked before the engine gets it: http(s) whose name is no
// media file the player knows.
bool AddressMayBeList(const std::wstring& address);
// Asks the address on a worker thread (the cookie text sent when not empty); `done` runs on the
// GUI thread with the list, or with isList false when the reply is media (or no reply).
void FetchRemoteList(const std::wstring& address, const std::string& cookie,
                     std::function<void(ExpandedList)> done);

// The note for a list that was read: what was left out of it; empty when nothing was.
std::string ListNote(const ExpandedList& list);

}  // namespace qv
