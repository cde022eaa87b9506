// What the engine window shows: the colour bars in place and order, moving, letter-boxed
// after a resize; the logo while idle; the aspect and zoom the viewer sets; on-screen
// messages; and screenshots of the frame.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <wincodec.h>

#include "aplayer/core/gbk.h"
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

bool Dark(DWORD rgb) { return ((rgb >> 16) & 0xFF) < 40 && ((rgb >> 8) & 0xFF) < 40 && (rgb & 0xFF) < 40; }

// White text pixels in a rectangle of the capture.
int WhiteIn(const Capture& cap, int left, int top, int right, int bottom) {
  int n = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) n += ColourName(cap.At(x, y)) == "white";
  return n;
}

// A PNG file read back through WIC, 0x00RRGGBB pixels.
struct Png {
  UINT width = 0, height = 0;
  std::vector<DWORD> pixels;
  DWORD At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
};

Png ReadPng(const std::wstring& path) {
  Png png;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IWICImagingFactory* factory = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  GUID container{};
  if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                 reinterpret_cast<void**>(&factory))) &&
      SUCCEEDED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                   WICDecodeMetadataCacheOnDemand, &decoder)) &&
      SUCCEEDED(decoder->GetContainerFormat(&container)) && container == GUID_ContainerFormatPng &&
      SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(frame->GetSize(&png.width, &png.height)) &&
      SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
      SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGR, WICBitmapDitherTypeNone, nullptr, 0,
                                      WICBitmapPaletteTypeCustom))) {
    png.pixels.resize(static_cast<size_t>(png.width) * png.height);
    if (FAILED(converter->CopyPixels(nullptr, png.width * 4, static_cast<UINT>(png.pixels.size() * 4),
                                     reinterpret_cast<BYTE*>(png.pixels.data()))))
      png = Png();
  }
  for (IUnknown* u : std::initializer_list<IUnknown*>{converter, frame, decoder, factory})
    if (u) u->Release();
  CoUninitialize();
  return png;
}

// An empty folder of the build tree for files the tests write.
std::wstring FreshFolder(const std::wstring& name) {
  std::wstring dir = qv::Utf8ToWide(WindowsPath(std::string(QV_BINARY_DIR) + "/testtmp/")) + name;
  SHFILEOPSTRUCTW op{};
  std::wstring from = dir + L'\0';
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_NO_UI;
  SHFileOperationW(&op);
  CreateDirectoryW(qv::Utf8ToWide(WindowsPath(std::string(QV_BINARY_DIR) + "/testtmp")).c_str(), nullptr);
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir;
}

bool AnyFileLike(const std::wstring& pattern) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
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

TEST_F(Pixels, ScreenshotIsTheFrameAtItsOwnSizeAndFailsCleanly) {
  std::wstring dir = FreshFolder(L"screenshots");
  EXPECT_EQ(Api().SetConfigA(handle_, 609, qv::WideToUtf8(dir + L"\\idle.png").c_str()), 0) << "nothing on screen";
  Api().OpenA(handle_, Fixture("bars.mp4").c_str());
  ASSERT_TRUE(PumpUntil([] { return Events().SawState(1, 5); }, 15000));
  ASSERT_TRUE(PumpUntil([&] { return Api().GetPosition(handle_) > 300; }, 5000));
  struct Case {
    std::wstring path;
    int result;
  } cases[] = {
      {dir + L"\\shot.png", 1},
      {dir + L"\\截图 스크린샷.png", 1},         // any name: the path is UTF-8
      {dir + L"\\no such folder\\shot.png", 0},  // nothing to write into
      {dir, 0},                                   // a folder is in the way
  };
  // The 320x240 clip in a 640x480 window: the picture keeps the clip's size.
  std::vector<std::string> expected(std::begin(kBars), std::end(kBars));
  for (const Case& c : cases) {
    SCOPED_TRACE(qv::WideToUtf8(c.path));
    EXPECT_EQ(Api().SetConfigA(handle_, 609, qv::WideToUtf8(c.path).c_str()), c.result);
    if (!c.result) continue;
    Png png = ReadPng(c.path);
    ASSERT_EQ(png.width, 320u);
    ASSERT_EQ(png.height, 240u);
    std::vector<std::string> top, bottom;
    for (int i = 0; i < 8; ++i) {
      top.push_back(ColourName(png.At((2 * i + 1) * 320 / 16, 6)));
      bottom.push_back(ColourName(png.At((2 * i + 1) * 320 / 16, 235)));
    }
    EXPECT_EQ(top, expected);
    EXPECT_EQ(bottom, expected);
  }
  EXPECT_FALSE(AnyFileLike(dir + L"\\*.part") || AnyFileLike(dir + L".part")) << "a failed write leaves nothing";
  EXPECT_FALSE(AnyFileLike(dir + L"\\no such folder"));
}

