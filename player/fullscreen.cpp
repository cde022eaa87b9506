// Full screen on the monitor that shows the window, with the pointer hidden while still, the video window's
// shortcuts, the keys and wheel of the player's windows, keep on top and the plug-in panel.
#include <windowsx.h>

#include "player/hotkeys.h"
#include "player/main_window.h"
#include "player/monitor_choice.h"
#include "player/plugin_panel.h"
#include "player/settings.h"
#include "skin/assets.h"

namespace qv {

namespace {
constexpr int kVolumeStep = 5;
constexpr ULONGLONG kCursorIdleMs = 2000;

struct MonitorList {
  std::vector<ScreenRect> rects;
  bool workAreas;
};

BOOL CALLBACK CollectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  auto* l = reinterpret_cast<MonitorList*>(list);
  if (GetMonitorInfoW(monitor, &info)) {
    const RECT& r = l->workAreas ? info.rcWork : info.rcMonitor;
    l->rects.push_back({r.left, r.top, r.right, r.bottom});
  }
  return TRUE;
}

// The whole monitor that shows most of the window; the primary screen when none is listed.
ScreenRect FullScreenRect(HWND window) {
  std::vector<ScreenRect> monitors = MonitorRects(false);
  RECT w{};
  GetWindowRect(window, &w);
  std::optional<ScreenRect> r = MonitorForWindow({w.left, w.top, w.right, w.bottom}, monitors);
  return r ? *r : ScreenRect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

bool IsWithin(HWND child, HWND root) { return child && root && (child == root || IsChild(root, child)); }
}  // namespace

std::vector<ScreenRect> MonitorRects(bool workAreas) {
  MonitorList list{{}, workAreas};
  EnumDisplayMonitors(nullptr, nullptr, &CollectMonitor, reinterpret_cast<LPARAM>(&list));
  return list.rects;
}

void MainWindow::EnterFullScreen() {
  int state = engine_->GetState();
  if (state != kStatePlaying && state != kStatePaused) return;
  ScreenRect r = FullScreenRect(window.hwnd);  // before the window hides
  int w = static_cast<int>(r.right - r.left), h = static_cast<int>(r.bottom - r.top);
  window.Hide();
  fullScreen_ = true;
  video.Reparent(nullptr, static_cast<int>(r.left), static_cast<int>(r.top));
  video.MoveTo(static_cast<int>(r.left), static_cast<int>(r.top), w, h);
  engine_->Move(0, 0, w, h);
  video.SetTopmost(true);
  video.Show();
  SetForegroundWindow(video.hwnd);
  RegisterWindowHotKey(video.hwnd, 0, VK_ESCAPE, [this] { LeaveFullScreen(); }, "全屏");
  GetCursorPos(&lastCursor_);
  lastCursorMove_ = GetTickCount64();
  cursorTimer_.onTick = [this] { CursorTick(); };
  cursorTimer_.Start(250);
}

void MainWindow::LeaveFullScreen() {
  cursorTimer_.Stop();
  ShowCursorAgain();
  window.Show();
  fullScreen_ = false;
  video.SetTopmost(false);
  video.Reparent(window.hwnd, 0, 0);
  Relayout();  // the video back where the window's present size puts it
  ReleaseWindowHotKey(video.hwnd, "全屏");
}

void MainWindow::CursorTick() {
  POINT p;
  if (!fullScreen_ || !GetCursorPos(&p)) return;
  ULONGLONG now = GetTickCount64();
  if (p.x != lastCursor_.x || p.y != lastCursor_.y) {
    lastCursor_ = p;
    lastCursorMove_ = now;
    ShowCursorAgain();
    return;
  }
  // Still for a while over the picture: the pointer goes until the next movement.
  if (!cursorHidden_ && now - lastCursorMove_ >= kCursorIdleMs && IsWithin(WindowFromPoint(p), video.hwnd)) {
    ShowCursor(FALSE);
    cursorHidden_ = true;
  }
}

void MainWindow::ShowCursorAgain() {
  if (!cursorHidden_) return;
  ShowCursor(TRUE);
  cursorHidden_ = false;
}

void MainWindow::VideoWindowActivated(bool active) {
  if (active)
    RegisterWindowHotKey(video.hwnd, 0, VK_SPACE, [this] { TogglePlayPause(); }, "播放");
  else
    ReleaseWindowHotKey(video.hwnd, "播放");
}

bool MainWindow::TranslateInput(const MSG& msg) {
  if (viewer && viewer->TranslateKey(msg)) return true;
  // With no window of ours holding the focus (the one that had it went with the media), keys come
  // to the active window as "system" keys; only those without Alt are plain keys.
  bool plainKey = msg.message == WM_KEYDOWN || (msg.message == WM_SYSKEYDOWN && !(msg.lParam & (1 << 29)));
  if (!plainKey && msg.message != WM_MOUSEWHEEL) return false;
  // Only for our own windows; edit boxes keep their keys, other forms (menus, boxes) theirs.
  HWND root = GetAncestor(msg.hwnd, GA_ROOT);
  if (root != window.hwnd && root != video.hwnd) return false;
  if (msg.message == WM_MOUSEWHEEL) {
    // Windows may send the wheel to a window under the pointer that is not active: not ours then.
    if (GetActiveWindow() != root) return false;
    POINT p{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
    RECT r;
    if (!GetWindowRect(video.hwnd, &r) || !PtInRect(&r, p)) return false;
    int notches = GET_WHEEL_DELTA_WPARAM(msg.wParam) / WHEEL_DELTA;
    if (notches != 0) transport->SetVolume(transport->Volume() + notches * kVolumeStep);
    return true;
  }
  wchar_t cls[16] = {};
  GetClassNameW(msg.hwnd, cls, 16);
  if (lstrcmpiW(cls, L"Edit") == 0) return false;
  bool repeat = (msg.lParam & (1 << 30)) != 0;
  switch (msg.wParam) {
    case VK_LEFT: transport->Step(-1); return true;
    case VK_RIGHT: transport->Step(1); return true;
    case VK_UP: transport->SetVolume(transport->Volume() + kVolumeStep); return true;
    case VK_DOWN: transport->SetVolume(transport->Volume() - kVolumeStep); return true;
    case VK_RETURN:
      if (!repeat) fullScreen_ ? LeaveFullScreen() : EnterFullScreen();
      return true;
    case 'M':
      if (!repeat) transport->ToggleMute();
      return true;
    default: return false;
  }
}

void MainWindow::ToggleTopmost() {
  topmost_ = !topmost_;
  transport->onTop.SetPicture(skin::assets::Get(topmost_ ? "ontop" : "notop"));
  window.SetTopmost(topmost_);
}

void MainWindow::TogglePluginPanel() {
  if (pluginPanel) {
    StopFollowing(*pluginPanel);
    pluginPanel.reset();  // destroys the panel window, if it still exists
    return;
  }
  auto panel = std::make_unique<skin::Window>();
  skin::Window& w = *panel;
  w.name = "PluginPanel";
  w.title = "PluginPanel";
  w.taskbar = false;
  w.visible = false;
  w.SetBounds(0, 0, 190, 180);
  if (!w.Create()) return;
  w.Reparent(window.hwnd, 0, 0);
  FollowMainWindow(w, [](const MainLayout& l) { return l.pluginPanel; });
  SetWindowPos(w.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  BuildPluginPanel(w.hwnd, EnginePathText(options_.programFolder) + "\\plugin\\",
                   [this](const std::string& title, const std::string& address, const std::optional<std::string>& cookie) {
                     // Any thread: the work goes to the GUI thread and this returns at once.
                     skin::PostToGui([this, title, address, cookie] {
                       if (shuttingDown_) return;
                       currentTitle_ = title;
                       if (cookie) engine_->SetConfig(kConfigCookie, *cookie);
                       engine_->Open(address);
                     });
                   });
  w.Show();
  pluginPanel = std::move(panel);
}

}  // namespace qv
