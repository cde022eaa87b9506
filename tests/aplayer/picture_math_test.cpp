// The picture arithmetic the engine does on the CPU: HDR transfer functions and tone mapping,
// the gamut map, the dither, and turning pictures by their display matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "aplayer/video/filter/orientation.h"
#include "aplayer/video/filter/tone_map.h"

using namespace aplayer;

namespace {

TEST(HdrTransfer, PqAndHlgMatchTheirStandards) {
  // Published signal levels: BT.2408 (203 nits = 58 % PQ), BT.2100 (HLG 75 % = 0.265 scene).
  struct Row { double nits, pq; } rows[] = {{0, 0}, {100, 0.5081}, {203, 0.5807}, {1000, 0.7518}, {10000, 1.0}};
  for (const Row& r : rows) {
    EXPECT_NEAR(NitsToPq(r.nits), r.pq, 0.0005) << r.nits;
    EXPECT_NEAR(PqToNits(r.pq), r.nits, std::max(0.002 * r.nits, 0.01)) << r.pq;
  }
  for (double nits : {0.05, 1.0, 48.0, 500.0, 4000.0}) EXPECT_NEAR(PqToNits(NitsToPq(nits)), nits, nits * 1e-6);
  EXPECT_NEAR(HlgToScene(0.5), 1.0 / 12, 1e-9);
  EXPECT_NEAR(HlgToScene(0.75), 0.2650, 0.0005);
  EXPECT_NEAR(HlgToScene(1.0), 1.0, 1e-6);
}

TEST(HdrTransfer, Bt2390KeepsShadowsAndLandsThePeak) {
  for (double srcNits : {400.0, 1000.0, 4000.0, 10000.0}) {
    const double src = NitsToPq(srcNits), dst = NitsToPq(203);
    EXPECT_NEAR(Bt2390Eetf(src, src, dst), dst, 1e-9) << srcNits;
    EXPECT_NEAR(Bt2390Eetf(NitsToPq(5), src, dst), NitsToPq(5), 1e-9) << "below the knee: " << srcNits;
    double last = -1;
    for (int i = 0; i <= 200; ++i) {
      double out = Bt2390Eetf(src * i / 200, src, dst);
      EXPECT_GT(out, last) << srcNits << " step " << i;
      EXPECT_LE(out, dst + 1e-12);
      last = out;
    }
  }
  // A source no brighter than the display is not touched.
  EXPECT_DOUBLE_EQ(Bt2390Eetf(0.3, 0.5, 0.58), 0.3);
}

double GreyOut(const ToneMapper& m, double signal) {
  double out[3];
  double in = m.Params().transfer == HdrTransfer::kHlg ? HlgToScene(signal) : PqToNits(signal) / 203;
  m.MapPixel(in, in, in, out);
  EXPECT_NEAR(out[0], out[1], 1e-4);
  EXPECT_NEAR(out[1], out[2], 1e-4);
  return out[1];
}

TEST(ToneMapper, ReferenceWhiteNearWhiteHighlightsAboveIt) {
  struct Row { const char* name; ToneMapParams p; } rows[] = {
      {"HDR10 with MaxCLL", {HdrTransfer::kPq, 1000, 1000}},
      {"mastering display only", {HdrTransfer::kPq, 0, 1000}},
      {"no metadata", {HdrTransfer::kPq, 0, 0}},
      {"4000-nit master", {HdrTransfer::kPq, 4000, 4000}},
  };
  for (const Row& r : rows) {
    ToneMapper m;
    m.Configure(r.p);
    double white = GreyOut(m, NitsToPq(203)), peak = GreyOut(m, NitsToPq(ToneMapper::SourcePeakNits(r.p)));
    double mid = GreyOut(m, NitsToPq(20));
    // 0.6 linear is 81 % signal (the grey the PQ code itself gives is 0.27, 58 %).
    EXPECT_GT(white, 0.60) << r.name;
    EXPECT_LT(white, peak - 0.05) << r.name;
    EXPECT_NEAR(peak, 1.0, 0.01) << r.name;
    EXPECT_NEAR(mid, 20.0 / 203, 0.002) << r.name << ": shadows and mid-tones as graded";
    double last = 0;
    for (double nits : {1.0, 50.0, 150.0, 203.0, 400.0, 800.0})
      EXPECT_GT(GreyOut(m, NitsToPq(nits)), last + 1e-4) << r.name << " " << nits, last = GreyOut(m, NitsToPq(nits));
  }
  // HLG's reference white (75 %) is shown as PQ's 203 nits is.
  ToneMapper hlg, pq;
  hlg.Configure({HdrTransfer::kHlg, 0, 0});
  pq.Configure({HdrTransfer::kPq, 0, 0});
  EXPECT_NEAR(GreyOut(hlg, 0.75), GreyOut(pq, NitsToPq(203)), 0.02);
}

TEST(ToneMapper, GamutMapKeepsHueAndNeverGoesNegative) {
  ToneMapper m;
  m.Configure({HdrTransfer::kPq, 1000, 1000});
  // BT.709 red written in BT.2020 coordinates, dim enough to stay below the knee: red again.
  double out[3];
  m.MapPixel(0.6274 * 0.3, 0.0691 * 0.3, 0.0164 * 0.3, out);
  EXPECT_NEAR(out[0], 0.3, 0.005);
  EXPECT_NEAR(out[1], 0.0, 0.003);
  EXPECT_NEAR(out[2], 0.0, 0.003);
  // BT.2020's own primaries lie outside BT.709: no channel below 0, the primary stays the largest.
  for (int primary = 0; primary < 3; ++primary) {
    double in[3] = {0, 0, 0};
    in[primary] = 0.5;
    m.MapPixel(in[0], in[1], in[2], out);
    for (int i = 0; i < 3; ++i) {
      EXPECT_GE(out[i], 0.0) << primary;
      EXPECT_LE(out[i], 1.0) << primary;
      if (i != primary) EXPECT_LT(out[i], out[primary] * 0.5) << primary << " hue";
    }
  }
}

TEST(ToneMapper, DitherKeepsLevelsBetweenEightBitSteps) {
  ToneMapper sdr;  // an SDR picture deeper than 8 bits
  sdr.Configure({HdrTransfer::kNone, 0, 0});
  // Flat values between two 8-bit levels: only those two, averaging to the value over the
  // 16x16 pattern.
  for (int fraction : {64, 128, 192}) {
    std::vector<uint16_t> flat(16 * 3, static_cast<uint16_t>(128 * 256 + fraction));
    std::vector<uint8_t> out(16 * 4);
    double sum = 0;
    for (int y = 0; y < 16; ++y) {
      sdr.MapRow(flat.data(), out.data(), 16, y);
      for (int x = 0; x < 16; ++x) {
        EXPECT_TRUE(out[x * 4] == 128 || out[x * 4] == 129) << int(out[x * 4]);
        EXPECT_EQ(out[x * 4 + 3], 255);
        sum += out[x * 4];
      }
    }
    EXPECT_NEAR(sum / 256, 128 + fraction / 256.0, 0.01) << fraction;
  }
  // 64 ten-bit codes over 640 pixels (16 eight-bit steps, 40 px each when simply rounded): every
  // 16x16 block averages to the ramp's own level there, so the eye sees no step.
  std::vector<uint16_t> ramp(640 * 3);
  for (int x = 0; x < 640; ++x)
    for (int c = 0; c < 3; ++c) ramp[x * 3 + c] = static_cast<uint16_t>((400 + x * 64 / 640) << 6);
  std::vector<std::vector<uint8_t>> rows(16, std::vector<uint8_t>(640 * 4));
  for (int y = 0; y < 16; ++y) sdr.MapRow(ramp.data(), rows[y].data(), 640, y);
  double worst = 0;
  for (int bx = 0; bx < 640; bx += 16) {
    double got = 0, want = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = bx; x < bx + 16; ++x) got += rows[y][x * 4 + 1], want += ramp[x * 3 + 1] / 256.0;
    worst = std::max(worst, std::fabs(got - want) / 256);
  }
  EXPECT_LT(worst, 0.2) << "block mean off the ramp by " << worst << " of a level";
}