TEST_F(Pixels, AspectOverrideAndZoomShapeThePicture) {
  EXPECT_EQ(Api().SetConfigA(handle_, 611, "16:9"), 0) << "no media";
  Api().OpenA(handle_, Fixture("bars.mp4").c_str());
  ASSERT_TRUE(PumpUntil([] { return Events().SawState(1, 5); }, 15000));
  // A 16:9 window; the clip is 4:3. The picture's top and bottom edges are read down the
  // yellow bar, its right edge (white bar) along the middle row; it is centred.
  const int cw = 640, ch = 360;
  MoveWindow(video_, 0, 0, cw, ch, TRUE);
  struct Case {
    const char* aspect;
    const char* zoom;
    int width, height;
  } cases[] = {
      {"auto", "0", 480, 360}, {"16:9", "0", 640, 360}, {"2.35", "0", 640, 272}, {"1.85", "0", 640, 346},
      {"4:3", "0", 480, 360},  {"4:3", "1", 640, 360},  {"auto", "1", 640, 360},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.aspect) + " zoom " + c.zoom);
    ASSERT_EQ(Api().SetConfigA(handle_, 611, c.aspect), 1);
    ASSERT_EQ(Api().SetConfigA(handle_, 612, c.zoom), 1);
    EXPECT_STREQ(Api().GetConfigA(handle_, 611), c.aspect);
    PumpFor(300);
    Capture cap = CaptureWindow(video_);
    int x = cw / 2 + 30, top = 0, bottom = ch - 1, right = cw - 1;
    while (top < ch && Dark(cap.At(x, top))) ++top;
    while (bottom > 0 && Dark(cap.At(x, bottom))) --bottom;
    while (right > 0 && Dark(cap.At(right, ch / 2))) --right;
    EXPECT_NEAR(bottom + 1 - top, c.height, 3);
    EXPECT_NEAR(2 * (right + 1 - cw / 2), c.width, 4);
    EXPECT_NEAR(top, ch - 1 - bottom, 2) << "centred";
  }
  const char* refused[][2] = {{"611", "3:2"}, {"611", ""}, {"612", "2"}};
  for (auto& r : refused) EXPECT_EQ(Api().SetConfigA(handle_, atoi(r[0]), r[1]), 0) << r[0] << " " << r[1];
  EXPECT_STREQ(Api().GetConfigA(handle_, 611), "auto");
  EXPECT_STREQ(Api().GetConfigA(handle_, 612), "1");

  // Kept for one media: the next starts letter-boxed at its own aspect.
  Events().Clear();
  Api().OpenA(handle_, Fixture("bars.mp4").c_str());
  ASSERT_TRUE(PumpUntil([] { return Events().SawState(1, 5); }, 15000));
  EXPECT_STREQ(Api().GetConfigA(handle_, 611), "auto");
  EXPECT_STREQ(Api().GetConfigA(handle_, 612), "0");
  PumpFor(300);
  EXPECT_TRUE(ColumnBlack(CaptureWindow(video_), 40));
}

TEST_F(Pixels, OnScreenMessageShowsForTwoSecondsOverLogoAndPausedPicture) {
  // Idle: over the (black) empty window, top left; a second message replaces the first and
  // runs its own two seconds.
  auto shown = [&] { return WhiteIn(CaptureWindow(video_), 0, 0, 320, 120) > 20; };
  ASSERT_EQ(Api().SetConfigA(handle_, 622, qv::WideToGbk(L"速度 1.5×").c_str()), 1);
  PumpFor(150);
  Capture first = CaptureWindow(video_);
  EXPECT_GT(WhiteIn(first, 0, 0, 320, 120), 20);
  EXPECT_EQ(WhiteIn(first, 0, 240, 640, 480), 0) << "top left only";
  PumpFor(1000);
  ASSERT_EQ(Api().SetConfigA(handle_, 622, qv::WideToGbk(L"字幕延迟 +200 ms").c_str()), 1);
  PumpFor(150);
  EXPECT_GT(Differing(first, CaptureWindow(video_)), 50u) << "the new text in place of the old";
  PumpFor(1100);  // past the first's two seconds, well within the second's
  EXPECT_TRUE(shown());
  EXPECT_TRUE(PumpUntil([&] { return !shown(); }, 2000)) << "gone about two seconds after the second";

  // Over a paused picture: only the corner changes, and the picture comes back whole.
  Api().OpenA(handle_, Fixture("bars.mp4").c_str());
  ASSERT_TRUE(PumpUntil([] { return Events().SawState(1, 5); }, 15000));
  ASSERT_TRUE(PumpUntil([&] { return Api().GetPosition(handle_) > 300; }, 5000));
  Api().Pause(handle_);
  ASSERT_TRUE(PumpUntil([] { return Events().SawState(5, 3); }, 3000));
  PumpFor(200);
  Capture paused = CaptureWindow(video_);
  ASSERT_EQ(Api().SetConfigA(handle_, 622, qv::WideToGbk(L"从 12:34 继续播放").c_str()), 1);
  PumpFor(150);
  Capture over = CaptureWindow(video_);
  EXPECT_GT(Differing(paused, over), 200u);
  Capture corner = over;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      if (x < 400 && y < 120) corner.pixels[static_cast<size_t>(y) * 640 + x] = paused.At(x, y);
  EXPECT_EQ(Differing(paused, corner), 0u) << "the rest of the picture untouched";
  EXPECT_TRUE(PumpUntil([&] { return Differing(paused, CaptureWindow(video_)) == 0; }, 3000));
}

}  // namespace
