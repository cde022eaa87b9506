/*
 * Turns rows of 16-bit R'G'B' into dithered 8-bit BGRA through three lookup tables, so the costly
 * power functions run once per table entry and seldom per pixel. Configure builds the tables and
 * has to run before MapPixel or an HDR MapRow, which index them without checking that they are
 * filled. For HDR, MapRow looks up linear light in toLinear_, MapPixel applies the tone gain and
 * fits the colour into BT.709, and Encode brings it back to a gamma-coded value. With kNone the
 * tables are left out and the row is just dithered.
 */
#include "aplayer/video/filter/tone_map.h"

#include <algorithm>
#include <cmath>

namespace aplayer {

namespace {
constexpr double kM1 = 2610.0 / 16384, kM2 = 2523.0 / 4096 * 128;
constexpr double kC1 = 3424.0 / 4096, kC2 = 2413.0 / 4096 * 32, kC3 = 2392.0 / 4096 * 32;
// Index i stands for i / 4095, so the last entry of a table is exactly 1.
constexpr int kTable = 4096;  // entries of each table (12-bit index)
constexpr double kDisplayGamma = 2.4;  // BT.1886
constexpr double kHlgPeakNits = 1000, kHlgSystemGamma = 1.2;
// Content without any peak metadata: what HDR10 masters are graded to most often.
constexpr double kDefaultPeakNits = 1000;

// BT.2020 -> BT.709, linear light (BT.2087).
constexpr float k2020To709[3][3] = {{1.660491f, -0.587641f, -0.072850f},
                                    {-0.124550f, 1.132900f, -0.008349f},
                                    {-0.018151f, -0.100579f, 1.118730f}};

// 16x16 ordered dither thresholds, 0..255.
struct Bayer {
  uint8_t t[16][16];
  Bayer() {
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        int v = 0, xc = x ^ y, yc = y;
        for (int bit = 0; bit < 4; ++bit) {
          v = (v << 2) | (((yc >> (3 - bit)) & 1) << 1) | ((xc >> (3 - bit)) & 1);
        }
        t[y][x] = static_cast<uint8_t>(v);
      }
  }
};
const Bayer& Dither() {
  static const Bayer b;
  return b;
}
}  // namespace

double PqToNits(double signal) {
  if (signal <= 0) return 0;
  double p = std::pow(std::min(signal, 1.0), 1 / kM2);
  // den stays positive because p is at most 1. At signal 1 both num and den are 0.1640625, which
  // gives 10000 nits.
  double num = std::max(p - kC1, 0.0), den = kC2 - kC3 * p;
  return 10000 * std::pow(num / den, 1 / kM1);
}

double NitsToPq(double nits) {
  if (nits <= 0) return 0;
  double y = std::pow(std::min(nits, 10000.0) / 10000, kM1);
  return std::pow((kC1 + kC2 * y) / (1 + kC3 * y), kM2);
}

double HlgToScene(double e) {
  const double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * std::log(4 * a);
  if (e <= 0) return 0;
  // The two branches meet at e = 0.5, where both give 1/12.
  if (e <= 0.5) return e * e / 3;
  return (std::exp((std::min(e, 1.0) - c) / a) + b) / 12;
}

double Bt2390Eetf(double pq, double srcPeakPq, double dstPeakPq) {
  // A source no brighter than the target needs no curve. Returning here also keeps maxLum below 1,
  // and so ks below 1, which the division by 1 - ks relies on.
  if (srcPeakPq <= dstPeakPq || srcPeakPq <= 0) return std::min(pq, dstPeakPq);
  // Normalised to the source range, as BT.2390 writes it (black at 0 here).
  double e1 = std::min(pq / srcPeakPq, 1.0), maxLum = dstPeakPq / srcPeakPq;
  // The knee: with maxLum 0.8 it lies at 0.7, and signals up to there pass unchanged.
  double ks = 1.5 * maxLum - 0.5;
  double e2 = e1;
  if (e1 > ks) {
    // t runs from 0 at the knee to 1 at the source peak. The spline leaves the knee with slope 1,
    // so no edge shows there, and ends at maxLum.
    double t = (e1 - ks) / (1 - ks), t2 = t * t, t3 = t2 * t;
    e2 = (2 * t3 - 3 * t2 + 1) * ks + (t3 - 2 * t2 + t) * (1 - ks) + (-2 * t3 + 3 * t2) * maxLum;
  }
  return e2 * srcPeakPq;
}

