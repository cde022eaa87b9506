// The main window's layout for a client size and DPI, and a remembered rectangle placed on the
// monitors there are now.
#include "player/layout.h"

#include <gtest/gtest.h>

namespace qv {
// Found by gtest through the argument's namespace.
inline void PrintTo(const Box& b, std::ostream* o) { *o << b.x << "," << b.y << " " << b.w << "x" << b.h; }
// Failure output of EXPECT_EQ goes through PrintTo, but the messages below stream a Box by hand
// with << *b, which needs an operator. It calls PrintTo so both print alike, as in "5,533 990x22".
inline std::ostream& operator<<(std::ostream& o, const Box& b) {
  PrintTo(b, &o);
  return o;
}
}  // namespace qv

namespace {
using qv::Box;
using qv::MainLayout;
using qv::ScreenRect;


// Pins pixel positions for a 1000x600 client at 96 DPI; the scaled cases further down follow from
// these numbers. Some boxes overlap on purpose of the table: the progress bar starts at 533 while
// the video ends at 50 + 488 = 538.
TEST(Layout, AtTheFirstSizeEveryControlKeepsItsPlace) {
  MainLayout l = qv::LayoutMainWindow(1000, 600, 96);
  struct Case {
    const char* what;
    Box got, expected;
  } cases[] = {
      {"frame", l.frame, {0, 0, 1000, 50}},         {"video", l.video, {0, 50, 1000, 488}},
      {"progress", l.progress, {5, 533, 990, 22}},  {"time label", l.timeLabel, {0, 551, 200, 49}},
      {"stop", l.stop, {376, 560, 30, 30}},         {"back", l.back, {416, 560, 30, 30}},
      {"play", l.playPause, {456, 557, 40, 40}},    {"forward", l.forward, {504, 560, 30, 30}},
      {"mute", l.mute, {570, 568, 16, 16}},         {"volume", l.volume, {595, 570, 100, 10}},
      {"on top", l.onTop, {776, 562, 25, 25}},      {"subtitles", l.subtitles, {816, 562, 25, 25}},
      {"full screen", l.fullScreen, {856, 562, 25, 25}}, {"tools", l.tools, {896, 562, 25, 25}},
      {"menu", l.menu, {936, 562, 25, 25}},         {"open panel", l.openPanel, {250, 305, 500, 85}},
      {"plug-in panel", l.pluginPanel, {805, 355, 190, 180}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

// Every size and scale: the bar at the bottom, groups apart, everything inside the client.
TEST(Layout, GroupsStayAnchoredAndApartAtEverySizeAndScale) {
  for (int dpi : {96, 120, 144, 192}) {
    qv::Size min = qv::MinClientSize(dpi);
    // min.w + 1 brings in the odd remainder that halving a width leaves, and 1000 * dpi / 96 is
    // the first size scaled, 1500 at 144 DPI.
    for (int w : {min.w, min.w + 1, 1000 * dpi / 96, 1366, 1920, 3840}) {
      for (int h : {min.h, 768, 2160}) {
        // Sizes under the minimum are laid out as the minimum, so frame.w would no longer equal w.
        // At 192 DPI the minimum is 1520 wide, and 1366 is skipped here.
        if (w < min.w || h < min.h) continue;
        MainLayout l = qv::LayoutMainWindow(w, h, dpi);
        std::string at = std::to_string(w) + "x" + std::to_string(h) + " @" + std::to_string(dpi);
        EXPECT_EQ(l.frame.w, w) << at;
        EXPECT_EQ(l.video.w, w) << at;
        // The video ends a fixed scaled distance above the client's bottom: at the first size 600
        // - 62 = 538.
        EXPECT_EQ(l.video.Bottom(), h - qv::ScaleToDpi(62, dpi)) << at;
        EXPECT_EQ(l.progress.Right(), w - qv::ScaleToDpi(5, dpi)) << at;
        EXPECT_EQ(l.timeLabel.Bottom(), h) << at;
        EXPECT_EQ(w - l.menu.x, qv::ScaleToDpi(64, dpi)) << at;
        // Left group < centre group < right group, nothing past the bottom.
        EXPECT_LT(l.timeLabel.Right(), l.stop.x) << at;
        EXPECT_LT(l.volume.Right(), l.onTop.x) << at;
        // Tops may reach up to the bar's lower edge less 5 pixels. At the first size the bar ends
        // at 555 and the play button, the highest of these, starts at 557.
        for (const Box* b : {&l.stop, &l.back, &l.playPause, &l.forward, &l.mute, &l.volume, &l.onTop, &l.menu})
          EXPECT_TRUE(b->y > l.progress.Bottom() - 5 && b->Bottom() <= h) << at << " " << *b;
        // The open panel inside the video, centred across it.
        EXPECT_GE(l.openPanel.x, 0) << at;
        // The panel's coordinates count from the video's corner, not the client's, so it is
        // compared with video.h and not with video.Bottom().
        EXPECT_LE(l.openPanel.Bottom(), l.video.h) << at;
        // Twice the distance between the two centres. With 250, 500 and 1000 it is 0; when the
        // spare width is odd, whole pixels cannot centre exactly and a difference of 1 passes.
        EXPECT_LE(std::abs(l.openPanel.x * 2 + l.openPanel.w - l.video.w), 1) << at;
      }
    }
  }
  // At a wide window the centre group sits in the middle.
  MainLayout wide = qv::LayoutMainWindow(1920, 1080, 96);
  // The stop button keeps its offset of 124 from the middle at both widths: 500 - 124 = 376 in the
  // first table, 960 - 124 = 836 here.
  EXPECT_EQ(wide.stop.x, 960 - 124);
}

TEST(Layout, ScaledByDpiAndClampedToTheMinimum) {
  // The first size times 1.5, with halves rounded up: the bar's margin 5 gives 7.5, so 8, and its
  // distance from the bottom, 67, gives 100.5, so 101 and y = 799. Margins are scaled before the
  // width is taken: 1500 - 2 * 8 = 1484.
  MainLayout l = qv::LayoutMainWindow(1500, 900, 144);
  EXPECT_EQ(l.progress, (Box{8, 799, 1484, 33}));
  EXPECT_EQ(l.playPause, (Box{684, 835, 60, 60}));
  EXPECT_EQ(l.timeFont, 20);
  EXPECT_EQ(qv::MinClientSize(192).w, 1520);
  // Smaller than the minimum: laid out as the minimum (the window keeps to it anyway).
  EXPECT_EQ(qv::LayoutMainWindow(100, 50, 96).progress, qv::LayoutMainWindow(760, 420, 96).progress);
}

// The tip is 72 wide and centred on the pointer, then held within the progress bar, which runs
// from 5 to 995. Pointer 500 gives 500 - 36 = 464; pointer 20 would give -16 and stops at 5; 990
// would give 954 and stops at 995 - 72 = 923.
TEST(Layout, SeekTipAboveTheBarWithinItsEnds) {
  MainLayout l = qv::LayoutMainWindow(1000, 600, 96);
  struct Case {
    int pointer, x;
  } cases[] = {{500, 464}, {0, 5}, {20, 5}, {990, 923}, {5000, 923}};
  for (const Case& c : cases) {
    Box b = qv::SeekTipBox(l, c.pointer, 96);
    EXPECT_EQ(b.x, c.x) << c.pointer;
    EXPECT_EQ(b.Bottom(), l.progress.y - 2) << c.pointer;
    EXPECT_EQ(b.w, 72);
  }
}

TEST(Layout, SeekPreviewPictureSitsOnTheTimeBoxAtTheWindowsDpi) {
  struct Case {
    int dpi, pointer, textW, pictureW, pictureH;
    Box picture, label;
  } cases[] = {
      // 96 DPI, middle of the bar: 160 x 90 on a 160-wide time box centred on the pointer.
      {96, 500, 60, 160, 90, {420, 419, 160, 90}, {420, 509, 160, 22}},
      // At the left end: both kept inside the bar.
      {96, 10, 60, 160, 90, {5, 419, 160, 90}, {5, 509, 160, 22}},
      // A long chapter title: the box as wide as the text, the picture centred on it.
      {96, 500, 220, 160, 90, {420, 419, 160, 90}, {390, 509, 220, 22}},
      // A portrait picture.
      {96, 500, 60, 90, 160, {455, 349, 90, 160}, {455, 509, 90, 22}},
      // No picture yet: the time box alone, as before.
      {96, 500, 0, 0, 0, {0, 0, 0, 0}, {464, 509, 72, 22}},
  };
  for (const Case& c : cases) {
    MainLayout l = qv::LayoutMainWindow(1000, 600, c.dpi);
    qv::SeekPreviewBoxes b = qv::PlaceSeekPreview(l, c.pointer, c.dpi, c.textW, c.pictureW, c.pictureH);
    EXPECT_EQ(b.picture, c.picture) << c.pointer << " " << b.picture.x << "," << b.picture.y << " " << b.picture.w;
    EXPECT_EQ(b.label, c.label) << c.pointer << " " << b.label.x << "," << b.label.y << " " << b.label.w;
  }
  // At 144 DPI everything is half as large again, and the picture still rests on the time box.
  MainLayout l = qv::LayoutMainWindow(1500, 900, 144);
  qv::SeekPreviewBoxes b = qv::PlaceSeekPreview(l, 750, 144, 0, 160, 90);
  EXPECT_EQ(b.picture.w, 240);
  EXPECT_EQ(b.picture.h, 135);
  EXPECT_EQ(b.picture.Bottom(), b.label.y);
  EXPECT_EQ(b.label.Bottom(), l.progress.y - 3);
}

// The text holds x, y, width and height, while ScreenRect holds edges, so 50 + 1000 becomes the
// right edge 1050. Negative positions are valid, as on a monitor left of the primary; a size must
// be above zero. A number too big for int, an empty field or a fifth one refuses the whole text.
TEST(WindowRectText, ParsedBackAndGarbageRefused) {
  EXPECT_EQ(qv::ParseWindowRect("50,60,1000,600"), (ScreenRect{50, 60, 1050, 660}));
  EXPECT_EQ(qv::ParseWindowRect(" -1200 , 30,800,500 "), (ScreenRect{-1200, 30, -400, 530}));
  EXPECT_EQ(qv::ParseWindowRect(qv::WindowRectText({-5, 7, 995, 607})), (ScreenRect{-5, 7, 995, 607}));
  for (const char* bad : {"", "50,60,1000", "50,60,1000,600,1", "50,60,0,600", "50,60,1000,-1", "a,b,c,d",
                          "50,60,1000,600x", "99999999999,0,10,10", "1,2,3,", ",1,2,3", "1,,2,3"})
    EXPECT_EQ(qv::ParseWindowRect(bad), std::nullopt) << bad;
}

TEST(PlaceOnMonitors, Table) {
  const ScreenRect primary{0, 0, 1920, 1040};      // work area: taskbar below
  const ScreenRect right{1920, 0, 3200, 1024};
  const std::vector<ScreenRect> two = {primary, right};
  const std::vector<ScreenRect> one = {primary};
  // The size is fitted first, between the minimum 760x420 and the work area, and the rectangle is
  // then moved just far enough to be inside. With the second monitor gone, 2000..3000 keeps its
  // width of 1000 and ends at 1920, so it starts at 920. Without monitors nothing is changed, not
  // even a size below the minimum.
  struct Case {
    const char* what;
    ScreenRect saved;
    std::vector<ScreenRect> monitors;
    ScreenRect expected;
  } cases[] = {
      {"fits: unchanged", {50, 50, 1050, 650}, two, {50, 50, 1050, 650}},
      {"on the second monitor: stays there", {2000, 100, 3000, 700}, two, {2000, 100, 3000, 700}},
      {"second monitor gone: onto the primary", {2000, 100, 3000, 700}, one, {920, 100, 1920, 700}},
      {"hanging over the bottom: moved up", {100, 800, 1100, 1400}, one, {100, 440, 1100, 1040}},
      {"above and left of every screen", {-3000, -2000, -2000, -1400}, one, {0, 0, 1000, 600}},
      {"larger than the work area: shrunk to it", {-10, -10, 2500, 1500}, one, {0, 0, 1920, 1040}},
      {"smaller than the minimum: grown", {100, 100, 300, 200}, one, {100, 100, 860, 520}},
      {"no monitors: as saved", {5, 5, 10, 10}, {}, {5, 5, 10, 10}},
  };
  for (const Case& c : cases) EXPECT_EQ(qv::PlaceOnMonitors(c.saved, c.monitors, 760, 420), c.expected) << c.what;
}

}  // namespace
