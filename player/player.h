// The player program: its process-wide state, its forms and the routines of its windows.
#pragma once
#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "engine/PlayerEngine.h"
#include "skin/skin.h"

namespace qv {

// MainWindow: 1000 x 600 at (50, 50), the bottom bar of transport controls.
struct MainForm {
  skin::Window window;
  skin::SkinFrame frame;     // QVplayer窗口EX1
  skin::PictureBox icon;     // 图片框EX1
  skin::Slider progress;     // 进度滑块条
  skin::Label timeLabel;     // 时间标签
  skin::Button stop;         // 停止按钮
  skin::Button back;         // 左快进按钮
  skin::PictureBox playPause;  // 播放暂停按钮
  skin::Button forward;      // 右快进按钮
  skin::PictureBox mute;     // 静音按钮
  skin::Slider volume;       // 声音滑块条
  skin::PictureBox onTop;    // 前置按钮
  skin::Button subtitles;    // 字幕按钮
  skin::Button fullScreen;   // 全屏按钮
  skin::Button tools;        // 工具按钮
  skin::Button menu;         // 菜单按钮
  skin::Timer progressTimer; // 进度条时钟
};

// VideoWindow: 1000 x 488, the engine draws into it.
struct VideoForm {
  skin::Window window;
};

// OpenPanel: 500 x 80, inside the video window.
struct OpenPanelForm {
  skin::Window window;
  skin::Window host;            // 中控窗口窗口EX
  skin::PictureBox hostPicture;
  skin::Button network;         // 网络文件
  skin::Button local;           // 本地文件
  skin::Edit address;           // 地址编辑框
  skin::Edit cookies;           // cookies编辑框
  skin::Button playNetwork;     // 播放网络文件按钮
  std::string dialogFolder;     // 本地通用对话框: initial folder
  std::string dialogFilter;     //   and filter ("name|pattern" pairs)
};

struct PluginPanelForm {
  skin::Window window;
};

// Process-wide state: created before any window, lives until the process ends.
struct App {
  std::unique_ptr<PlayerEngine> engine = std::make_unique<PlayerEngine>();
  std::unique_ptr<skin::PopupMenu> menu = std::make_unique<skin::PopupMenu>();
  std::string AppVersion;
  std::string CurrentTitle;
  bool FullScreenFlag = false;
  bool TopmostFlag = false;
  bool PluginPanelFlag = false;
  std::atomic<bool> SeekDragFlag{false};  // read by the progress worker
  bool PausedByUser = false;
  bool MutedFlag = false;
  bool NetworkFieldsFlag = false;
  bool videoHadFocus = false;  // the video window had the focus when the window lost activation
  HANDLE instanceEvent = nullptr;
  std::atomic<bool> shuttingDown{false};
  std::atomic<int> progressWorkers{0};

  MainForm main;
  VideoForm video;
  OpenPanelForm open;
  std::unique_ptr<PluginPanelForm> pluginPanel;
};

App& TheApp();
PlayerEngine& Engine();

// Start-up and shutdown.
void CreateProcessState();
void ExitCleanup();
bool LoadMainWindow();  // false when this process is to end (second instance)
void Shutdown();        // ends the process
[[noreturn]] void EndProgram(int code);

// Transport controls and the progress display.
void CreateTransportControls();
void TogglePlayPause();
void ProgressTick();
void StartProgressWorker();

// Full screen, keep on top, tools.
void EnterFullScreen();
void LeaveFullScreen();
void ToggleTopmost();
void TogglePluginPanel();
void VideoWindowActivated(bool active);

// Open panel.
void CreateOpenPanel();
void OpenMedia(const std::string& title, const std::string& address, const std::string& cookie);

// Engine events.
void ApplyPlayerState(int oldState, int newState);
void ResetPlayback();
void WINAPI EngineMessageCallback(int message, int wParam, int lParam);
void WINAPI EngineStateCallback(int oldState, int newState);
void WINAPI EngineBufferCallback(int percent);
void WINAPI EngineCodecCallback(const char* text);

// Main menu.
void BuildMainMenu();
void PopMainMenu();
void MainMenuClicked(int index);
void ShowAboutBox();

// Caption of the main window's skinned frame.
void SetCaption(const std::string& caption);

}  // namespace qv
