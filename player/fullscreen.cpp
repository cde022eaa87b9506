// Full screen, the video window's shortcuts, keep on top and the plug-in panel toggle.
#include "player/hotkeys.h"
#include "player/player.h"
#include "player/plugin_panel.h"
#include "skin/assets.h"

namespace qv {

namespace {
constexpr int kVideoTop = 50;
constexpr int kVideoWidth = 1000;
constexpr int kVideoHeight = 488;
}  // namespace

void EnterFullScreen() {
  App& app = TheApp();
  int state = Engine().GetState();
  if (state != kEnginePlaying && state != kEnginePaused) return;
  skin::Window& video = app.video.window;
  app.main.window.Hide();
  app.FullScreenFlag = true;
  int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  video.Reparent(nullptr, 0, 0);
  video.MoveTo(0, 0, w, h);
  Engine().Move(0, 0, w, h);
  video.SetTopmost(true);
  video.Show();
  SetForegroundWindow(video.hwnd);
  RegisterWindowHotKey(video.hwnd, 0, VK_ESCAPE, [] { LeaveFullScreen(); }, "全屏");
}

void LeaveFullScreen() {
  App& app = TheApp();
  skin::Window& video = app.video.window;
  app.main.window.Show();
  app.FullScreenFlag = false;
  video.SetTopmost(false);
  video.Reparent(app.main.window.hwnd, 0, kVideoTop);
  video.MoveTo(0, kVideoTop, kVideoWidth, kVideoHeight);
  Engine().Move(0, 0, video.ClientWidth(), video.ClientHeight());
  ReleaseWindowHotKey(video.hwnd, "全屏");
}

void VideoWindowActivated(bool active) {
  HWND video = TheApp().video.window.hwnd;
  if (active)
    RegisterWindowHotKey(video, 0, VK_SPACE, [] { TogglePlayPause(); }, "播放");
  else
    ReleaseWindowHotKey(video, "播放");
}

void ToggleTopmost() {
  App& app = TheApp();
  if (!app.TopmostFlag) {
    app.main.onTop.SetPicture(skin::assets::Get("ontop"));
    app.main.window.SetTopmost(true);
    app.TopmostFlag = true;
  } else {
    app.main.onTop.SetPicture(skin::assets::Get("notop"));
    app.main.window.SetTopmost(false);
    app.TopmostFlag = false;
  }
}

void TogglePluginPanel() {
  App& app = TheApp();
  if (app.PluginPanelFlag) {
    app.pluginPanel.reset();  // destroys the panel window, if it still exists
    app.PluginPanelFlag = false;
    return;
  }
  auto panel = std::make_unique<PluginPanelForm>();
  skin::Window& w = panel->window;
  w.name = "PluginPanel";
  w.title = "PluginPanel";
  w.taskbar = false;
  w.visible = false;
  w.SetBounds(0, 0, 190, 180);
  if (!w.Create()) return;
  RECT main;
  GetWindowRect(app.main.window.hwnd, &main);
  w.Reparent(app.main.window.hwnd, (main.right - main.left) - 195, (main.bottom - main.top) - 245);
  SetWindowPos(w.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  BuildPluginPanel(w.hwnd);
  w.Show();
  app.pluginPanel = std::move(panel);
  app.PluginPanelFlag = true;
}

}  // namespace qv
