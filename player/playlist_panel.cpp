/*
 * Builds the playlist panel as a hidden window laid over the video, and does the file work around
 * it: comparing names, scanning a folder, choosing a save path and replacing a file. Create must
 * come first, since Place and Fill work on the windows it makes. Clicks leave through the option
 * callbacks; the panel never edits the playlist itself, and its rows change only when Fill is
 * handed one again.
 */
#include "player/playlist_panel.h"

#include <commdlg.h>
#include <shlwapi.h>

#include <algorithm>

#include "player/title_text.h"

namespace qv {

namespace {
constexpr int kWidth = 320;
constexpr int kMargin = 8;
}  // namespace

bool ExplorerLess(const std::wstring& a, const std::wstring& b) {
  // Names decide; the folder part is the same for a folder's files.
  std::size_t sa = a.find_last_of(L"\\/"), sb = b.find_last_of(L"\\/");
  // A path without a separator is compared whole; "C:\a\ep2.mkv" is compared as "ep2.mkv".
  const wchar_t* na = a.c_str() + (sa == std::wstring::npos ? 0 : sa + 1);
  const wchar_t* nb = b.c_str() + (sb == std::wstring::npos ? 0 : sb + 1);
  return StrCmpLogicalW(na, nb) < 0;
}

std::vector<std::wstring> MediaFilesOf(const std::wstring& folder) {
  std::vector<std::wstring> files;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return files;
  do {
    // In a do-while, continue still evaluates the condition, so a skipped entry moves on to the
    // next find.
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) continue;
    if (IsMediaName(found.cFileName)) files.push_back(folder + L"\\" + found.cFileName);
  } while (FindNextFileW(h, &found) && files.size() < 10000);
  FindClose(h);
  return files;
}

std::wstring ChoosePlaylistToSave(HWND owner, const std::wstring& folder) {
  wchar_t file[MAX_PATH * 4] = L"播放列表.m3u8";
  OPENFILENAMEW o{};
  o.lStructSize = sizeof o;
  o.hwndOwner = owner;
  o.lpstrFilter = L"播放列表 (*.m3u8)\0*.m3u8\0";
  // The buffer goes in holding the suggested name and comes back holding the chosen path.
  o.lpstrFile = file;
  o.nMaxFile = static_cast<DWORD>(std::size(file));
  o.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  o.lpstrDefExt = L"m3u8";
  o.lpstrTitle = L"保存播放列表";
  o.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
  return GetSaveFileNameW(&o) ? std::wstring(file) : std::wstring();
}

bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
  // Written beside the target, so a failed write leaves the existing file as it was.
  std::wstring temp = path + L".tmp";
  HANDLE f = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
  // CloseHandle stands first so that it runs even after a failed write. The handle shares nothing,
  // so it must be closed before the move.
  ok = CloseHandle(f) && ok;
  if (ok && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  DeleteFileW(temp.c_str());
  return false;
}

bool PlaylistPanel::Create() {
  window.name = "播放列表窗口";
  window.title = "播放列表";
  window.taskbar = false;
  window.visible = false;
  window.SetBounds(0, 0, kWidth, 300);
  if (!window.Create()) return false;
  HWND w = window.hwnd;
  heading.parent = w;
  heading.name = "播放列表标题";
  heading.text = "播放列表";
  heading.fontWeight = FW_BOLD;
  heading.SetBounds(10, 6, 88, 24);
  heading.Create();
  list.parent = w;
  list.name = "播放列表框";
  list.columns = {{"", 22}, {"文件", kWidth - 50}};
  list.SetBounds(6, 34, kWidth - 12, 200);
  list.onDoubleClick = [this](int row) {
    // Rows count from 1 and entries from 0, so row 0 plays nothing.
    if (row > 0 && options_.play) options_.play(row - 1);
  };
  list.Create();
  // The buttons along the top, right to left from the close button.
  auto button = [w](skin::Button& b, const char* name, const char* text, int x, std::function<void()> click) {
    b.parent = w;
    b.name = name;
    b.text = text;
    b.SetBounds(x, 6, 64, 24);
    b.onClick = std::move(click);
    b.Create();
  };
  // The buttons start at x 100, 170 and 240; at 64 wide, that leaves 6 pixels between them.
  button(save, "保存列表按钮", "保存", kWidth - 220, [this] {
    if (options_.save) options_.save();
  });
  button(remove, "移除按钮", "移除", kWidth - 150, [this] { RemoveSelected(); });
  button(close, "关闭按钮", "关闭", kWidth - 80, [this] {
    if (options_.close) options_.close();
  });
  window.Reparent(options_.video, 0, 0);
  Place();
  return true;
}

void PlaylistPanel::Place() {
  RECT r{};
  GetClientRect(options_.video, &r);
  int h = std::max<int>(120, r.bottom - 2 * kMargin);
  // In a 1280 x 720 video area the panel lands at x 952 with height 704, and the list gets 664.
  window.MoveTo(std::max<int>(0, r.right - kWidth - kMargin), kMargin, kWidth, h);
  list.SetBounds(6, 34, kWidth - 12, h - 40);
  SetWindowPos(window.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void PlaylistPanel::Fill(const Playlist& playlist, const std::map<std::wstring, std::string>& tagTitles) {
  int keep = list.CurrentRow();
  list.DeleteAllRows();
  for (int i = 0; i < playlist.Count(); ++i) {
    // A tag title wins, then the playlist's own title, then one made from the path.
    auto tagged = tagTitles.find(playlist.At(i));
    std::string title = tagged != tagTitles.end() ? tagged->second
                        : playlist.Title(i).empty() ? TitleOfPath(skin::Gbk(playlist.At(i)))
                                                    : skin::Gbk(playlist.Title(i));
    list.AddRow({i == playlist.Current() ? "●" : "", title});
  }
  heading.SetText("播放列表 (" + std::to_string(playlist.Count()) + ")");
  // After the last of 5 entries is removed, row 5 becomes row 4. With no row selected before, the
  // playing entry's row is taken.
  if (keep > playlist.Count()) keep = playlist.Count();
  list.SetCurrentRow(keep > 0 ? keep : playlist.Current() + 1);
}

void PlaylistPanel::RemoveSelected() {
  int i = Selected();
  if (i >= 0 && options_.remove) options_.remove(i);
}

}  // namespace qv