double ToneMapper::SourcePeakNits(const ToneMapParams& p) {
  // HLG ignores the metadata, since MapPixel scales its light to this same fixed peak.
  if (p.transfer == HdrTransfer::kHlg) return kHlgPeakNits;
  double peak = p.contentPeakNits > 0 ? p.contentPeakNits : p.masteringPeakNits;
  if (peak <= 0) peak = kDefaultPeakNits;
  // A content peak below reference white would brighten the picture: never expand.
  return std::clamp(peak, kReferenceWhiteNits, 10000.0);
}

void ToneMapper::Configure(const ToneMapParams& p) {
  if (configured_ && p.transfer == params_.transfer && p.contentPeakNits == params_.contentPeakNits &&
      p.masteringPeakNits == params_.masteringPeakNits)
    return;
  params_ = p;
  configured_ = true;
  const double peakNits = SourcePeakNits(p);
  srcPeakRel_ = peakNits / kReferenceWhiteNits;
  toLinear_.resize(kTable);
  for (int i = 0; i < kTable; ++i) {
    double s = static_cast<double>(i) / (kTable - 1);
    // PQ: display light already; HLG: scene light, the OOTF comes per pixel (it needs luminance).
    toLinear_[i] = static_cast<float>(p.transfer == HdrTransfer::kHlg ? HlgToScene(s)
                                                                      : PqToNits(s) / kReferenceWhiteNits);
  }
  const double srcPq = NitsToPq(peakNits), dstPq = NitsToPq(kReferenceWhiteNits);
  gain_.resize(kTable);
  for (int i = 0; i < kTable; ++i) {
    double q = static_cast<double>(i) / (kTable - 1);
    // Gain has to invert this spacing exactly: it takes the fourth root of m / srcPeakRel_ to find
    // the index.
    double m = q * q * q * q * srcPeakRel_;  // fourth-root domain: fine steps in the shadows
    if (m <= 0) {
      // Black would give 0 / 0; 1 also serves as the lower neighbour when Gain interpolates near
      // black.
      gain_[i] = 1;
      continue;
    }
    // The curve works on PQ signals, so the light goes to PQ and back. At a 1000-nit source peak,
    // the last entry maps 1000 nits to 203, a gain of 0.203.
    double mapped = PqToNits(Bt2390Eetf(NitsToPq(m * kReferenceWhiteNits), srcPq, dstPq)) / kReferenceWhiteNits;
    gain_[i] = static_cast<float>(mapped / m);
  }
  encode_.resize(kTable);
  for (int i = 0; i < kTable; ++i) {
    double r = static_cast<double>(i) / (kTable - 1);  // square-root domain
    double v = std::pow(r * r, 1 / kDisplayGamma);
    // 8.8 fixed point with 255.0 (65280) as white, so adding a threshold of up to 255 gives at
    // most 65535 and cannot carry past 255.
    encode_[i] = static_cast<uint16_t>(std::lround(v * 255 * 256));
  }
}

float ToneMapper::Gain(float m) const {
  float q = std::sqrt(std::sqrt(std::min(m / static_cast<float>(srcPeakRel_), 1.0f))) * (kTable - 1);
  int i = static_cast<int>(q);
  // The last entry has no right neighbour to interpolate with; m at or above the source peak ends
  // here.
  if (i >= kTable - 1) return gain_[kTable - 1];
  float f = q - static_cast<float>(i);
  return gain_[i] + (gain_[i + 1] - gain_[i]) * f;
}

