// The Direct3D 11 presenter on its own, in a top-level window (wine's GDI reads back what
// Direct3D drew there; not in a child window, where the engine's pictures go): each layout the
// decoders give, through BT.601 / BT.709 / BT.2020 at limited and full range, letter-boxed, with
// a GDI-drawn overlay on top. The matrix arithmetic itself is checked against known colours.
#include "aplayer/video/out/d3d11_presenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "aplayer/sub/subtitle_render.h"
#include "aplayer/video/out/video_view.h"
#include "harness.h"

using aplayer::D3D11Presenter;
using aplayer::YuvPicture;

namespace {

struct Matrix {
  const char* name;
  double kr, kb;
};
const Matrix kBt601{"bt601", 0.299, 0.114}, kBt709{"bt709", 0.2126, 0.0722}, kBt2020{"bt2020", 0.2627, 0.0593};

// A colour as the encoder makes it: R'G'B' (0..255) to code values of the given depth and range.
void Encode(int r, int g, int b, const Matrix& m, bool full, int bits, int* y, int* u, int* v) {
  double kg = 1 - m.kr - m.kb;
  double Y = (m.kr * r + kg * g + m.kb * b) / 255.0;
  double Cb = (b / 255.0 - Y) / (2 * (1 - m.kb)), Cr = (r / 255.0 - Y) / (2 * (1 - m.kr));
  double step = 1 << (bits - 8), max = (1 << bits) - 1;
  if (full) {
    *y = static_cast<int>(std::lround(Y * max));
    *u = static_cast<int>(std::lround(Cb * max + (1 << (bits - 1))));
    *v = static_cast<int>(std::lround(Cr * max + (1 << (bits - 1))));
  } else {
    *y = static_cast<int>(std::lround((16 + 219 * Y) * step));
    *u = static_cast<int>(std::lround((128 + 224 * Cb) * step));
    *v = static_cast<int>(std::lround((128 + 224 * Cr) * step));
  }
}

// Four mid-tone quadrants (a wrong matrix or range moves them by 15 or more).
const int kTones[4][3] = {{180, 60, 60}, {60, 180, 60}, {60, 60, 180}, {128, 128, 128}};
const int kW = 64, kH = 48;

// A picture of the four quadrants in the given layout, with its sample buffers.
struct Planes {
  std::vector<uint16_t> wide[3];
  std::vector<uint8_t> narrow[3];
  YuvPicture picture;
};

void Make(YuvPicture::Layout layout, const Matrix& m, bool full, Planes* out) {
  YuvPicture& p = out->picture;
  p.layout = layout;
  p.bits = layout == YuvPicture::kPlanar8 || layout == YuvPicture::kNV12 ? 8 : 10;
  p.width = kW;
  p.height = kH;
  p.kr = m.kr;
  p.kb = m.kb;
  p.fullRange = full;
  const bool wide = p.bits > 8, two = layout == YuvPicture::kNV12 || layout == YuvPicture::kP010;
  const int shift = layout == YuvPicture::kP010 ? 6 : 0;  // P010 keeps its bits at the top
  const int cw = kW / 2, ch = kH / 2;
  // Strides padded as decoders pad them.
  const int strides[3] = {kW + 16, two ? kW + 16 : cw + 16, cw + 16};
  for (int i = 0; i < (two ? 2 : 3); ++i) {
    size_t n = static_cast<size_t>(strides[i]) * (i ? ch : kH);
    if (wide) out->wide[i].assign(n, 0);
    else out->narrow[i].assign(n, 0);
  }
  auto put = [&](int plane, int index, int value) {
    if (wide) out->wide[plane][index] = static_cast<uint16_t>(value << shift);
    else out->narrow[plane][index] = static_cast<uint8_t>(value);
  };
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int* c = kTones[(y >= kH / 2) * 2 + (x >= kW / 2)];
      int Y, U, V;
      Encode(c[0], c[1], c[2], m, full, p.bits, &Y, &U, &V);
      put(0, y * strides[0] + x, Y);
      if (x % 2 == 0 && y % 2 == 0) {
        if (two) {
          put(1, (y / 2) * strides[1] + x, U);
          put(1, (y / 2) * strides[1] + x + 1, V);
        } else {
          put(1, (y / 2) * strides[1] + x / 2, U);
          put(2, (y / 2) * strides[2] + x / 2, V);
        }
      }
    }
  const int bytes = wide ? 2 : 1;
  for (int i = 0; i < 3; ++i) {
    p.planes[i] = wide ? reinterpret_cast<const uint8_t*>(out->wide[i].data()) : out->narrow[i].data();
    p.strides[i] = strides[i] * bytes;
    if (i == 2 && two) p.planes[i] = nullptr, p.strides[i] = 0;
  }
}

