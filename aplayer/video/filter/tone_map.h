// HDR to SDR on the CPU: PQ (SMPTE ST 2084) and HLG (ARIB STD-B67) pictures with BT.2020
// primaries shown on an SDR display. The HDR reference white (203 nits) is the display's peak
// region: highlights above it are compressed by the BT.2390 EETF in the PQ domain, down from
// the content's peak (MaxCLL, else the mastering display's, else 1000 nits). The gain is taken
// from the largest of R, G, B, so hue stays; BT.2020 colours outside BT.709 are pulled towards
// their own luminance, not clipped per channel. The 8-bit output is dithered (ordered 16x16),
// so 10-bit gradients do not band. Portable: no FFmpeg, no <windows.h>.
#pragma once
#include <cstdint>
#include <vector>

namespace aplayer {

enum class HdrTransfer { kNone, kPq, kHlg };

// ST 2084: signal 0..1 <-> nits 0..10000.
double PqToNits(double signal);
double NitsToPq(double nits);
// ARIB STD-B67 inverse OETF: signal 0..1 -> scene light 0..1.
double HlgToScene(double signal);
// BT.2390 EETF on PQ signals: the source range [0, srcPeak] onto [0, dstPeak] (PQ values of the
// peaks); identity below the knee, a Hermite spline up to dstPeak above it.
double Bt2390Eetf(double pq, double srcPeakPq, double dstPeakPq);

struct ToneMapParams {
  HdrTransfer transfer = HdrTransfer::kNone;
  double contentPeakNits = 0;    // MaxCLL; 0: unknown
  double masteringPeakNits = 0;  // the mastering display's maximum; 0: unknown
};

class ToneMapper {
 public:
  static constexpr double kReferenceWhiteNits = 203;
  // The peak the curve starts from for these parameters.
  static double SourcePeakNits(const ToneMapParams& p);

  // Builds the tables for p (cheap when p is what they were made for).
  void Configure(const ToneMapParams& p);
  const ToneMapParams& Params() const { return params_; }

  // One row: non-linear R'G'B' 16-bit (as swscale writes RGB48, native order) -> BGRA.
  // `y` places the row in the dither pattern. With HdrTransfer::kNone only the dither
  // (an SDR picture of more than 8 bits).
  void MapRow(const uint16_t* rgb48, uint8_t* bgra, int width, int y) const;
  // Linear display light relative to SDR white (0..1) for one pixel, before quantisation.
  void MapPixel(double r, double g, double b, double out[3]) const;

 private:
  ToneMapParams params_{};
  bool configured_ = false;
  std::vector<float> toLinear_;  // signal (12-bit index) -> display light, nits / reference white
  std::vector<float> gain_;      // by max channel (fourth root domain) -> tone gain
  std::vector<uint16_t> encode_; // linear 0..1 (sqrt domain, 12-bit) -> gamma-coded 8.8
  double srcPeakRel_ = 1;        // source peak over reference white
  float Gain(float m) const;
  uint16_t Encode(float v) const;
};

}  // namespace aplayer
