// The main window's layout applied at its size and DPI, the panels that follow it, and its place
// kept in QVplayer.ini (WindowRect, WindowMaximized) and restored onto the monitors there are now.
#include <algorithm>

#include "player/main_window.h"
#include "player/settings.h"

namespace qv {

namespace {
std::string PlacementText(const ScreenRect& r, bool maximized) { return WindowRectText(r) + (maximized ? "+" : ""); }

ScreenRect WindowRectOf(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  return {r.left, r.top, r.right, r.bottom};
}
}  // namespace

void MainWindow::FollowMainWindow(skin::Control& panel, std::function<Box(const MainLayout&)> place) {
  StopFollowing(panel);
  followers_.push_back({&panel, std::move(place)});
  PlaceFollowers();
}

void MainWindow::StopFollowing(skin::Control& panel) {
  followers_.erase(std::remove_if(followers_.begin(), followers_.end(),
                                  [&panel](const Follower& f) { return f.panel == &panel; }),
                   followers_.end());
}

void MainWindow::PlaceFollowers() {
  if (!window.hwnd || IsIconic(window.hwnd)) return;
  POINT corner{0, 0};
  ClientToScreen(window.hwnd, &corner);
  for (Follower& f : followers_) {
    HWND h = f.panel->hwnd;
    if (!h) continue;
    Box b = f.place(layout_);
    if (!(GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD)) b.x += corner.x, b.y += corner.y;
    f.panel->SetPixelBounds(b.x, b.y, b.w, b.h);
  }
}

void MainWindow::Relayout() {
  // Minimised, or the video away in full screen: laid out again when the window is back.
  if (!window.hwnd || IsIconic(window.hwnd) || fullScreen_) return;
  layout_ = LayoutMainWindow(window.ClientWidth(), window.ClientHeight(), skin::Dpi(window.hwnd));
  const MainLayout& l = layout_;
  frame.SetPixelBounds(l.frame.x, l.frame.y, l.frame.w, l.frame.h);
  icon.SetPixelBounds(l.icon.x, l.icon.y, l.icon.w, l.icon.h);
  if (transport) transport->Place(l);
  if (video.hwnd) {
    video.SetPixelBounds(l.video.x, l.video.y, l.video.w, l.video.h);
    engine_->Move(0, 0, l.video.w, l.video.h);
  }
  PlaceFollowers();
}

// Before the window is shown: the remembered rectangle, on a monitor that exists now. True when
// the window is to show maximised.
bool MainWindow::RestorePlacement() {
  std::optional<ScreenRect> saved = ParseWindowRect(ReadSetting("WindowRect", ""));
  bool maximized = ReadSetting("WindowMaximized", "0") == "1";
  // The first start's place too: at a large scale on a small screen it may not fit.
  Size min = MinClientSize(skin::Dpi(window.hwnd));
  ScreenRect r = PlaceOnMonitors(saved ? *saved : WindowRectOf(window.hwnd), MonitorRects(true), min.w, min.h);
  if (!(r == WindowRectOf(window.hwnd)))
    window.MoveTo(static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left),
                  static_cast<int>(r.bottom - r.top));
  normalRect_ = WindowRectOf(window.hwnd);
  savedPlacement_ = saved ? PlacementText(*saved, maximized) : PlacementText(normalRect_, false);
  return maximized;
}

void MainWindow::ShowPlaced(bool maximized) {
  // Shown first, then maximised: a window maximised before it was ever shown kept its old
  // rectangle under wine.
  window.Show();
  if (maximized) ShowWindow(window.hwnd, SW_MAXIMIZE);
  placementReady_ = true;
  Relayout();
}

// The window moved, was sized, maximised or restored: kept (once it settles) when the user did it.
void MainWindow::PlacementChanged() {
  if (!window.hwnd || !placementReady_ || fullScreen_ || !IsWindowVisible(window.hwnd) || IsIconic(window.hwnd))
    return;
  if (!IsZoomed(window.hwnd)) normalRect_ = WindowRectOf(window.hwnd);
  PlaceFollowers();
  if (PlacementText(normalRect_, IsZoomed(window.hwnd)) != savedPlacement_) SaveSettingsSoon();
}

void MainWindow::AddPlacementSettings(SettingValues& values) {
  if (!placementReady_ || !window.hwnd) return;
  bool maximized = IsZoomed(window.hwnd) != FALSE;
  // Minimised or in full screen the last known state stands.
  if (IsIconic(window.hwnd) || fullScreen_) maximized = savedPlacement_.back() == '+';
  values.emplace_back("WindowRect", WindowRectText(normalRect_));
  values.emplace_back("WindowMaximized", maximized ? "1" : "0");
  savedPlacement_ = PlacementText(normalRect_, maximized);
}

}  // namespace qv
