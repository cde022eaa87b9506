// The picture path: decode, convert to BGRA at the size the window shows, hand over at each
// frame's time. After an open or a seek the first frame at the target is shown at once (a
// paused seek shows its picture) and opens the gate with the sound; later frames wait for
// the clock, and a frame whose time has passed is dropped before it costs a conversion.
#include "aplayer/demux/playback.h"
#include "aplayer/video/hw_decode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <mmsystem.h>

#include <algorithm>
#include <cmath>

namespace aplayer {
namespace {

// The matrix the picture was made with; untagged pictures are taken as the encoders that leave
// the tag out make them: HD (720 lines and more) as BT.709, SD as BT.601.
int ColorMatrix(AVColorSpace space, int height) {
  switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_UNSPECIFIED:
    case AVCOL_SPC_RESERVED: return height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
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
  switch (ColorMatrix(frame->colorspace, frame->height)) {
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

// Short sleeps keep their length only with a 1 ms timer period (Windows 10 2004 and later
// round them to the 15.6 ms tick otherwise: judder at 50/60 fps). Held while the clock runs.
void Playback::KeepTimerFine(bool on) {
  if (on == timerFine_) return;
  timerFine_ = on;
  if (on)
    timeBeginPeriod(1);
  else
    timeEndPeriod(1);
}

int FrameSwsMatrix(const AVFrame* frame) { return ColorMatrix(frame->colorspace, frame->height); }

// Waits until the clock reaches ms. False when the wait was given up (a seek or the end).
// While paused, a frame step lets one frame through and moves the clock to it.
bool Playback::WaitUntilDue(long long ms, int serial) {
  for (;;) {
    if (!Current(serial)) return false;
    if (!clock_.Running()) {
      int steps = stepRequests_;
      if (steps > 0 && stepRequests_.compare_exchange_strong(steps, steps - 1)) {
        clock_.SetTime(static_cast<double>(ms));
        return true;
      }
      Sleep(5);
      continue;
    }
    double ahead = (static_cast<double>(ms) - clock_.Time()) / clock_.Rate();  // in wall time
    if (ahead <= 1) return true;
    Sleep(static_cast<DWORD>(std::min(ahead, 10.0)));
  }
}

void Playback::ApplyDropLevel(FrameDropPolicy::Level level) {
  if (!videoDecoder_) return;  // a picture track switched to that did not open
  videoDecoder_->SetSkip(level >= FrameDropPolicy::kSkipLoopFilter ? AVDISCARD_ALL : AVDISCARD_DEFAULT,
                         level >= FrameDropPolicy::kSkipNonRef ? AVDISCARD_NONREF : AVDISCARD_DEFAULT);
}

void Playback::SetPicture(const PictureSettings& settings) {
  std::lock_guard<std::mutex> g(pictureLock_);
  picture_ = settings;
}

PictureSettings Playback::Picture() const {
  std::lock_guard<std::mutex> g(pictureLock_);
  return picture_;
}

PictureLook Playback::ShownLook() const {
  std::lock_guard<std::mutex> g(pictureLock_);
  return shownLook_;
}

void Playback::PresentFrame(AVFrame* frame, long long ms) {
  int w = frame->width, h = frame->height;
  if (w <= 0 || h <= 0) return;
  // The container's pixel aspect wins; else the picture's own, which may change midway.
  const StreamInfo& si = streams_[videoIndex_];
  AVRational sar = si.sarNum > 0 && si.sarDen > 0 ? AVRational{si.sarNum, si.sarDen} : frame->sample_aspect_ratio;
  double aspect = static_cast<double>(w) / h * (sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0);
  PictureLook look;
  {
    std::lock_guard<std::mutex> g(pictureLock_);
    look.orientation = TurnedBy(si.orientation, picture_.rotation);
    look.brightness = picture_.brightness;
    look.contrast = picture_.contrast;
    look.saturation = picture_.saturation;
    look.gamma = picture_.gamma;
    shownLook_ = look;
  }
  // Sizes and aspect as shown: a portrait phone clip is taller than wide.
  if (look.orientation.Swaps()) {
    std::swap(w, h);
    aspect = 1 / aspect;
  }
  width_ = w;
  height_ = h;
  frameTimeMs_ = ms;
  KeepShown(frame);
  YuvPicture yuv;
  if (!NeedsCpuPicture(frame, look) && DescribeYuv(frame, &yuv) && sink_->PresentYuv(yuv, aspect, ms)) return;
  int tw = 0, th = 0;
  sink_->TargetSize(w, h, aspect, &tw, &th);
  if (tw <= 0 || th <= 0) return;  // no room to show it (a minimised window): nothing converted
  // One buffer swapped back and forth with the sink's: no allocation per frame.
  if (!converter_.Convert(frame, tw, th, look, &pixels_)) return;
  sink_->Present(pixels_, tw, th, ms);
}

void Playback::VideoThread() {
  AVFrame* frame = av_frame_alloc();
  AVFrame* passed = av_frame_alloc();  // the last picture before a seek's target
  long long passedMs = -1;
  int serial = -1;
  int decoding = videoIndex_;  // the stream videoDecoder_ decodes; a track switch changes it
  bool first = true;        // the first frame of this serial is still to come
  long long lastMs = -1;    // time of the last frame shown
  long long decodedMs = -1; // time of the last frame out of the decoder
  FrameDropPolicy::Level level = FrameDropPolicy::kFull;
  PacketQueue::Item item;
  while (!quit_ && frame && passed) {
    if (!videoQueue_.Get(&item, std::chrono::milliseconds(20))) continue;
    if (item.serial != videoQueue_.Serial()) {  // from before a seek
      if (item.packet) av_packet_free(&item.packet);
      continue;
    }
    if (item.serial != serial) {
      if (videoDecoder_) videoDecoder_->Flush();
      serial = item.serial;
      first = true;
      deinterlacer_.Reset();
      av_frame_unref(passed);
      lastMs = decodedMs = -1;
      drop_.Reset(MediaClock::Now());
    }
    if (drop_.level() != level) {
      level = drop_.level();
      ApplyDropLevel(level);
    }
    if (item.packet && item.packet->stream_index != decoding) {
      // Another picture track from here on.
      decoding = item.packet->stream_index;
      std::unique_ptr<VideoDecoder> next(new VideoDecoder);
      const StreamInfo* si = decoding >= 0 && decoding < static_cast<int>(streams_.size()) ? &streams_[decoding] : nullptr;
      if (!si || !si->par || !next->Open(si->par, AVRational{si->tbNum, si->tbDen}, allowHardware_)) next.reset();
      {
        std::lock_guard<std::mutex> g(decoderLock_);
        videoDecoder_ = std::move(next);
      }
      if (videoDecoder_) ApplyDropLevel(level);
      decodedMs = -1;
    }
    if (!videoDecoder_) {
      if (item.packet) av_packet_free(&item.packet);
      continue;
    }
    bool end = item.packet == nullptr;
    int sent = videoDecoder_->Send(item.packet);  // null drains
    if (item.packet) av_packet_free(&item.packet);
    if (sent < 0 && sent != AVERROR(EAGAIN) && !end) continue;  // a damaged packet
    long long target = targetMs_;
    // One picture: shown at its time, dropped when late, skipped before a seek's target.
    auto handle = [&](AVFrame* f) {
      long long ms = ToMs(f->best_effort_timestamp, decoding);
      if (ms < 0) ms = lastMs >= 0 ? lastMs + static_cast<long long>(frameMs_) : target;
      double duration = f->pkt_duration > 0 ? f->pkt_duration * 1000.0 * streams_[decoding].timeBase : frameMs_;
      double now = MediaClock::Now();
      // Frames the decoder skipped leave a gap between two that came out.
      if (decodedMs >= 0 && ms > decodedMs && drop_.DecoderSkips(now)) {
        long long missing = std::lround((ms - decodedMs) / frameMs_) - 1;
        if (missing > 0) dropped_ += static_cast<long>(missing);
      }
      decodedMs = ms;
      if (first) {
        // Decoding forward to the asked time: frames that end before it are skipped, the last
        // of them kept in case the picture ends before the target.
        if (ms + duration <= target + 0.5) {
          av_frame_unref(passed);
          if (av_frame_ref(passed, f) >= 0) passedMs = ms;
          return;
        }
        PresentFrame(f, ms);
        drop_.Shown(MediaClock::Now());
        first = false;
        lastMs = ms;
        {
          // A step back lands on the frame before the one that was on screen: the clock
          // (the position) takes that frame's own time.
          std::lock_guard<std::mutex> g(gateLock_);
          if (landOnFrameSerial_ == serial) clock_.SetTime(static_cast<double>(ms));
        }
        Ready(serial, true);
      } else {
        double late = clock_.Running() ? clock_.Time() - (ms + duration) : -1;
        double ahead = clock_.Running() ? ms - clock_.Time() : 0;
        if (!drop_.Decide(late, ahead, now)) {
          ++dropped_;
        } else if (late > 0 || WaitUntilDue(ms, serial)) {
          PresentFrame(f, ms);  // late ones only when the picture has been still too long
          drop_.Shown(MediaClock::Now());
          lastMs = ms;
        }
      }
    };
    auto drainDeinterlacer = [&] {
      while (Current(serial) && deinterlacer_.Pull(frame)) {
        handle(frame);
        av_frame_unref(frame);
      }
    };
    while (Current(serial) && videoDecoder_->Receive(frame) >= 0) {
      DeinterlaceMode mode = Picture().deinterlace;
      const AVRational tb{streams_[decoding].tbNum, streams_[decoding].tbDen};
      if (Deinterlacer::Wanted(mode, frame, streams_[decoding].interlaced) && deinterlacer_.Push(frame, tb, mode)) {
        av_frame_unref(frame);
        drainDeinterlacer();
        continue;
      }
      if (deinterlacer_.Active()) deinterlacer_.Reset();  // progressive from here on
      handle(frame);
      av_frame_unref(frame);
    }
    if (end && deinterlacer_.Active()) {
      deinterlacer_.Drain();
      drainDeinterlacer();
    }
    if (end && Current(serial)) {
      // Sought past the picture's end (sound running on): its last picture stays on screen.
      if (first && passed->buf[0]) {
        PresentFrame(passed, passedMs);
        lastMs = passedMs;
      }
      av_frame_unref(passed);
      if (first) Ready(serial, true);  // nothing at or after the target: show what is there
      first = false;
      // The last picture stays its own interval before the end is reported.
      if (lastMs < 0 || WaitUntilDue(lastMs + static_cast<long long>(frameMs_), serial)) StreamEnded(serial, true);
    }
  }
  av_frame_free(&passed);
  av_frame_free(&frame);
}

}  // namespace aplayer