void Pump() {
  MSG m;
  for (int i = 0; i < 10; ++i) {
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    Sleep(5);
  }
}

HWND TopWindow() {
  static HWND window = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"PresenterTest";
    RegisterClassW(&wc);
    RECT rc{0, 0, 640, 480};
    AdjustWindowRect(&rc, WS_OVERLAPPEDWINDOW, FALSE);
    return CreateWindowW(L"PresenterTest", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, rc.right - rc.left,
                         rc.bottom - rc.top, nullptr, nullptr, wc.hInstance, nullptr);
  }();
  return window;
}

DWORD Pixel(HWND w, int x, int y) {
  HDC dc = GetDC(w);
  COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(w, dc);
  return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

bool Near(DWORD got, const int want[3], int tolerance) {
  int rgb[3] = {static_cast<int>((got >> 16) & 0xFF), static_cast<int>((got >> 8) & 0xFF),
                static_cast<int>(got & 0xFF)};
  for (int i = 0; i < 3; ++i)
    if (abs(rgb[i] - want[i]) > tolerance) return false;
  return true;
}

struct Row {
  YuvPicture::Layout layout;
  const char* layoutName;
  Matrix matrix;
  bool full;
};
void PrintTo(const Row& r, std::ostream* out) {
  *out << r.layoutName << " " << r.matrix.name << (r.full ? " full" : " limited");
}

class Presenter : public ::testing::TestWithParam<Row> {};

// 16:9 in 640x480: the 4:3-sampled picture drawn at 640x360, bars of 60 above and below.
TEST_P(Presenter, TonesLetterBoxedWithTheOverlayOnTop) {
  const Row& row = GetParam();
  HWND w = TopWindow();
  Pump();
  // One for all rows: a device and swap chain cost seconds under wine on a busy machine.
  static std::unique_ptr<D3D11Presenter> presenter = D3D11Presenter::Create(w);
  ASSERT_TRUE(presenter) << "no Direct3D 11 device here";
  Planes planes;
  Make(row.layout, row.matrix, row.full, &planes);
  ASSERT_TRUE(presenter->Upload(planes.picture));
  // The overlay: a white box with a black border near the bottom of the window.
  presenter->SetOverlay(aplayer::OverlayFromGdi(640, 480, [](HDC dc) {
                          RECT box{280, 380, 360, 410};
                          FillRect(dc, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
                          InflateRect(&box, -4, -4);
                          HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
                          FillRect(dc, &box, white);
                          DeleteObject(white);
                        }),
                        640, 480);
  // Twice: the window's first frame may still be on its way to the screen.
  const RECT box{0, 60, 640, 420};  // 16:9 letter-boxed
  ASSERT_TRUE(presenter->Draw(640, 480, box));
  Pump();
  ASSERT_TRUE(presenter->Draw(640, 480, box));
  Pump();
  const int black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
  EXPECT_TRUE(Near(Pixel(w, 320, 20), black, 0)) << "bar above";
  EXPECT_TRUE(Near(Pixel(w, 320, 460), black, 0)) << "bar below";
  for (int q = 0; q < 4; ++q) {
    int x = (q % 2) ? 480 : 160, y = (q / 2) ? 330 : 150;
    DWORD got = Pixel(w, x, y);
    EXPECT_TRUE(Near(got, kTones[q], 4)) << "quadrant " << q << " at (" << x << "," << y << "): " << std::hex << got;
  }
  EXPECT_TRUE(Near(Pixel(w, 320, 395), white, 0)) << "overlay inside";
  EXPECT_TRUE(Near(Pixel(w, 282, 395), black, 0)) << "overlay border";
  EXPECT_TRUE(Near(Pixel(w, 400, 395), kTones[3], 4)) << "the picture beside the overlay";
}

const Row kRows[] = {
    {YuvPicture::kPlanar8, "yuv420p", kBt601, false},  {YuvPicture::kPlanar8, "yuv420p", kBt709, false},
    {YuvPicture::kPlanar8, "yuv420p", kBt601, true},   {YuvPicture::kPlanar16, "yuv420p10", kBt709, false},
    {YuvPicture::kPlanar16, "yuv420p10", kBt2020, true}, {YuvPicture::kNV12, "nv12", kBt709, false},
    {YuvPicture::kP010, "p010", kBt2020, false},      {YuvPicture::kP010, "p010", kBt709, true},
};

INSTANTIATE_TEST_SUITE_P(Layouts, Presenter, ::testing::ValuesIn(kRows), [](const ::testing::TestParamInfo<Row>& i) {
  return std::string(i.param.layoutName) + "_" + i.param.matrix.name + (i.param.full ? "_full" : "_limited");
});

// The arithmetic alone: BT.709 limited 8-bit mid-grey and pure red, from code values.
TEST(PresenterMatrix, KnownCodeValues) {
  YuvPicture p;
  p.kr = 0.2126;
  p.kb = 0.0722;
  float m[3][4];
  aplayer::YuvToRgbMatrix(p, m);
  auto rgb = [&](int y, int u, int v, int row) {
    return m[row][0] * y / 255.0 + m[row][1] * u / 255.0 + m[row][2] * v / 255.0 + m[row][3];
  };
  EXPECT_NEAR(rgb(126, 128, 128, 0), 0.5, 0.005);
  EXPECT_NEAR(rgb(126, 128, 128, 1), 0.5, 0.005);
  // BT.709 red: Y 63, Cb 102, Cr 240.
  EXPECT_NEAR(rgb(63, 102, 240, 0), 1.0, 0.01);
  EXPECT_NEAR(rgb(63, 102, 240, 1), 0.0, 0.01);
  EXPECT_NEAR(rgb(63, 102, 240, 2), 0.0, 0.01);
}

// What lies over the picture, through the engine's view in a top-level window, the Direct3D 11
// way and the GDI way alike: the libass subtitles in their colours at their places, the plain cue
// only when no subtitles are drawn, the on-screen message and its going after its time.

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// styled.ass (640x360): a yellow line at the bottom, a magenta sign at the top, green squares.
const std::string kStyled = qvtest::WindowsPath(std::string(QV_SOURCE_DIR) + "/tests/fixtures/subtitles/styled.ass");

// The engine's fallback font, which the test prefix has (tools/wine-prefix).
std::string Font() {
  char windows[MAX_PATH] = "";
  GetWindowsDirectoryA(windows, MAX_PATH);
  return std::string(windows) + "\\Fonts\\msyh.ttc";
}

const UINT kFrameMessage = WM_APP + 1;
aplayer::VideoView* g_view = nullptr;

LRESULT CALLBACK ViewProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      if (g_view) g_view->Resized(LOWORD(lp), HIWORD(lp));
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      if (g_view) g_view->Paint(dc);
      EndPaint(h, &ps);
      return 0;
    }
    default:
      if (msg == kFrameMessage) {
        InvalidateRect(h, nullptr, FALSE);
        UpdateWindow(h);
        return 0;
      }
  }
  return DefWindowProcW(h, msg, wp, lp);
}

