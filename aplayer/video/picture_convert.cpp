/*
 * Scales a decoded frame with swscale to its size before turning, applies gamma through a table
 * and turns the picture last. Frames of 8 bits without an HDR transfer go straight to BGRA; HDR
 * and deeper ones pass through 16-bit RGB, which the tone mapper reduces row by row. The scaler,
 * buffers, HDR metadata and gamma table stay in the converter between calls, so one converter must
 * not run two conversions at once.
 */
#include "aplayer/video/picture_convert.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

#include "aplayer/demux/playback.h"

namespace aplayer {

namespace {
// An unknown pixel format counts as 8 bits.
int Depth(const AVFrame* f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  return d ? d->comp[0].depth : 8;
}
// swscale's adjustments: brightness shifts by up to the whole range, contrast and saturation
// scale by 0 .. 2 (16.16).
int SwsBrightness(int b) { return b * 65536 / 100; }
int SwsFactor(int v) { return (v + 100) * 65536 / 100; }
}  // namespace

HdrTransfer FrameTransfer(const AVFrame* f) {
  if (f->color_trc == AVCOL_TRC_SMPTE2084) return HdrTransfer::kPq;
  if (f->color_trc == AVCOL_TRC_ARIB_STD_B67) return HdrTransfer::kHlg;
  return HdrTransfer::kNone;
}

bool NeedsCpuPicture(const AVFrame* f, const PictureLook& look) {
  return !look.Plain() || FrameTransfer(f) != HdrTransfer::kNone;
}

PictureConverter::~PictureConverter() { sws_freeContext(sws_); }

bool PictureConverter::Convert(const AVFrame* f, int shownW, int shownH, const PictureLook& look,
                               std::vector<uint8_t>* bgra) {
  // The scaler works on the unturned picture: 1080 x 1920 shown after a quarter turn is scaled to
  // 1920 x 1080 first.
  const bool swaps = look.orientation.Swaps();
  const int tw = swaps ? shownH : shownW, th = swaps ? shownW : shownH;  // before turning
  if (tw <= 0 || th <= 0 || f->width <= 0 || f->height <= 0) return false;
  const HdrTransfer transfer = FrameTransfer(f);
  const bool deep = transfer != HdrTransfer::kNone || Depth(f) > 8;
  // Bicubic when enlarging (sharper; 1.4x bilinear's cost here, where full-width chroma
  // interpolation would cost 7x), bilinear when shrinking (as good there, and cheaper).
  int flags = (tw > f->width || th > f->height) ? SWS_BICUBIC : SWS_BILINEAR;
  // Reuses the context while size, formats and flags stay the same, otherwise frees it and makes
  // another. The colour details are therefore set after it on each call.
  sws_ = sws_getCachedContext(sws_, f->width, f->height, static_cast<AVPixelFormat>(f->format), tw, th,
                              deep ? AV_PIX_FMT_RGB48 : AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
  if (!sws_) return false;
  sws_setColorspaceDetails(sws_, sws_getCoefficients(FrameSwsMatrix(f)), f->color_range == AVCOL_RANGE_JPEG ? 1 : 0,
                           sws_getCoefficients(SWS_CS_DEFAULT), 1, SwsBrightness(look.brightness),
                           SwsFactor(look.contrast), SwsFactor(look.saturation));
  // Without a turn the caller's buffer is filled directly; a turn needs a separate source, so the
  // picture goes to plain_ first.
  std::vector<uint8_t>& out = look.orientation.Identity() ? *bgra : plain_;
  out.resize(static_cast<size_t>(tw) * th * 4);
  if (deep) {
    if (transfer != HdrTransfer::kNone) {
      ToneMapParams p;
      p.transfer = transfer;
      // Overwritten only when the frame carries the metadata, so later frames without it keep the
      // last values seen.
      if (const AVFrameSideData* sd = av_frame_get_side_data(f, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL)) {
        hdr_.contentPeakNits = reinterpret_cast<const AVContentLightMetadata*>(sd->data)->MaxCLL;
      }
      if (const AVFrameSideData* sd = av_frame_get_side_data(f, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
        const auto* m = reinterpret_cast<const AVMasteringDisplayMetadata*>(sd->data);
        if (m->has_luminance) hdr_.masteringPeakNits = av_q2d(m->max_luminance);
      }
      p.contentPeakNits = hdr_.contentPeakNits;
      p.masteringPeakNits = hdr_.masteringPeakNits;
      tone_.Configure(p);
    } else {
      tone_.Configure(ToneMapParams{});
    }
    rgb48_.resize(static_cast<size_t>(tw) * th * 3);
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(rgb48_.data()), nullptr, nullptr, nullptr};
    // Three 16-bit samples a pixel make 6 bytes.
    int stride[4] = {tw * 6, 0, 0, 0};
    sws_scale(sws_, f->data, f->linesize, 0, f->height, dst, stride);
    for (int y = 0; y < th; ++y) tone_.MapRow(&rgb48_[static_cast<size_t>(y) * tw * 3], &out[static_cast<size_t>(y) * tw * 4], tw, y);
  } else {
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    int stride[4] = {tw * 4, 0, 0, 0};
    // The source's own line sizes: decoders pad rows (an 854-wide picture has wider lines).
    sws_scale(sws_, f->data, f->linesize, 0, f->height, dst, stride);
  }
  if (look.gamma) {
    // Gamma 0 skips this block, so the initial gammaFor_ of 0 never passes for a table already
    // built.
    if (gammaFor_ != look.gamma) {
      // -100 .. 100 as a power of 1/8 .. 8 on the shown values.
      double g = std::exp(std::log(8.0) * look.gamma / 100.0);
      // At gamma 100, g is 8 and the exponent 1/8: value 128 becomes 234, while 0 and 255 stay
      // put.
      for (int i = 0; i < 256; ++i) gammaLut_[i] = static_cast<uint8_t>(std::lround(255 * std::pow(i / 255.0, 1 / g)));
      gammaFor_ = look.gamma;
    }
    // The fourth byte, alpha, is left as it is.
    for (size_t i = 0; i < out.size(); i += 4) {
      out[i] = gammaLut_[out[i]];
      out[i + 1] = gammaLut_[out[i + 1]];
      out[i + 2] = gammaLut_[out[i + 2]];
    }
  }
  if (!look.orientation.Identity()) {
    int w = 0, h = 0;
    Orient(reinterpret_cast<const uint32_t*>(plain_.data()), tw, th, look.orientation, &turned_, &w, &h);
    bgra->resize(static_cast<size_t>(w) * h * 4);
    std::memcpy(bgra->data(), turned_.data(), bgra->size());
  }
  return true;
}

}  // namespace aplayer
