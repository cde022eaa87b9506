// Viewer: what the player does for the person watching, beside the transport bar: the playlist
// (next/previous, the next file at the end), resume, recent files, the key map, the right-click
// menu and the engine's abilities behind it (tracks, delays, speed, frame step, screenshots,
// chapters, aspect, media info), each change shown as a short note over the picture.
#pragma once
#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/PlayerEngine.h"
#include "player/keymap.h"
#include "player/picture_settings.h"
#include "player/playlist.h"
#include "player/resume.h"
#include "player/settings.h"
#include "skin/skin.h"

namespace qv {

class PlaylistPanel;
class InfoPanel;

struct ViewerOptions {
  HWND owner = nullptr;  // the main window
  HWND video = nullptr;  // the video window: notes and panels lie over the picture
  PlayerEngine* engine = nullptr;
  SettingsSaver* saver = nullptr;
  // Opens a list entry, a local file or a network address, under its title (GBK; empty: its
  // name), as the open panel does (the viewer has chosen it, the list is set).
  std::function<void(const std::wstring& entry, const std::string& title)> openEntry;
  std::function<std::string()> title;  // the title of the media playing (GBK)
  std::function<void()> paused;        // the engine paused itself (frame step): the bar follows
  std::function<bool()> settling;  // the main window is still resetting after the media closed
  std::function<bool()> topmost;
  std::function<void()> toggleTopmost;
  // Repeat and shuffle: the entry that follows the list's current one (-1 none; byUser: the Next
  // key) and the one before it. Unset: the list's own order.
  std::function<int(const Playlist&, bool byUser)> nextEntry;
  std::function<int(const Playlist&)> previousEntry;
  std::function<void()> listEnded;  // a file played to its end and nothing follows it
  std::function<void(KeyAction)> act;  // the keys of the loop, repeat, shuffle and sound
  // More submenus of the right-click menu, made by `sub`, with the key hints of `hint`.
  using SubmenuMaker = std::function<skin::PopupMenu&(const std::string& text, const std::string& name)>;
  std::function<void(const SubmenuMaker& sub, const std::function<std::string(KeyAction)>& hint)> moreMenus;
};

class Viewer {
 public:
  explicit Viewer(ViewerOptions options);
  ~Viewer();
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  // Reads the key map, resume positions and recent files; builds the note label.
  void Create();

  // ---- from the main window --------------------------------------------------------------
  // Before any open: the file playing now is left (its place remembered).
  void BeforeOpen();
  // A local file is opened by the user (not from the list): its folder becomes the list.
  void FileChosen(const std::wstring& path);
  // Several files at once (drop, command line), a folder's media or a playlist file's entries:
  // the list in their order (with their titles), the first one there opened; note says what was
  // left out while reading it.
  void OpenList(const std::vector<std::wstring>& paths, const std::vector<std::wstring>& titles = {},
                const std::string& note = std::string());
  // The engine opened a local file (the list's current one): resume and recent files follow.
  void FileOpening(const std::wstring& path);
  void Playing();      // state "playing" reported (after an open, or again after a pause)
  void UserStopped();  // the stop button: never the next file
  // The media closed or ended: its place is kept or forgotten; when it played to its end, the
  // list's next file is opened afterwards (unless AutoNext=0).
  void MediaClosed(int newState);
  void Shutdown();  // the place of the file playing, written before the process ends
  void Layout();    // the video window changed size: panels follow

  // Keys of the player's windows (the map), Delete in the playlist; true when taken.
  bool TranslateKey(const MSG& msg);
  void PopContextMenu(int screenX, int screenY);
  // Appends the viewer's entries to the main menu after its own items.
  void AppendToMainMenu(skin::PopupMenu& menu, int ownItems);

  // ---- actions (menus and keys) ------------------------------------------------------------
  void Act(KeyAction action);
  // Plays entry index, or the first one there from it on in steps of step (missing files are
  // passed over, with a note).
  void PlayIndex(int index, int step = 1);
  void SavePlaylist();  // the list as a .m3u8 file the user names
  void RemoveFromList(int index);
  void TogglePlaylist();
  void ShowMediaInfo();
  void Screenshot();
  void SetSpeed(double speed);
  void SetSubtitleDelay(int ms);
  int SubtitleDelayNow();
  void SetAudioDelay(int ms);
  void ChooseTrack(int id, const std::string& kind, const std::string& trackId);
  void CycleTrack(const std::string& kind);
  void LoadSubtitleFile();
  void SyncSubtitle();           // the engine finds the shown subtitle's timing from the sound
  void RestoreSubtitleTiming();  // back to the subtitle's own times
  void ChooseSecondSubtitle(const std::string& trackId);
  void StepSecondSubtitleDelay(int ms);
  void PlaceSecondSubtitle(const std::string& where);  // "top" or "bottom", kept in QVplayer.ini
  // Hands a subtitle file to the engine; a note says which was loaded, or that it was refused.
  void LoadSubtitlePath(const std::wstring& path);
  void SetAspect(const std::string& value);
  void SetZoom(bool crop);
  void FrameStep(int direction);
  // 画面 (viewer_picture.cpp): kept by the engine from one media to the next until the player
  // closes; deinterlacing also in QVplayer.ini.
  void SetRotation(int degrees);
  void SetDeinterlace(const std::string& mode);
  void Adjust(Adjustment a, int delta);
  void ResetAdjustments();
  void Note(const std::string& text);  // a short note over the picture for two seconds

  const Playlist& List() const { return playlist_; }
  const RecentFiles& Recent() const { return recent_; }

 private:
  void FillPlayerMenu(skin::PopupMenu& menu);
  void FillRecent(skin::PopupMenu& menu);
  void SaveLists();
  void SampleTick();
  void LeaveCurrent(bool ended);
  bool Playable() const;
  void RefreshPlaylistPanel();
  int NextEntry(bool byUser) const;
  int PreviousEntry() const;

  ViewerOptions options_;
  Playlist playlist_;
  ResumeList resume_;
  RecentFiles recent_;
  KeyMap keys_;
  bool keysInFile_ = false;
  std::string currentKey_;  // GBK path of the local file playing; empty: none or an address
  std::wstring currentPath_;
  std::map<std::wstring, std::string> tagTitles_;  // "artist – title" of files played, by path
  bool justOpened_ = false;
  bool userStopped_ = false;
  int lastPositionMs_ = 0;
  int durationMs_ = 0;
  double speed_ = 1.0;
  int subtitleDelay_ = 0;
  int audioDelay_ = 0;
  std::string aspect_ = "auto";
  bool zoom_ = false;
  int rotation_ = 0;
  std::string deinterlace_ = "auto";
  PictureAdjustments picture_;
  skin::Timer sampleTimer_;
  skin::Timer noteTimer_;
  skin::Timer nextTimer_;  // the next file, once the ended one is reset
  int nextIndex_ = -1;
  bool idleSeen_ = false;  // the engine's "idle" of the ended media has been handled
  int nextWaits_ = 0;
  skin::Label note_;  // 屏幕提示: the note on screen now (drawn by the engine when it can)
  skin::PopupMenu context_;  // 右键菜单
  std::function<void(int)> mainMenuHandler_;
  std::unique_ptr<PlaylistPanel> playlistPanel_;
  std::unique_ptr<InfoPanel> infoPanel_;
};

}  // namespace qv