struct ViewRow {
  const char* name;
  bool direct3d;
};
void PrintTo(const ViewRow& r, std::ostream* out) { *out << r.name; }

class View : public ::testing::TestWithParam<ViewRow> {
 protected:
  void SetUp() override {
    static ATOM cls = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = ViewProc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"ViewTest";
      return RegisterClassW(&wc);
    }();
    ASSERT_TRUE(cls);
    g_view = &view_;
    RECT rc{0, 0, 640, 480};
    AdjustWindowRect(&rc, WS_OVERLAPPEDWINDOW, FALSE);
    // Beside the presenter rows' window: one swap chain per window.
    window_ = CreateWindowW(L"ViewTest", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, rc.right - rc.left,
                            rc.bottom - rc.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(window_);
    view_.Attach(window_, kFrameMessage);
    view_.UseDirect3D(GetParam().direct3d);
    view_.SetSubtitles(&subtitles_);
    Pump();
  }
  void TearDown() override {
    if (window_) DestroyWindow(window_);
    g_view = nullptr;
  }
  // A dark grey 16:9 picture at `ms`, the way the picture thread hands it over.
  void Show(long long ms) {
    for (int i = 0; i < 2; ++i) {  // twice: the first frame may still be on its way
      if (GetParam().direct3d) {
        std::vector<uint8_t> y(64 * 36, 71), uv(32 * 18, 128);
        YuvPicture p;
        p.width = 64;
        p.height = 36;
        p.planes[0] = y.data();
        p.planes[1] = p.planes[2] = uv.data();
        p.strides[0] = 64;
        p.strides[1] = p.strides[2] = 32;
        ASSERT_TRUE(view_.PresentYuv(p, 16.0 / 9, ms)) << "no Direct3D 11 here";
      } else {
        int w = 0, h = 0;
        view_.TargetSize(64, 36, 16.0 / 9, &w, &h);
        ASSERT_EQ(w, 640);
        std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4, 0x40);
        view_.Present(pixels, w, h, ms);
      }
      Pump();
    }
    ASSERT_EQ(view_.OnDirect3D(), GetParam().direct3d);
  }
  void Repaint() {
    InvalidateRect(window_, nullptr, FALSE);
    Pump();
    Pump();
  }
  HWND window_ = nullptr;
  aplayer::SubtitleRenderer subtitles_{Font()};  // declared before the view: it outlives it
  aplayer::VideoView view_;
};

