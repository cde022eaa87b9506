// The playlist panel over the right of the picture: the list's files with the playing one
// marked, under their titles; a double-click plays a file, Delete or 移除 takes it out of the
// list (never off the disk), 保存 writes the list as a .m3u8 file. A child of the video window, so it follows the main window and full screen.
#pragma once
#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "player/playlist.h"
#include "skin/skin.h"

namespace qv {

// Explorer's order of names (digits as numbers: ep2 before ep10), by StrCmpLogicalW.
bool ExplorerLess(const std::wstring& a, const std::wstring& b);
// The media files of a folder (full paths, unsorted); empty when it cannot be read.
std::vector<std::wstring> MediaFilesOf(const std::wstring& folder);

// The save dialog for a playlist (.m3u8 added when the name has no extension), starting in
// folder; empty when the user cancels.
std::wstring ChoosePlaylistToSave(HWND owner, const std::wstring& folder);
// The bytes written as the whole file (a temporary file renamed over it): false when they
// could not be.
bool WriteWholeFile(const std::wstring& path, const std::string& bytes);

struct PlaylistPanelOptions {
  HWND video = nullptr;
  std::function<void(int index)> play;    // 0-based
  std::function<void(int index)> remove;  // 0-based
  std::function<void()> save;
  std::function<void()> close;
};

class PlaylistPanel {
 public:
  explicit PlaylistPanel(PlaylistPanelOptions options) : options_(std::move(options)) {}
  bool Create();
  // tagTitles: "artist – title" of the files played so far that have tags, shown instead of the name.
  void Fill(const Playlist& list, const std::map<std::wstring, std::string>& tagTitles);
  void Place();  // at the right of the video window
  int Selected() const { return list.CurrentRow() - 1; }  // 0-based, -1 none
  void RemoveSelected();

  skin::Window window;   // 播放列表窗口
  skin::Label heading;   // 播放列表标题
  skin::ReportList list; // 播放列表框
  skin::Button save;     // 保存列表按钮
  skin::Button remove;   // 移除按钮
  skin::Button close;    // 关闭按钮

 private:
  PlaylistPanelOptions options_;
};

}  // namespace qv
