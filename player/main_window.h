// MainWindow: the player's window with its bottom bar, the video window the engine draws into,
// the open panel over the picture, the plug-in panel and the main menu. It owns the engine.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/PlayerEngine.h"
#include "player/layout.h"
#include "player/list_open.h"
#include "player/loop_control.h"
#include "player/open_panel.h"
#include "player/shell_controls.h"
#include "player/sound_control.h"
#include "player/settings.h"
#include "player/transport.h"
#include "player/viewer.h"
#include "skin/skin.h"

namespace qv {

struct MainWindowOptions {
  std::wstring programFolder;  // holds APlayer.dll, codecs\ and plugin\ (no trailing backslash)
  std::string version = "1.0";
  std::wstring argument;       // a file or address from the command line (empty: none)
  std::vector<std::wstring> moreArguments;  // further files: with the first, the playlist
};

class MainWindow {
 public:
  explicit MainWindow(MainWindowOptions options);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Builds the windows and the engine and shows them; false when this process is to end (another
  // instance runs and has been handed the argument). Ends the process when APlayer.dll is missing.
  bool Load();
  // Closing: releases keys, the engine, and ends the process.
  void Shutdown();
  // At process end: the progress worker, the engine object and the menu.
  void ExitCleanup();

  // Keys and the wheel for the player's own windows, from the message loop: true when taken.
  bool TranslateInput(const MSG& msg);

  // A file path or network address handed in from outside, opened as the open panel would.
  void OpenFromOutside(const std::wstring& argument);
  std::vector<std::wstring> CommandLineFiles() const;

  // Engine events (the wrapper's callbacks land here).
  void ApplyPlayerState(int oldState, int newState);
  void EngineMouse(int message);
  void EngineBuffer(int percent);
  void EngineCodecMissing();

  void TogglePlayPause();
  void EnterFullScreen();
  void LeaveFullScreen();
  void ToggleTopmost();
  void TogglePluginPanel();

  PlayerEngine& Engine() { return *engine_; }

  // A panel that follows the main window: placed at place(layout) now and whenever the window's
  // size or scale changes. The box is in the client pixels of the panel's parent (the main or the
  // video window); a top-level panel's box counts from the main window's client corner, and it
  // also follows moves. Call StopFollowing before the panel goes.
  void FollowMainWindow(skin::Control& panel, std::function<Box(const MainLayout&)> place);
  void StopFollowing(skin::Control& panel);
  const MainLayout& Layout() const { return layout_; }

  skin::Window window;       // MainWindow: resizable, first 1000 x 600 at (50, 50), then as left
  skin::SkinFrame frame;     // QVplayer窗口EX1
  skin::PictureBox icon;     // 图片框EX1
  std::unique_ptr<TransportBar> transport;  // the bottom bar
  skin::Window video;        // VideoWindow: what the title and bottom bars leave, the engine draws into it
  std::unique_ptr<OpenPanel> open;
  std::unique_ptr<skin::Window> pluginPanel;  // PluginPanel, while shown
  std::unique_ptr<skin::PopupMenu> menu = std::make_unique<skin::PopupMenu>();
  std::unique_ptr<Viewer> viewer;  // playlist, resume, recent files, keys, right-click menu
  std::unique_ptr<LoopControl> loops;  // A-B loop, repeat, shuffle, after playback
  std::unique_ptr<SoundControl> sound;  // normalisation, ReplayGain, the output device

 private:
  bool SettleSingleInstance();
  void CreateMainForm();
  void CreateVideoWindow();
  void CreateEngine();
  EngineCallbacks BindEngineCallbacks();  // the wrapper's callbacks, reaching this window
  void ApplyRememberedSettings();
  void SaveSettingsSoon();
  void SaveSettings();
  // filePath: the local file the address names (resume and recent files follow it).
  void OpenMedia(const std::string& title, const std::string& address, const std::string& cookie,
                 const std::wstring& filePath = std::wstring());
  void CreateViewer();
  void PopMenu();
  void OpenFile(const std::wstring& path, const std::string& title = std::string());
  // A local path from outside (dialog, command line, drop, second start): a folder or a playlist
  // file becomes the list, any other file opens with its folder as the list.
  void OpenLocalPath(const std::wstring& path);
  void OpenLocalPaths(const std::vector<std::wstring>& paths);  // several: one list in their order
  void OpenExpanded(const ExpandedList& list, const std::string& emptyNote);
  // A network address: one whose reply is a playlist becomes the list; other replies play.
  void OpenAddress(const std::string& title, const std::string& address, const std::string& cookie);
  void Dropped(HDROP drop);
  LRESULT MainMessage(UINT msg, WPARAM wp, LPARAM lp, bool& handled);
  LRESULT VideoMessage(UINT msg, WPARAM wp, LPARAM lp, bool& handled);
  void ResetPlayback();
  // window_layout.cpp: the layout applied, the window's place kept and restored.
  void Relayout();
  void PlaceFollowers();
  bool RestorePlacement();
  void ShowPlaced(bool maximized);
  void PlacementChanged();
  void AddPlacementSettings(SettingValues& values);
  void SetCaption(const std::string& caption) { frame.SetCaption(caption); }
  void VideoWindowActivated(bool active);
  void UpdateKeepAwake();
  void CursorTick();
  void ShowCursorAgain();
  // media_keys.cpp: media keys, the taskbar button, the loop and sound controls.
  void CreateShellControls();
  bool ShellMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  void MediaKey(MediaCommand command);
  void UpdateTaskbar();

  MainWindowOptions options_;
  std::unique_ptr<PlayerEngine> engine_ = std::make_unique<PlayerEngine>();
  std::string currentTitle_;
  int openSerial_ = 0;  // counts opens: a late answer about an address is dropped
  std::wstring lastFolder_;
  bool fullScreen_ = false;
  bool topmost_ = false;
  bool pausedByUser_ = false;
  bool videoHadFocus_ = false;  // the video window had the focus when the window lost activation
  bool keepAwake_ = false;      // the display is asked to stay on
  bool cursorHidden_ = false;
  POINT lastCursor_{};
  ULONGLONG lastCursorMove_ = 0;
  skin::Timer cursorTimer_;
  skin::Timer saveTimer_;
  SettingsSaver saver_;
  bool shuttingDown_ = false;
  int resetting_ = 0;  // ResetPlayback runs (it waits, dispatching messages)
  int mainMenuItems_ = 0;  // the main menu's own items; the viewer's follow
  HANDLE instanceEvent_ = nullptr;
  MainLayout layout_;
  struct Follower {
    skin::Control* panel;
    std::function<Box(const MainLayout&)> place;
  };
  std::vector<Follower> followers_;
  ScreenRect normalRect_{};       // the window's rectangle when neither maximised nor minimised
  std::string savedPlacement_;    // WindowRect and WindowMaximized as last read or written
  bool placementReady_ = false;   // changes from now on are the user's
  std::unique_ptr<TaskbarSurface> taskbarSurface_;
  std::unique_ptr<TaskbarMirror> taskbar_;
  int engineState_ = 0;  // as last reported, for the taskbar
  UINT shellHookMessage_ = 0;
};

// Every monitor's rectangle, or its work area (without the taskbar).
std::vector<ScreenRect> MonitorRects(bool workAreas);

}  // namespace qv
