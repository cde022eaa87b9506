// The picture right for every file, read back from the window: turned by the stream's display
// matrix (and the viewer's turn), HDR tone-mapped, interlaced pictures deinterlaced, 10-bit
// gradients dithered, the viewer's adjustments, and the last picture kept after a seek past
// the picture's end. Clips from make_pictures.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "corpus.h"
#include "engine_fixture.h"
#include "harness.h"

using namespace qvtest;

namespace {

const int kW = EngineTest::kWidth, kH = EngineTest::kHeight;

std::string Picture(const std::string& name) { return CorpusFile("pictures/" + name); }

int Channel(DWORD rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); }
int Green(DWORD rgb) { return Channel(rgb, 8); }

class Pictures : public EngineTest {
 public:
  int Handle() const { return handle_; }

 protected:
  // Opens, pauses and stands at `atMs`, the picture painted.
  void OpenStill(const std::string& name, int atMs = 500) {
    const int h = handle_;
    ASSERT_EQ(Api().SetConfigA(h, 623, output_), 1);
    ASSERT_TRUE(Open(Picture(name))) << name;
    Api().Pause(h);
    ASSERT_TRUE(PumpUntil([&] { return Api().GetState(h) == 3; }, 3000));
    Api().SetPosition(h, atMs);
    ASSERT_TRUE(PumpUntil([&] { return !Api().IsSeeking(h); }, 5000));
    PumpFor(300);
  }
  Capture Shown() {
    HWND video = Api().GetWindow(handle_);
    return std::string(output_) == "gdi" ? CaptureWindow(video) : CaptureDirect3D(video);
  }
  const char* output_ = "gdi";  // 623
};

struct Turn {
  const char* clip;
  int width, height;              // as reported and shown
  DWORD tl, tr, bl, br;           // the quadrants' colours where they land
  const char* viewer = "0";       // 650: the viewer's turn on top of the file's
};
void PrintTo(const Turn& t, std::ostream* out) { *out << t.clip; }
std::string TurnName(const ::testing::TestParamInfo<Turn>& info) {
  std::string n = info.param.clip;
  return n.substr(0, n.find('.')) + (std::string(info.param.viewer) == "0" ? "" : std::string("_then_") + info.param.viewer);
}
const DWORD R = 0xFF0000, G = 0x00FF00, B = 0x0000FF, W = 0xFFFFFF;

bool Near(DWORD got, DWORD want) {
  for (int shift = 0; shift <= 16; shift += 8)
    if (abs(Channel(got, shift) - Channel(want, shift)) > 60) return false;
  return true;
}

class Turned : public Pictures, public ::testing::WithParamInterface<Turn> {};
class TurnedOnDirect3D : public Turned {
 protected:
  void SetUp() override {
    Turned::SetUp();
    output_ = "d3d11";
  }
};

// Red, lime / blue, white, turned as the file's matrix says; the picture letter-boxed at the
// turned shape (a portrait clip gets bars left and right).
void CheckTurned(Pictures* test, const Turn& t, const Capture& cap);

// Width and height from a PNG's header (0 0 when there is none).
std::pair<int, int> PngSize(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  unsigned char head[24] = {};
  size_t n = f ? fread(head, 1, sizeof(head), f) : 0;
  if (f) fclose(f);
  if (n < sizeof(head) || memcmp(head + 12, "IHDR", 4) != 0) return {0, 0};
  auto be = [&](int at) { return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3]; };
  return {be(16), be(20)};
}

TEST_P(Turned, QuadrantsLandWhereTheMatrixTurnsThem) {
  ASSERT_EQ(Api().SetConfigA(handle_, 650, GetParam().viewer), 1);
  OpenStill(GetParam().clip);
  CheckTurned(this, GetParam(), Shown());
  // The screenshot is turned the same way, at the picture's own size.
  std::string png = std::string(QV_BINARY_DIR) + "/testtmp/turned_" + GetParam().clip + ".png";
  CreateDirectoryA(WindowsPath(std::string(QV_BINARY_DIR) + "/testtmp").c_str(), nullptr);
  ASSERT_EQ(Api().SetConfigA(handle_, 609, WindowsPath(png).c_str()), 1);
  EXPECT_EQ(PngSize(WindowsPath(png)), std::make_pair(GetParam().width, GetParam().height));
  DeleteFileA(WindowsPath(png).c_str());
}

