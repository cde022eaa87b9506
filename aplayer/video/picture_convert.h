// A decoded frame made into the BGRA picture that is shown: scaled (bicubic when enlarging,
// bilinear when shrinking), turned by the stream's matrix and the viewer's rotation,
// HDR tone-mapped, deeper-than-8-bit pictures dithered, and the viewer's adjustments applied.
// Used by the picture thread and by screenshots.
#pragma once
#include <cstdint>
#include <vector>

#include "aplayer/video/filter/orientation.h"
#include "aplayer/video/filter/tone_map.h"

struct AVFrame;
struct SwsContext;

namespace aplayer {

struct PictureLook {
  Orientation orientation;
  int brightness = 0, contrast = 0, saturation = 0, gamma = 0;  // -100 .. 100
  bool Plain() const { return orientation.Identity() && !brightness && !contrast && !saturation && !gamma; }
};

// PQ or HLG, from the frame's transfer.
HdrTransfer FrameTransfer(const AVFrame* frame);
// Whether the frame needs the CPU's conversion (no YUV shortcut to the GPU): turned, adjusted,
// HDR or deeper than 8 bits.
bool NeedsCpuPicture(const AVFrame* frame, const PictureLook& look);

class PictureConverter {
 public:
  PictureConverter() = default;
  ~PictureConverter();
  PictureConverter(const PictureConverter&) = delete;
  PictureConverter& operator=(const PictureConverter&) = delete;

  // frame -> BGRA (stride w * 4) of shownW x shownH, the size after turning.
  bool Convert(const AVFrame* frame, int shownW, int shownH, const PictureLook& look, std::vector<uint8_t>* bgra);

 private:
  SwsContext* sws_ = nullptr;
  ToneMapper tone_;
  ToneMapParams hdr_;  // the last metadata seen: it may come with key frames only
  std::vector<uint16_t> rgb48_;
  std::vector<uint8_t> plain_;
  std::vector<uint32_t> turned_;
  int gammaFor_ = 0;
  uint8_t gammaLut_[256] = {};
};

}  // namespace aplayer
