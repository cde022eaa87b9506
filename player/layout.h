// Where the main window's parts go for a client size and a DPI, and where a remembered window
// goes on the monitors there are now. Portable: no <windows.h>.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "player/monitor_choice.h"

namespace qv {

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  int Right() const { return x + w; }
  int Bottom() const { return y + h; }
  bool operator==(const Box& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

// A length designed at 96 DPI, in pixels at dpi (rounded to nearest).
int ScaleToDpi(int value, int dpi);

struct Size {
  int w = 0, h = 0;
};
// The smallest client size the layout keeps every control apart in.
Size MinClientSize(int dpi);

// The main window's controls, in client pixels of the main window (the open panel: of the video
// window). The bottom bar's groups: time label on the left, transport and volume in the centre
// (of the window, moved aside when the window is narrow), the round buttons on the right.
struct MainLayout {
  Box frame, icon, video;
  Box progress, timeLabel;
  Box stop, back, playPause, forward, mute, volume;
  Box onTop, subtitles, fullScreen, tools, menu;
  Box openPanel;    // inside the video window
  Box pluginPanel;  // bottom right, above the bar
  int titleHeight = 0;
  int captionLeft = 0;
  int timeFont = 0;  // the time label's character height
};

// Client sizes below MinClientSize are laid out as if they were that size.
MainLayout LayoutMainWindow(int clientW, int clientH, int dpi);

// The seek preview's box above the progress bar, centred on pointer x (client pixels of the main
// window), kept within the bar's ends.
Box SeekTipBox(const MainLayout& layout, int pointerX, int dpi);

// The seek preview grown by a picture of the media there: the time box (at least textW wide,
// in pixels at dpi) with the picture (pictureW x pictureH at 96 DPI, scaled to dpi; 0 x 0 for
// none) on top of it, as wide as the wider of the two, centred on pointer x within the bar's ends.
struct SeekPreviewBoxes {
  Box picture, label;
};
SeekPreviewBoxes PlaceSeekPreview(const MainLayout& layout, int pointerX, int dpi, int textW, int pictureW,
                                  int pictureH);

// "x,y,w,h" of a remembered window rectangle; nothing for anything else (a width or height under
// 1, a missing or extra number, numbers past +-1,000,000).
std::optional<ScreenRect> ParseWindowRect(const std::string& text);
std::string WindowRectText(const ScreenRect& r);

// A remembered window rectangle placed on the work areas there are now: on the one showing most
// of it (else the nearest), no smaller than the minimum, no larger than that work area, and moved
// inside it. Unchanged when there are no monitors.
ScreenRect PlaceOnMonitors(const ScreenRect& saved, const std::vector<ScreenRect>& workAreas, long minW, long minH);

}  // namespace qv
