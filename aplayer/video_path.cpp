// The picture path: decode, convert to BGRA at the size the window shows, hand over at each
// frame's time. After an open or a seek the first frame at the target is shown at once (a
// paused seek shows its picture) and opens the gate with the sound; later frames wait for
// the clock, and a frame whose time has passed is dropped before it costs a conversion.
#include "aplayer/playback.h"
#include "aplayer/hw_decode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

namespace aplayer {
namespace {

// The matrix the picture was made with; untagged pictures are taken as BT.601, as the
// encoders that leave the tag out make them.
int ColorMatrix(AVColorSpace space) {
  switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    default: return SWS_CS_ITU601;
  }
}

// The picture in the layouts the Direct3D 11 presenter takes, with its matrix and range.
bool DescribeYuv(const AVFrame* frame, YuvPicture* out) {
  switch (frame->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P: out->layout = YuvPicture::kPlanar8; out->bits = 8; break;
    case AV_PIX_FMT_YUV420P10LE: out->layout = YuvPicture::kPlanar16; out->bits = 10; break;
    case AV_PIX_FMT_NV12: out->layout = YuvPicture::kNV12; out->bits = 8; break;
    case AV_PIX_FMT_P010LE: out->layout = YuvPicture::kP010; out->bits = 10; break;
    default: return false;
  }
  out->width = frame->width;
  out->height = frame->height;
  for (int i = 0; i < 3; ++i) {
    out->planes[i] = frame->data[i];
    out->strides[i] = frame->linesize[i];
  }
  switch (ColorMatrix(frame->colorspace)) {
    case SWS_CS_ITU709: out->kr = 0.2126; out->kb = 0.0722; break;
    case SWS_CS_BT2020: out->kr = 0.2627; out->kb = 0.0593; break;
    case SWS_CS_FCC: out->kr = 0.30; out->kb = 0.11; break;
    case SWS_CS_SMPTE240M: out->kr = 0.212; out->kb = 0.087; break;
    default: out->kr = 0.299; out->kb = 0.114; break;
  }
  out->fullRange = frame->color_range == AVCOL_RANGE_JPEG || frame->format == AV_PIX_FMT_YUVJ420P;
  return true;
}

}  // namespace

int FrameSwsMatrix(const AVFrame* frame) { return ColorMatrix(frame->colorspace); }

// Waits until the clock reaches ms. False when the wait was given up (a seek or the end).
bool Playback::WaitUntilDue(long long ms, int serial) {
  for (;;) {
    if (!Current(serial)) return false;
    if (!clock_.Running()) {
      Sleep(5);
      continue;
    }
    double ahead = static_cast<double>(ms) - clock_.Time();
    if (ahead <= 1) return true;
    Sleep(static_cast<DWORD>(std::min(ahead, 10.0)));
  }
}

void Playback::ApplyDropLevel(FrameDropPolicy::Level level) {
  videoDecoder_->SetSkip(level >= FrameDropPolicy::kSkipLoopFilter ? AVDISCARD_ALL : AVDISCARD_DEFAULT,
                         level >= FrameDropPolicy::kSkipNonRef ? AVDISCARD_NONREF : AVDISCARD_DEFAULT);
}