TEST(Orientation, FromDisplayMatrix) {
  const int32_t one = 1 << 16, w = 1 << 30;
  struct Row { int32_t m[9]; int rotation; bool mirror; } rows[] = {
      {{one, 0, 0, 0, one, 0, 0, 0, w}, 0, false},
      {{0, one, 0, -one, 0, 0, 180 * one, 0, w}, 90, false},  // a portrait phone recording
      {{-one, 0, 0, 0, -one, 0, 320 * one, 180 * one, w}, 180, false},
      {{0, -one, 0, one, 0, 0, 0, 320 * one, w}, 270, false},
      {{-one, 0, 0, 0, one, 0, 320 * one, 0, w}, 0, true},
      {{one, 0, 0, 0, -one, 0, 0, 180 * one, w}, 180, true},  // upside down = turned and mirrored
      {{0, one, 0, one, 0, 0, 0, 0, w}, 90, true},
      {{2 * one, 0, 0, 0, 2 * one, 0, 0, 0, w}, 0, false},  // a scale is no turn
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false},
  };
  for (const Row& r : rows) {
    Orientation o = OrientationFromMatrix(r.m);
    EXPECT_EQ(o.rotation, r.rotation) << r.m[0] << " " << r.m[1] << " " << r.m[3] << " " << r.m[4];
    EXPECT_EQ(o.mirror, r.mirror) << r.m[0] << " " << r.m[1] << " " << r.m[3] << " " << r.m[4];
  }
  EXPECT_EQ(TurnedBy({90, false}, 270), (Orientation{0, false}));
  EXPECT_EQ(TurnedBy({0, false}, -90), (Orientation{270, false}));
  EXPECT_EQ(TurnedBy({0, true}, 90), (Orientation{270, true}));
}

// A 3x2 picture of numbered pixels turned each way: which pixel lands in each corner.
TEST(Orientation, TurnsPixels) {
  const uint32_t src[] = {1, 2, 3,
                          4, 5, 6};
  struct Row { Orientation o; int w, h; std::vector<uint32_t> want; } rows[] = {
      {{0, false}, 3, 2, {1, 2, 3, 4, 5, 6}},
      {{90, false}, 2, 3, {4, 1, 5, 2, 6, 3}},
      {{180, false}, 3, 2, {6, 5, 4, 3, 2, 1}},
      {{270, false}, 2, 3, {3, 6, 2, 5, 1, 4}},
      {{0, true}, 3, 2, {3, 2, 1, 6, 5, 4}},
      {{90, true}, 2, 3, {1, 4, 2, 5, 3, 6}},
  };
  for (const Row& r : rows) {
    std::vector<uint32_t> out;
    int w = 0, h = 0;
    Orient(src, 3, 2, r.o, &out, &w, &h);
    EXPECT_EQ(w, r.w) << r.o.rotation << r.o.mirror;
    EXPECT_EQ(h, r.h) << r.o.rotation << r.o.mirror;
    EXPECT_EQ(out, r.want) << r.o.rotation << r.o.mirror;
  }
}

}  // namespace