// 16:9 in 640x480: the picture at y 60..420, the script's 640x360 on it.
TEST_P(View, SubtitlesCueAndMessageOnThePicture) {
  subtitles_.SetExternal(ReadText(kStyled));
  view_.SetCue(L"plain cue text");
  Show(1000);
  qvtest::Capture styled = qvtest::CaptureWindow(window_);
  ASSERT_EQ(styled.width, 640);
  EXPECT_EQ(styled.At(320, 20), 0u) << "bar above";
  EXPECT_EQ(styled.At(600, 250) & 0xF0F0F0, 0x404040u) << "the picture under the overlay: " << std::hex << styled.At(600, 250);
  EXPECT_GT(qvtest::CountHue(styled, qvtest::kYellow, 100, 340, 540, 420), 400) << "the yellow line at the bottom of the picture";
  EXPECT_EQ(qvtest::CountHue(styled, qvtest::kYellow, 0, 0, 640, 300), 0) << "yellow elsewhere";
  EXPECT_GT(qvtest::CountHue(styled, qvtest::kMagenta, 150, 85, 490, 160), 400) << "the magenta sign at the top of the picture";
  EXPECT_EQ(qvtest::CountHue(styled, qvtest::kWhite, 0, 60, 640, 420), 0) << "the plain cue drawn over the subtitles";

  // The message top left, gone after its time while nothing else comes.
  view_.SetOsd(L"Volume 50%");
  Pump();
  Pump();
  qvtest::Capture message = qvtest::CaptureWindow(window_);
  EXPECT_GT(qvtest::CountHue(message, qvtest::kWhite, 0, 0, 320, 60), 20) << "no message";
  EXPECT_GT(qvtest::CountHue(message, qvtest::kYellow, 100, 340, 540, 420), 400) << "the subtitles under the message";
  Sleep(static_cast<DWORD>(aplayer::OsdPainter::kShownMs) + 100);
  view_.Tick();
  Pump();
  Pump();
  qvtest::Capture gone = qvtest::CaptureWindow(window_);
  EXPECT_EQ(qvtest::CountHue(gone, qvtest::kWhite, 0, 0, 640, 480), 0) << "the message stayed";
  EXPECT_EQ(gone.At(40, 30), 0u) << "its box stayed";
  EXPECT_GT(qvtest::CountHue(gone, qvtest::kYellow, 100, 340, 540, 420), 400) << "the subtitles went with it";

  // Without subtitles the plain cue shows, white over the picture's bottom.
  subtitles_.SetExternal("");
  Repaint();
  qvtest::Capture cued = qvtest::CaptureWindow(window_);
  EXPECT_EQ(qvtest::CountHue(cued, qvtest::kYellow, 0, 0, 640, 480), 0) << "the subtitles stayed";
  EXPECT_GT(qvtest::CountHue(cued, qvtest::kWhite, 0, 300, 640, 420), 100) << "no cue";
}