// The same picture through the Direct3D presenter.
TEST_P(TurnedOnDirect3D, QuadrantsLandWhereTheMatrixTurnsThem) {
  OpenStill(GetParam().clip);
  CheckTurned(this, GetParam(), Shown());
  char inUse[16] = "";
  GetEnvironmentVariableA("QV_VIDEO_OUTPUT_IN_USE", inUse, sizeof(inUse));
  EXPECT_STREQ(inUse, "d3d11") << "the pictures went another way";
}

void CheckTurned(Pictures* test, const Turn& t, const Capture& cap) {
  const int handle = test->Handle();
  EXPECT_EQ(Api().GetVideoWidth(handle), t.width);
  EXPECT_EQ(Api().GetVideoHeight(handle), t.height);
  ASSERT_EQ(cap.width, kW);
  double scale = std::min(static_cast<double>(kW) / t.width, static_cast<double>(kH) / t.height);
  int pw = static_cast<int>(t.width * scale), ph = static_cast<int>(t.height * scale);
  int x0 = (kW - pw) / 2, y0 = (kH - ph) / 2;
  struct Probe { int x, y; DWORD want; const char* where; } probes[] = {
      {x0 + pw / 4, y0 + ph / 4, t.tl, "top left"},     {x0 + 3 * pw / 4, y0 + ph / 4, t.tr, "top right"},
      {x0 + pw / 4, y0 + 3 * ph / 4, t.bl, "bottom left"}, {x0 + 3 * pw / 4, y0 + 3 * ph / 4, t.br, "bottom right"},
  };
  for (const Probe& p : probes)
    EXPECT_TRUE(Near(cap.At(p.x, p.y), p.want)) << p.where << ": " << std::hex << cap.At(p.x, p.y) << " not " << p.want;
  // The bars of the turned shape: black just outside, picture just inside.
  if (x0 > 8) {
    EXPECT_EQ(cap.At(x0 - 4, kH / 4), 0u) << "left bar";
    EXPECT_NE(cap.At(x0 + 4, kH / 4), 0u) << "picture edge";
  }
  if (y0 > 8) {
    EXPECT_EQ(cap.At(kW / 4, y0 - 4), 0u) << "top bar";
    EXPECT_NE(cap.At(kW / 4, y0 + 4), 0u) << "picture edge";
  }
}

INSTANTIATE_TEST_SUITE_P(Matrix, Turned,
                         ::testing::Values(Turn{"rotate_0.mp4", 320, 180, R, G, B, W},
                                           Turn{"rotate_90.mp4", 180, 320, B, R, W, G},
                                           Turn{"rotate_180.mp4", 320, 180, W, B, G, R},
                                           Turn{"rotate_270.mp4", 180, 320, G, W, R, B},
                                           Turn{"rotate_mirror.mp4", 320, 180, G, R, W, B},
                                           // The viewer's turn on top of the file's.
                                           Turn{"rotate_0.mp4", 180, 320, B, R, W, G, "90"},
                                           Turn{"rotate_90.mp4", 320, 180, R, G, B, W, "270"},
                                           Turn{"rotate_90.mp4", 320, 180, W, B, G, R, "90"},
                                           Turn{"rotate_mirror.mp4", 180, 320, W, G, B, R, "90"}),
                         TurnName);
INSTANTIATE_TEST_SUITE_P(Matrix, TurnedOnDirect3D,
                         ::testing::Values(Turn{"rotate_90.mp4", 180, 320, B, R, W, G},
                                           Turn{"rotate_mirror.mp4", 320, 180, G, R, W, B}),
                         TurnName);