uint16_t ToneMapper::Encode(float v) const {
  if (v <= 0) return 0;
  float q = std::sqrt(std::min(v, 1.0f)) * (kTable - 1);
  int i = static_cast<int>(q);
  if (i >= kTable - 1) return encode_[kTable - 1];
  float f = q - static_cast<float>(i);
  return static_cast<uint16_t>(encode_[i] + (encode_[i + 1] - encode_[i]) * f);
}

void ToneMapper::MapPixel(double r, double g, double b, double out[3]) const {
  float c[3] = {static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)};
  if (params_.transfer == HdrTransfer::kHlg) {
    // OOTF at the nominal 1000-nit peak: display light = peak * Ys^(gamma-1) * scene.
    double ys = 0.2627 * c[0] + 0.6780 * c[1] + 0.0593 * c[2];
    // Black is handled apart so that the light factor is plainly 0. All three channels share k,
    // which keeps their ratios.
    float k = static_cast<float>(kHlgPeakNits / kReferenceWhiteNits *
                                 (ys > 0 ? std::pow(ys, kHlgSystemGamma - 1) : 0.0));
    for (float& v : c) v *= k;
  }
  float m = std::max(c[0], std::max(c[1], c[2]));
  if (m > 0) {
    // One gain for all three channels, looked up by the largest, brings that one to at most about
    // 1 and keeps the ratios between them.
    float gain = Gain(m);
    for (float& v : c) v *= gain;
  }
  float o[3];
  for (int i = 0; i < 3; ++i) o[i] = k2020To709[i][0] * c[0] + k2020To709[i][1] * c[1] + k2020To709[i][2] * c[2];
  // Outside BT.709: towards the colour's own luminance until it fits, so its hue stays.
  float y = 0.2126f * o[0] + 0.7152f * o[1] + 0.0722f * o[2];
  float lo = std::min(o[0], std::min(o[1], o[2]));
  if (lo < 0) {
    // This t takes the lowest channel to exactly 0 and leaves the luminance as it was: with y =
    // 0.3 and lo = -0.1, t is 0.75 and lo becomes 0.3 - 0.75 * 0.4 = 0. Without positive luminance
    // the pixel ends black.
    float t = y > 0 ? y / (y - lo) : 0;
    for (float& v : o) v = y + t * (v - y);
  }
  float hi = std::max(o[0], std::max(o[1], o[2]));
  // Dividing by the largest channel keeps the hue, at the price of some brightness.
  if (hi > 1)
    for (float& v : o) v /= hi;
  for (int i = 0; i < 3; ++i) out[i] = std::max(0.0f, o[i]);
}

void ToneMapper::MapRow(const uint16_t* rgb48, uint8_t* bgra, int width, int y) const {
  const uint8_t* thresholds = Dither().t[y & 15];
  if (params_.transfer == HdrTransfer::kNone) {  // SDR deeper than 8 bits: only the dither
    for (int x = 0; x < width; ++x, rgb48 += 3, bgra += 4) {
      int t = thresholds[x & 15];
      // The 16-bit value is read as 8.8: 0x80C0 (128.75) becomes 129 for thresholds of 64 and up,
      // else 128. The limit is needed because 65535 plus a threshold can reach 256.
      for (int i = 0; i < 3; ++i) bgra[2 - i] = static_cast<uint8_t>(std::min((rgb48[i] + t) >> 8, 255));
      bgra[3] = 255;
    }
    return;
  }
  for (int x = 0; x < width; ++x, rgb48 += 3, bgra += 4) {
    double lin[3];
    // Dropping four bits turns a 16-bit sample into an index 0..4095, within the table for any
    // input.
    MapPixel(toLinear_[rgb48[0] >> 4], toLinear_[rgb48[1] >> 4], toLinear_[rgb48[2] >> 4], lin);
    int t = thresholds[x & 15];
    for (int i = 0; i < 3; ++i) {
      int v = (Encode(static_cast<float>(lin[i])) + t) >> 8;
      bgra[2 - i] = static_cast<uint8_t>(std::min(v, 255));
    }
    bgra[3] = 255;
  }
}

}  // namespace aplayer