// The viewer's shape and zoom over a 16:9 picture in 640x480: bars, none at 4:3, none when
// zoomed (the sides cut off), bars again at "auto". A paused picture takes each at once.
TEST_P(View, AspectOverrideAndZoomTakeEffect) {
  Show(1000);
  auto bars = [&] {
    Repaint();
    qvtest::Capture c = qvtest::CaptureWindow(window_);
    return c.width == 640 && c.At(320, 20) == 0 && c.At(320, 460) == 0 && (c.At(320, 240) & 0xF0F0F0) == 0x404040;
  };
  auto filled = [&] {
    Repaint();
    qvtest::Capture c = qvtest::CaptureWindow(window_);
    return c.width == 640 && (c.At(320, 5) & 0xF0F0F0) == 0x404040 && (c.At(320, 475) & 0xF0F0F0) == 0x404040 &&
           (c.At(5, 240) & 0xF0F0F0) == 0x404040;
  };
  EXPECT_TRUE(bars()) << "16:9 letter-boxed";
  view_.SetAspectOverride(4.0 / 3);
  EXPECT_TRUE(filled()) << "4:3 fills a 4:3 window";
  view_.SetAspectOverride(0);
  view_.SetZoom(true);
  EXPECT_TRUE(filled()) << "zoomed: covers the window";
  view_.SetZoom(false);
  EXPECT_TRUE(bars()) << "back to letter-boxed";
}

const ViewRow kViewRows[] = {{"d3d11", true}, {"gdi", false}};

INSTANTIATE_TEST_SUITE_P(Paths, View, ::testing::ValuesIn(kViewRows),
                         [](const ::testing::TestParamInfo<ViewRow>& i) { return std::string(i.param.name); });

// The layer the Direct3D path lays over the picture: premultiplied, transparent around the
// text, and made again only when what shows or the size changes.
TEST(SubtitleLayer, PremultipliedAndMadeOnlyOnChange) {
  aplayer::SubtitleRenderer subtitles(Font());
  subtitles.SetExternal(ReadText(kStyled));
  std::vector<uint32_t> layer;
  ASSERT_TRUE(subtitles.DrawLayer(&layer, 640, 360, 640, 360, 1000));
  ASSERT_EQ(layer.size(), 640u * 360u);
  EXPECT_EQ(layer[5], 0u) << "transparent where nothing is drawn";
  int yellow = 0, partial = 0;
  for (uint32_t p : layer) {
    unsigned a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    ASSERT_TRUE(r <= a && g <= a && b <= a) << "not premultiplied: " << std::hex << p;
    yellow += p == 0xFFFFFF00u;
    partial += a > 0 && a < 255;
  }
  EXPECT_GT(yellow, 400) << "the yellow line, opaque";
  EXPECT_GT(partial, 0) << "antialiased edges keep their coverage";
  layer.assign(1, 7);
  EXPECT_FALSE(subtitles.DrawLayer(&layer, 640, 360, 640, 360, 1040)) << "made again with nothing changed";
  EXPECT_EQ(layer, std::vector<uint32_t>(1, 7));
  EXPECT_TRUE(subtitles.DrawLayer(&layer, 320, 180, 640, 360, 1040)) << "not made again at a new size";
  EXPECT_EQ(layer.size(), 320u * 180u);
  EXPECT_TRUE(subtitles.DrawLayer(&layer, 320, 180, 640, 360, 6000)) << "the lines' end";
  EXPECT_TRUE(layer.empty()) << "nothing on screen, still a layer";
  EXPECT_FALSE(subtitles.DrawLayer(&layer, 320, 180, 640, 360, 7000));
  subtitles.SetExternal("");
  layer.assign(1, 7);
  EXPECT_TRUE(subtitles.DrawLayer(&layer, 320, 180, 640, 360, 1000)) << "the script gone";
  EXPECT_TRUE(layer.empty());
  EXPECT_FALSE(subtitles.DrawLayer(&layer, 320, 180, 640, 360, 2000)) << "nothing before, nothing now";
  subtitles.SetExternal(ReadText(kStyled));
  EXPECT_TRUE(subtitles.DrawLayer(&layer, 320, 180, 640, 360, 1000)) << "a new script";
  EXPECT_FALSE(layer.empty());
}

}  // namespace