// Grey patches: the HDR reference white near SDR white, a 1000-nit highlight above it (not
// clipped to the same value), HLG's reference white like PQ's; every patch stays grey. Through
// GDI and through Direct3D 11.
TEST_F(Pictures, HdrPatchesAreToneMapped) {
  struct Row { const char* clip; bool twoPatches; const char* transfer; } rows[] = {
      {"pq_patches.mkv", true, "smpte2084"}, {"pq_bare.mkv", true, "smpte2084"},
      {"hlg_patch.mkv", false, "arib-std-b67"}};
  // 32-bit wine here has no OpenGL for Direct3D.
  std::vector<const char*> outputs = {"gdi"};
  if (sizeof(void*) == 8) outputs.push_back("d3d11");
  for (const char* output : outputs)
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.clip) + " through " + output);
    output_ = output;
    OpenStill(r.clip);
    // The media info names the transfer and the primaries.
    std::string info = Api().GetConfigA(handle_, 613);
    EXPECT_NE(info.find(r.transfer), std::string::npos) << info;
    EXPECT_NE(info.find("bt2020"), std::string::npos) << info;
    Capture cap = Shown();
    ASSERT_EQ(cap.width, kW);
    DWORD white = cap.At(kW / 4, kH / 2), high = cap.At(3 * kW / 4, kH / 2);
    for (DWORD px : {white, high}) {
      EXPECT_NEAR(Channel(px, 16), Channel(px, 8), 3) << std::hex << px;
      EXPECT_NEAR(Channel(px, 0), Channel(px, 8), 3) << std::hex << px;
    }
    EXPECT_GE(Green(white), 215) << "reference white " << std::hex << white;
    if (r.twoPatches) {
      EXPECT_GE(Green(high), 245) << "1000 nits " << std::hex << high;
      EXPECT_GE(Green(high), Green(white) + 8) << "1000 nits against 203";
    }
    Api().Close(handle_);
    PumpUntil([&] { return Api().GetState(handle_) == 0; }, 3000);
    Events().Clear();
  }
}

// A 10-bit ramp of 16 eight-bit steps over the picture's 640 px: dithered, every 16x16 block
// is brighter than the one before; rounded, blocks inside one 35-px band would be equal.
TEST_F(Pictures, TenBitGradientDoesNotBand) {
  OpenStill("gradient10.mkv");
  Capture cap = Shown();
  ASSERT_EQ(cap.width, kW);
  const int y0 = kH / 2 - 16;
  double last = -1;
  int flat = 0;
  for (int bx = 16; bx + 16 <= kW - 16; bx += 16) {
    double sum = 0;
    for (int y = y0; y < y0 + 16; ++y)
      for (int x = bx; x < bx + 16; ++x) sum += Green(cap.At(x, y));
    double mean = sum / 256;
    if (mean <= last) ++flat;
    last = mean;
  }
  EXPECT_EQ(flat, 0) << "blocks no brighter than their left neighbour";
}

// Straight edges: the white bar's left edge at the same place on neighbouring lines of the
// picture (shown twice its size: two window rows apart).
int EdgeSpread(const Capture& cap) {
  int worst = 0;
  for (int y = kH / 4 + 1; y < 3 * kH / 4; y += 4) {
    auto edge = [&](int row) {
      for (int x = 0; x < kW; ++x)
        if (Green(cap.At(x, row)) > 128) return x;
      return -1;
    };
    int a = edge(y), b = edge(y + 2);
    if (a >= 0 && b >= 0) worst = std::max(worst, abs(a - b));
  }
  return worst;
}

int BarEdge(const Capture& cap) {
  for (int x = 0; x < kW; ++x)
    if (Green(cap.At(x, kH / 2 + 1)) > 128) return x;
  return -1;
}

TEST_F(Pictures, InterlacedClipIsDeinterlacedByDefault) {
  OpenStill("interlaced.ts", 1000);
  // The bar moves 8 px a field, 16 px on screen: woven, its edge zig-zags by that much.
  EXPECT_LE(EdgeSpread(Shown()), 4);
  // Field by field in their order (top first here): a step shows the next field, the bar
  // 16 px further on screen each time, never back.
  const int h0 = handle_;
  int last = BarEdge(Shown());
  for (int step = 0; step < 3; ++step) {
    const char* before = Api().GetConfigA(h0, 507);
    std::string was = before ? before : "";
    ASSERT_EQ(Api().SetConfigA(h0, 608, "1"), 1);
    PumpUntil([&] { return std::string(Api().GetConfigA(h0, 507)) != was; }, 3000);
    PumpFor(200);
    int edge = BarEdge(Shown());
    EXPECT_NEAR(edge - last, 16, 4) << "step " << step << ": " << last << " -> " << edge;
    last = edge;
  }
  // Played: pictures at field rate (50 a second), not 25.
  const int h = handle_;
  Api().SetPosition(h, 0);
  PumpUntil([&] { return !Api().IsSeeking(h); }, 5000);
  Api().Play(h);
  ASSERT_TRUE(PumpUntil([&] { return Api().GetState(h) == 5; }, 3000));
  std::vector<int> times;
  double end = NowMs() + 1200;
  while (NowMs() < end) {
    const char* t = Api().GetConfigA(h, 507);
    int ms = t ? atoi(t) : -1;
    if (times.empty() || ms != times.back()) times.push_back(ms);
    PumpFor(5);
  }
  int halves = 0;
  for (size_t i = 1; i < times.size(); ++i)
    if (times[i] - times[i - 1] == 20) ++halves;
  EXPECT_GE(halves, 10) << "no picture 20 ms after the one before: not at field rate";
}

