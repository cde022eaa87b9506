// What the engine window shows: the colour bars in place and order, moving, letter-boxed
// after a resize; the logo while idle.
#include <gtest/gtest.h>

#include "harness.h"

using namespace qvtest;

namespace {

// testsrc's bars from left to right, near its top and bottom edges.
const char* const kBars[] = {"black", "red", "magenta", "blue", "yellow", "green", "cyan", "white"};

std::string ColourName(DWORD rgb) {
  int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  auto on = [](int v) { return v > 160 ? 1 : v < 90 ? 0 : -1; };
  int key = on(r) * 4 + on(g) * 2 + on(b);
  if (on(r) < 0 || on(g) < 0 || on(b) < 0) return "mixed";
  static const char* names[] = {"black", "blue", "green", "cyan", "red", "magenta", "yellow", "white"};
  return names[key];
}

// The bar colours across a row of the picture rectangle [left, left + width).
std::vector<std::string> BarsAt(const Capture& cap, int left, int width, int y) {
  std::vector<std::string> out;
  for (int i = 0; i < 8; ++i) out.push_back(ColourName(cap.At(left + (2 * i + 1) * width / 16, y)));
  return out;
}

size_t Differing(const Capture& a, const Capture& b) {
  size_t n = 0;
  for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
  return n;
}

bool ColumnBlack(const Capture& cap, int x) {
  for (int y = 0; y < cap.height; y += 7)
    if (cap.At(x, y) != 0) return false;
  return true;
}

class Pixels : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Api().Load());
    host_ = MakeHost(640, 480);
    Events().Clear();
    handle_ = MakeEngine(host_, 640, 480);
    ASSERT_GT(handle_, 0);
    video_ = Api().GetWindow(handle_);
  }
  void TearDown() override {
    if (handle_) Api().Destroy(handle_);
    PumpFor(50);
  }
  HWND host_ = nullptr, video_ = nullptr;
  int handle_ = 0;
};

TEST_F(Pixels, ColourBarsInOrderMovingAndLetterBoxed) {
  Api().OpenA(handle_, Fixture("bars.mp4").c_str());
  ASSERT_TRUE(PumpUntil([] { return Events().SawState(1, 5); }, 15000));
  ASSERT_TRUE(PumpUntil([&] { return Api().GetPosition(handle_) > 700; }, 5000));
  PumpFor(100);
  Capture first = CaptureWindow(video_);
  ASSERT_EQ(first.width, 640);
  ASSERT_EQ(first.height, 480);
  // 4:3 in a 4:3 window: the picture fills it; top and bottom rows show the bars in order.
  std::vector<std::string> expected(std::begin(kBars), std::end(kBars));
  EXPECT_EQ(BarsAt(first, 0, 640, 12), expected);
  EXPECT_EQ(BarsAt(first, 0, 640, 470), expected);

  PumpFor(700);
  Capture later = CaptureWindow(video_);
  EXPECT_GT(Differing(first, later), 200u) << "the picture changes over time";
  // Frames keep being painted, never more than the clip's 25 per second.
  int position = Api().GetPosition(handle_);
  int painted = atoi(Api().GetConfigA(handle_, 506));
  EXPECT_GE(painted, 5);
  EXPECT_LE(painted, position * 25 / 1000 + 5);

  // Wider than 4:3: 400x300 picture centred, black bars left and right.
  MoveWindow(video_, 0, 0, 800, 300, TRUE);
  PumpFor(300);
  Capture wide = CaptureWindow(video_);
  ASSERT_EQ(wide.width, 800);
  EXPECT_TRUE(ColumnBlack(wide, 5));
  EXPECT_TRUE(ColumnBlack(wide, 195));
  EXPECT_TRUE(ColumnBlack(wide, 605));
  EXPECT_TRUE(ColumnBlack(wide, 795));
  EXPECT_EQ(BarsAt(wide, 200, 400, 8), expected);
  EXPECT_EQ(BarsAt(wide, 200, 400, 294), expected);

  // Taller than 4:3: 300x225 picture, bars above and below.
  MoveWindow(video_, 0, 0, 300, 400, TRUE);
  PumpFor(300);
  Capture tall = CaptureWindow(video_);
  EXPECT_EQ(tall.At(150, 10), 0u);
  EXPECT_EQ(tall.At(150, 390), 0u);
  int top = (400 - 225) / 2;
  EXPECT_EQ(BarsAt(tall, 0, 300, top + 6), expected);
}

TEST_F(Pixels, LogoCentredWhileIdle) {
  // A 40x20 red picture handed over as the logo.
  HDC screen = GetDC(nullptr);
  HBITMAP logo = CreateCompatibleBitmap(screen, 40, 20);
  HDC mem = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(mem, logo);
  RECT r = {0, 0, 40, 20};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(mem, &r, red);
  DeleteObject(red);
  SelectObject(mem, old);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  ASSERT_EQ(Api().SetCustomLogo(handle_, logo), 1);
  PumpFor(200);
  Capture idle = CaptureWindow(video_);
  EXPECT_EQ(idle.At(320, 240), 0xFF0000u);
  EXPECT_EQ(idle.At(320 - 15, 240 + 7), 0xFF0000u);
  EXPECT_EQ(idle.At(320 - 25, 240), 0u);
  EXPECT_EQ(idle.At(5, 5), 0u);

  // Playing shows the video instead; after the close the logo returns.
  Api().OpenA(handle_, Fixture("bars.mp4").c_str());
  ASSERT_TRUE(PumpUntil([] { return Events().SawState(1, 5); }, 15000));
  ASSERT_TRUE(PumpUntil([&] { return Api().GetPosition(handle_) > 300; }, 5000));
  PumpFor(100);
  EXPECT_EQ(ColourName(CaptureWindow(video_).At(5, 5)), "black");
  EXPECT_EQ(ColourName(CaptureWindow(video_).At(635, 5)), "white");
  Api().Close(handle_);
  ASSERT_TRUE(PumpUntil([] { return Events().SawState(6, 0); }, 5000));
  PumpFor(200);
  EXPECT_EQ(CaptureWindow(video_).At(320, 240), 0xFF0000u);
}

}  // namespace
