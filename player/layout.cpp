#include "player/layout.h"

#include <algorithm>
#include <cstdlib>

namespace qv {

namespace {
// The design, at 96 DPI: a 1000 x 600 client had these places, measured from the edges they
// now stay with.
constexpr int kTitle = 50;          // title bar
constexpr int kBar = 62;            // bottom bar, below the video
constexpr int kMinW = 760, kMinH = 420;
constexpr int kTimeLabelW = 200;
constexpr int kCentreGroupW = 319;  // stop .. end of the volume slider
constexpr int kCentreOffset = 124;  // the group's left edge, left of the window's middle
constexpr int kRightGroup = 224;    // keep-on-top button's distance from the right edge
constexpr int kGap = 4;
constexpr int kOpenPanelW = 500, kOpenPanelH = 85;
constexpr int kOpenPanelBelowMiddle = 61;  // just under the engine's idle logo
}  // namespace

int ScaleToDpi(int value, int dpi) {
  if (dpi <= 0) dpi = 96;
  long long v = static_cast<long long>(value) * dpi;
  // Adding 48, half of 96, before dividing rounds to nearest: 13 at 144 DPI is (1872 + 48) / 96 =
  // 20. Division truncates toward zero, so negative values are rounded by magnitude and -13 gives
  // -20.
  return static_cast<int>(v >= 0 ? (v + 48) / 96 : -((-v + 48) / 96));
}

Size MinClientSize(int dpi) { return {ScaleToDpi(kMinW, dpi), ScaleToDpi(kMinH, dpi)}; }

MainLayout LayoutMainWindow(int clientW, int clientH, int dpi) {
  auto s = [dpi](int v) { return ScaleToDpi(v, dpi); };
  Size min = MinClientSize(dpi);
  const int W = std::max(clientW, min.w), H = std::max(clientH, min.h);
  MainLayout l;
  l.titleHeight = s(kTitle);
  l.captionLeft = s(54);
  l.timeFont = s(13);
  l.frame = {0, 0, W, s(kTitle)};
  l.icon = {s(6), s(6), s(40), s(40)};
  l.video = {0, s(kTitle), W, H - s(kTitle) - s(kBar)};

  // The box starts 67 above the bottom edge while the bar is 62 high, so its top 5 design pixels
  // lie over the video's area.
  l.progress = {s(5), H - s(67), W - 2 * s(5), s(22)};
  l.timeLabel = {0, H - s(49), s(kTimeLabelW), s(49)};

  // Centre group: centred on the window unless that would run into the other groups.
  int lowest = s(kTimeLabelW) + s(kGap);
  int highest = W - s(kRightGroup) - s(kGap) - s(kCentreGroupW);
  // At 96 DPI a width of 1000 gives min(376, 453) = 376, the centred place. At the minimum of 760
  // the right-hand group wins with 213, still above the lowest allowed 204. A smaller kMinW or a
  // wider group can use up that margin.
  int gx = std::max(lowest, std::min(W / 2 - s(kCentreOffset), highest));
  l.stop = {gx, H - s(40), s(30), s(30)};
  l.back = {gx + s(40), H - s(40), s(30), s(30)};
  l.playPause = {gx + s(80), H - s(43), s(40), s(40)};
  l.forward = {gx + s(128), H - s(40), s(30), s(30)};
  l.mute = {gx + s(194), H - s(32), s(16), s(16)};
  l.volume = {gx + s(219), H - s(30), s(100), s(10)};

  const int right[] = {kRightGroup, 184, 144, 104, 64};
  Box* rightBoxes[] = {&l.onTop, &l.subtitles, &l.fullScreen, &l.tools, &l.menu};
  for (int i = 0; i < 5; i++) *rightBoxes[i] = {W - s(right[i]), H - s(38), s(25), s(25)};

  int ow = s(kOpenPanelW), oh = s(kOpenPanelH);
  // Relative to the video window, not the main window. A 1000 x 488 video puts the panel at
  // 250,305; the min keeps its lower edge inside a low video.
  l.openPanel = {(l.video.w - ow) / 2, std::min(l.video.h / 2 + s(kOpenPanelBelowMiddle), l.video.h - oh), ow, oh};
  l.pluginPanel = {W - s(195), H - s(245), s(190), s(180)};
  return l;
}

Box SeekTipBox(const MainLayout& layout, int pointerX, int dpi) {
  return PlaceSeekPreview(layout, pointerX, dpi, 0, 0, 0).label;
}

SeekPreviewBoxes PlaceSeekPreview(const MainLayout& layout, int pointerX, int dpi, int textW, int pictureW,
                                  int pictureH) {
  const Box& bar = layout.progress;
  int pw = pictureW > 0 && pictureH > 0 ? ScaleToDpi(pictureW, dpi) : 0;
  int ph = pw > 0 ? ScaleToDpi(pictureH, dpi) : 0;
  int w = std::max({ScaleToDpi(72, dpi), textW, pw}), h = ScaleToDpi(22, dpi);
  w = std::min(w, std::max(bar.w, 1));
  int x = std::max(bar.x, std::min(pointerX - w / 2, bar.Right() - w));
  SeekPreviewBoxes boxes;
  boxes.label = {x, bar.y - h - ScaleToDpi(2, dpi), w, h};
  if (pw > 0) boxes.picture = {x + (w - pw) / 2, boxes.label.y - ph, pw, ph};
  return boxes;
}

std::optional<ScreenRect> ParseWindowRect(const std::string& text) {
  long v[4];
  const char* p = text.c_str();
  for (int i = 0; i < 4; i++) {
    while (*p == ' ') p++;
    const char* start = p;
    if (*p == '-' || *p == '+') p++;
    // strtol would skip a tab or line break by itself and return 0 where there is no number, so a
    // digit is required first.
    if (*p < '0' || *p > '9') return std::nullopt;
    char* end = nullptr;
    long n = std::strtol(start, &end, 10);
    // Eight characters are enough for "-1000000". The limits also keep the sums in the returned
    // rectangle far from overflow.
    if (end - start > 8 || n > 1000000 || n < -1000000) return std::nullopt;
    v[i] = n;
    p = end;
    while (*p == ' ') p++;
    if (i < 3) {
      if (*p != ',') return std::nullopt;
      p++;
    }
  }
  if (*p != '\0' || v[2] < 1 || v[3] < 1) return std::nullopt;
  // The text holds a size, the result holds edges: "10,20,300,200" becomes 10,20,310,220.
  return ScreenRect{v[0], v[1], v[0] + v[2], v[1] + v[3]};
}

std::string WindowRectText(const ScreenRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right - r.left) + "," +
         std::to_string(r.bottom - r.top);
}

ScreenRect PlaceOnMonitors(const ScreenRect& saved, const std::vector<ScreenRect>& workAreas, long minW, long minH) {
  std::optional<ScreenRect> on = MonitorForWindow(saved, workAreas);
  if (!on) return saved;
  const ScreenRect& m = *on;
  long mw = m.right - m.left, mh = m.bottom - m.top;
  // The work area is applied last and so wins over the minimum: a minimum of 760 on an area 640
  // wide gives 640. The position limits below rely on the size fitting.
  long w = std::min(std::max(saved.right - saved.left, minW), mw);
  long h = std::min(std::max(saved.bottom - saved.top, minH), mh);
  // A window 1000 wide saved at 1800 on an area from 0 to 1920 moves to 920; one saved at -50
  // moves to 0.
  long x = std::max(m.left, std::min(saved.left, m.right - w));
  long y = std::max(m.top, std::min(saved.top, m.bottom - h));
  return {x, y, x + w, y + h};
}

}  // namespace qv