void Playback::PresentFrame(AVFrame* frame, long long ms) {
  int w = frame->width, h = frame->height;
  if (w <= 0 || h <= 0) return;
  KeepShown(frame);
  int tw = 0, th = 0;
  double aspect = info_.aspect > 0 ? info_.aspect : static_cast<double>(w) / h;
  YuvPicture yuv;
  if (DescribeYuv(frame, &yuv) && sink_->PresentYuv(yuv, aspect, ms)) {
    frameTimeMs_ = ms;
    return;
  }
  sink_->TargetSize(w, h, aspect, &tw, &th);
  if (tw <= 0 || th <= 0) {
    tw = w;
    th = h;
  }
  sws_ = sws_getCachedContext(sws_, w, h, static_cast<AVPixelFormat>(frame->format), tw, th, AV_PIX_FMT_BGRA,
                              SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws_) return;
  const int* matrix = sws_getCoefficients(ColorMatrix(frame->colorspace));
  int fullRange = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
  sws_setColorspaceDetails(sws_, matrix, fullRange, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  std::vector<uint8_t> pixels(static_cast<size_t>(tw) * th * 4);
  uint8_t* dst[4] = {pixels.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {tw * 4, 0, 0, 0};
  // The source's own line sizes: decoders pad rows (an 854-wide picture has wider lines).
  sws_scale(sws_, frame->data, frame->linesize, 0, h, dst, dstStride);
  frameTimeMs_ = ms;
  sink_->Present(pixels, tw, th, ms);
}

void Playback::VideoThread() {
  AVFrame* frame = av_frame_alloc();
  int serial = -1;
  bool first = true;        // the first frame of this serial is still to come
  long long lastMs = -1;    // time of the last frame shown
  long long decodedMs = -1; // time of the last frame out of the decoder
  FrameDropPolicy::Level level = FrameDropPolicy::kFull;
  PacketQueue::Item item;
  while (!quit_ && frame) {
    if (!videoQueue_.Get(&item, std::chrono::milliseconds(20))) continue;
    if (item.serial != videoQueue_.Serial()) {  // from before a seek
      if (item.packet) av_packet_free(&item.packet);
      continue;
    }
    if (item.serial != serial) {
      videoDecoder_->Flush();
      serial = item.serial;
      first = true;
      lastMs = decodedMs = -1;
      drop_.Reset(MediaClock::Now());
    }
    if (drop_.level() != level) {
      level = drop_.level();
      ApplyDropLevel(level);
    }
    bool end = item.packet == nullptr;
    int sent = videoDecoder_->Send(item.packet);  // null drains
    if (item.packet) av_packet_free(&item.packet);
    if (sent < 0 && sent != AVERROR(EAGAIN) && !end) continue;  // a damaged packet
    long long target = targetMs_;
    while (Current(serial) && videoDecoder_->Receive(frame) >= 0) {
      long long ms = ToMs(frame->best_effort_timestamp, videoIndex_);
      if (ms < 0) ms = lastMs >= 0 ? lastMs + static_cast<long long>(frameMs_) : target;
      double duration = frame->pkt_duration > 0
                            ? frame->pkt_duration * 1000.0 * av_q2d(format_->streams[videoIndex_]->time_base)
                            : frameMs_;
      double now = MediaClock::Now();
      // Frames the decoder skipped leave a gap between two that came out.
      if (decodedMs >= 0 && ms > decodedMs && drop_.DecoderSkips(now)) {
        long long missing = std::lround((ms - decodedMs) / frameMs_) - 1;
        if (missing > 0) dropped_ += static_cast<long>(missing);
      }
      decodedMs = ms;
      if (first) {
        // Decoding forward to the asked time: frames that end before it are skipped.
        if (ms + duration <= target + 0.5) {
          av_frame_unref(frame);
          continue;
        }
        PresentFrame(frame, ms);
        drop_.Shown(MediaClock::Now());
        first = false;
        lastMs = ms;
        Ready(serial, true);
      } else {
        double late = clock_.Running() ? clock_.Time() - (ms + duration) : -1;
        double ahead = clock_.Running() ? ms - clock_.Time() : 0;
        if (!drop_.Decide(late, ahead, now)) {
          ++dropped_;
        } else if (late > 0 || WaitUntilDue(ms, serial)) {
          PresentFrame(frame, ms);  // late ones only when the picture has been still too long
          drop_.Shown(MediaClock::Now());
          lastMs = ms;
        }
      }
      av_frame_unref(frame);
    }
    if (end && Current(serial)) {
      if (first) Ready(serial, true);  // nothing at or after the target: show what is there
      first = false;
      // The last picture stays its own interval before the end is reported.
      if (lastMs < 0 || WaitUntilDue(lastMs + static_cast<long long>(frameMs_), serial)) StreamEnded(serial, true);
    }
  }
  av_frame_free(&frame);
}

}  // namespace aplayer