TEST_F(Pictures, DeinterlacingOffShowsTheFieldsWoven) {
  ASSERT_EQ(Api().SetConfigA(handle_, 651, "off"), 1);
  OpenStill("interlaced.ts", 1000);
  EXPECT_GE(EdgeSpread(Shown()), 10) << "no combing: deinterlaced anyway";
  // Turned on while paused: the picture on screen is made again, straight.
  ASSERT_EQ(Api().SetConfigA(handle_, 651, "on"), 1);
  ASSERT_TRUE(PumpUntil([&] { return !Api().IsSeeking(handle_); }, 5000));
  PumpFor(300);
  EXPECT_LE(EdgeSpread(Shown()), 4);
  EXPECT_STREQ(Api().GetConfigA(handle_, 651), "on");
}

// The adjustments on the mid-tone clip's grey (0x808080) and red (0xB43C3C) quadrants, each set
// while paused (the picture on screen made again) and put back to 0 after.
TEST_F(Pictures, AdjustmentsChangeAKnownGrey) {
  OpenStill("../tone_bt709_tv.mkv", 1000);
  auto grey = [&] { return Green(Shown().At(3 * kW / 4, 3 * kH / 4)); };
  auto redness = [&] {
    DWORD px = Shown().At(kW / 4, kH / 4);
    return Channel(px, 16) - Channel(px, 8);
  };
  const int grey0 = grey(), red0 = redness();
  ASSERT_NEAR(grey0, 0x80, 8);
  struct Row { int id; const char* value; int minGrey, maxGrey, minRed, maxRed; } rows[] = {
      {652, "50", grey0 + 40, 255, -255, 255},   {652, "-50", 0, grey0 - 40, -255, 255},
      {653, "50", grey0 + 20, 255, -255, 255},   {653, "-50", 0, grey0 - 20, -255, 255},
      {655, "50", 185, 255, -255, 255},          {655, "-50", 0, 70, -255, 255},
      {654, "-100", grey0 - 6, grey0 + 6, -8, 8}, {654, "100", grey0 - 6, grey0 + 6, red0 + 30, 255},
  };
  const int h = handle_;
  auto settle = [&] {
    PumpUntil([&] { return !Api().IsSeeking(h); }, 5000);
    PumpFor(300);
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.id) + " = " + r.value);
    ASSERT_EQ(Api().SetConfigA(h, r.id, r.value), 1);
    EXPECT_STREQ(Api().GetConfigA(h, r.id), r.value);
    settle();
    int g = grey(), red = redness();
    EXPECT_GE(g, r.minGrey);
    EXPECT_LE(g, r.maxGrey);
    EXPECT_GE(red, r.minRed);
    EXPECT_LE(red, r.maxRed);
    ASSERT_EQ(Api().SetConfigA(h, r.id, "0"), 1);
  }
  settle();
  EXPECT_NEAR(grey(), grey0, 2) << "back to 0";
  // Values outside the settings' ranges are refused and change nothing.
  for (auto bad : {std::make_pair(652, "101"), std::make_pair(653, "x"), std::make_pair(650, "45"),
                   std::make_pair(651, "yes"), std::make_pair(655, "")})
    EXPECT_EQ(Api().SetConfigA(h, bad.first, bad.second), 0) << bad.first << " " << bad.second;
  EXPECT_STREQ(Api().GetConfigA(h, 650), "0");
  EXPECT_STREQ(Api().GetConfigA(h, 651), "auto");
}

TEST_F(Pictures, SeekPastThePicturesEndKeepsItsLastPicture) {
  // Pictures every 0.25 s up to 3 s, sound to 12 s: at 8 s the last picture (2.75 s) shows.
  OpenStill("short_picture.mkv", 8000);
  const char* t = Api().GetConfigA(handle_, 507);
  EXPECT_GE(t ? atoi(t) : -1, 2750);
  EXPECT_NEAR(Api().GetPosition(handle_), 8000, 100);
}

}  // namespace
