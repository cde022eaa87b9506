// Start-up of MainWindow, the single instance, the window tree, the engine, and shutdown.
#include <shlwapi.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/pumping_wait.h"
#include "player/folders.h"
#include "player/hotkeys.h"
#include "player/player.h"
#include "player/settings.h"
#include "skin/assets.h"

namespace qv {

namespace {
App* g_app = nullptr;

const char kInstanceEvent[] = "QVplayer";
const char kInstanceValue[] = "QV-player";
// Handed to the engine as configuration 3.
const char kEngineGuid[] = "{6C1F4A3E-2B7D-4E85-9A10-3F5B8C7D2E19}";

// False when another instance runs: it has been restored and brought to the front.
bool SettleSingleInstance(HWND mainWindow) {
  App& app = TheApp();
  HANDLE other = OpenEventA(EVENT_ALL_ACCESS, FALSE, kInstanceEvent);
  if (other) {
    CloseHandle(other);
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegQueryValueExA(HKEY_CURRENT_USER, kInstanceValue, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                         &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
      value = 0;
    HWND running = reinterpret_cast<HWND>(static_cast<UINT_PTR>(value));
    // A hung first instance must not hang this one too.
    SendMessageTimeoutA(running, WM_SYSCOMMAND, SC_RESTORE, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
    SetWindowPos(running, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(running, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return false;
  }
  app.instanceEvent = CreateEventA(nullptr, FALSE, FALSE, kInstanceEvent);
  DWORD value = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(mainWindow));
  RegSetValueExA(HKEY_CURRENT_USER, kInstanceValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                 sizeof value);
  return true;
}

void CreateMainForm() {
  App& app = TheApp();
  MainForm& m = app.main;
  m.window.name = "MainWindow";
  m.window.title = "QVplayer";
  m.window.visible = false;
  m.window.SetBounds(50, 50, 1000, 600);
  m.window.onDestroy = [] { Shutdown(); };
  m.window.onActivate = [](bool active) {
    // Back in front: the video window gets the focus back when it had it (after the default
    // handling, which focuses the main window itself).
    if (active && TheApp().videoHadFocus && !TheApp().FullScreenFlag)
      skin::PostToGui([] {
        HWND video = TheApp().video.window.hwnd;
        if (video && GetActiveWindow() == TheApp().main.window.hwnd) SetFocus(video);
      });
  };
  m.window.Create();

  m.frame.parent = m.window.hwnd;
  m.frame.name = "QVplayer窗口EX1";
  m.frame.caption = "QVplayer";
  m.frame.barHeight = 50;
  m.frame.captionLeft = 54;
  m.frame.onButton = [](int button) {
    if (button == 1) PopMainMenu();
  };
  m.frame.Create();

  m.icon.parent = m.window.hwnd;
  m.icon.name = "图片框EX1";
  m.icon.SetBounds(6, 6, 40, 40);
  m.icon.picture = skin::assets::Get("appicon");
  m.icon.Create();
  SetWindowPos(m.icon.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);  // above the frame

  CreateTransportControls();
}

void CreateVideoWindow() {
  App& app = TheApp();
  skin::Window& v = app.video.window;
  v.name = "VideoWindow";
  v.title = "VideoWindow";
  v.taskbar = false;
  v.border = false;
  v.visible = false;
  v.background = RGB(0, 0, 0);
  v.SetBounds(0, 0, 1000, 488);
  v.onDestroy = [] { Shutdown(); };
  v.onDoubleClick = [](int, int) { EngineMessageCallback(WM_LBUTTONDBLCLK, 0, 0); };
  // The video window counts as active while it has the keyboard focus: a click into the
  // picture gives it the focus, full screen activates it, any other window takes it away.
  v.onMessage = [](UINT msg, WPARAM wp, LPARAM, bool& handled) -> LRESULT {
    handled = false;
    App& a = TheApp();
    if (msg == WM_SETFOCUS) {
      a.videoHadFocus = true;
      VideoWindowActivated(true);
    }
    if (msg == WM_KILLFOCUS) {
      // Focus moving to another window of ours ends the video's turn; losing it with the
      // whole window (another program in front) keeps it for the return.
      HWND next = reinterpret_cast<HWND>(wp);
      DWORD pid = 0;
      if (next) GetWindowThreadProcessId(next, &pid);
      if (next && pid == GetCurrentProcessId()) a.videoHadFocus = false;
      VideoWindowActivated(false);
    }
    if (msg == WM_PARENTNOTIFY && LOWORD(wp) == WM_LBUTTONDOWN) {
      HWND self = TheApp().video.window.hwnd;
      if (GetFocus() != self) SetFocus(self);
    }
    return 0;
  };
  v.Create();
  v.Reparent(app.main.window.hwnd, 0, 50);
  v.MoveTo(0, 50, 1000, 488);
}

void CreateEngine() {
  App& app = TheApp();
  HWND video = app.video.window.hwnd;
  EngineCallbacks callbacks;
  callbacks.message = &EngineMessageCallback;
  callbacks.state = &EngineStateCallback;
  callbacks.buffer = &EngineBufferCallback;
  callbacks.codec = &EngineCodecCallback;
  PlayerEngine& engine = Engine();
  engine.Create(video, 0, 0, app.video.window.ClientWidth(), app.video.window.ClientHeight(), callbacks);
  if (HWND picture = engine.GetWindow()) {
    // The open panel lies over the picture: keep the engine's window from painting over it.
    SetWindowLongPtrW(picture, GWL_STYLE, GetWindowLongPtrW(picture, GWL_STYLE) | WS_CLIPSIBLINGS);
    SetWindowPos(picture, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  skin::assets::Blob logo = skin::assets::Logo();
  engine.SetCustomLogo(Bytes(logo.data, logo.data + logo.size));
  engine.SetConfig(kConfigCodecPath, ProgramDirectory() + "\\codecs\\");
  engine.SetConfig(kConfigGuid, kEngineGuid);
}
}  // namespace

App& TheApp() { return *g_app; }
PlayerEngine& Engine() { return *g_app->engine; }

void CreateProcessState() {
  skin::Init();
  g_app = new App();  // lives until the process ends
}

void ExitCleanup() {
  if (!g_app) return;
  g_app->shuttingDown = true;
  g_app->main.progressTimer.Stop();
  // A progress worker still asking the engine must finish before the engine object goes.
  for (int i = 0; i < 200 && g_app->progressWorkers > 0; ++i) Sleep(10);
  if (g_app->progressWorkers == 0) g_app->engine.reset();
  FreeHotKeyTable();
  g_app->menu.reset();
}

[[noreturn]] void EndProgram(int code) { std::exit(code); }

bool LoadMainWindow() {
  App& app = TheApp();
  CreateMainForm();
  HWND main = app.main.window.hwnd;

  app.AppVersion = "1.0";
  app.main.menu.Hide();  // the frame's menu button opens the menu instead
  if (!SettleSingleInstance(main)) return false;

  std::string dir = ProgramDirectory();
  if (PathFileExistsA((dir + "\\APlayer.dll").c_str()) != TRUE) {
    skin::ShowMessageBox(nullptr, "告警 :", "   程序目录下APlayer.dll丢失文件", 10000);
    EndProgram(0);
  }
  std::string pluginDir = dir + "\\plugin";
  if (!PathIsDirectoryA(pluginDir.c_str())) CreateFolderPath(pluginDir);

  app.main.mute.SetPicture(skin::assets::Get("sound"));
  app.main.playPause.SetPicture(skin::assets::Get("play"));
  app.main.onTop.SetPicture(skin::assets::Get("notop"));

  CreateVideoWindow();
  CreateOpenPanel();
  app.open.window.Reparent(app.video.window.hwnd, 250, 305);
  CreateEngine();
  SetWindowPos(app.open.window.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  app.video.window.Show();
  app.open.window.Show();
  BuildMainMenu();

  app.main.window.Show();
  app.main.progressTimer.Start(1000);
  return true;
}

void Shutdown() {
  static bool started = false;
  if (started) return;
  started = true;
  App& app = TheApp();
  app.shuttingDown = true;
  RegDeleteValueA(HKEY_CURRENT_USER, kInstanceValue);
  ReleaseAllHotKeys(app.video.window.hwnd);
  app.main.progressTimer.Stop();
  Engine().Close();
  PumpingWait(500);
  Engine().Destroy();
  PumpingWait(300);
  EndProgram(0);
}

}  // namespace qv
