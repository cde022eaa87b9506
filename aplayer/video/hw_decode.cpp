#include "aplayer/video/hw_decode.h"
#include "aplayer/video/frame_drop.h"

#include <windows.h>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace aplayer {
namespace {

// What is kept for a replay: a key frame's run of a few seconds at most.
constexpr size_t kMaxKeptPackets = 600;
constexpr long long kMaxKeptBytes = 64ll << 20;

struct HwChoice {
  AVHWDeviceType type;
  const char* name;
};
// D3D11VA first; DXVA2 (Direct3D 9) where Direct3D 11 offers no video decoding (Windows 7 era
// drivers).
const HwChoice kChoices[] = {{AV_HWDEVICE_TYPE_D3D11VA, "d3d11va"}, {AV_HWDEVICE_TYPE_DXVA2, "dxva2"}};

// Devices are made once per process and shared by every open (making one costs tens of ms, and
// under wine a Direct3D 9 device for DXVA2 costs more); a device that failed, or a codec whose
// hwaccel would not start on it, is not tried again.
std::mutex g_devicesLock;
AVBufferRef* g_devices[2] = {};
bool g_deviceFailed[2] = {};
std::set<std::pair<int, int>> g_refused;  // (choice, codec id)

AVBufferRef* SharedDevice(int choice, int codec) {
  std::lock_guard<std::mutex> g(g_devicesLock);
  if (g_deviceFailed[choice] || g_refused.count({choice, codec})) return nullptr;
  if (!g_devices[choice] && av_hwdevice_ctx_create(&g_devices[choice], kChoices[choice].type, nullptr, nullptr, 0) < 0) {
    g_devices[choice] = nullptr;
    g_deviceFailed[choice] = true;
    return nullptr;
  }
  return av_buffer_ref(g_devices[choice]);
}

// The device broke (or will not decode this codec): the next open makes a new one (or skips it).
void Forget(int choice, int codec, bool refused) {
  std::lock_guard<std::mutex> g(g_devicesLock);
  if (refused)
    g_refused.insert({choice, codec});
  else
    av_buffer_unref(&g_devices[choice]);
}

AVPixelFormat HwFormatFor(const AVCodec* codec, AVHWDeviceType type) {
  for (int i = 0;; ++i) {
    const AVCodecHWConfig* c = avcodec_get_hw_config(codec, i);
    if (!c) return AV_PIX_FMT_NONE;
    if ((c->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) && c->device_type == type) return c->pix_fmt;
  }
}

// A real hardware failure, not a damaged packet or the decoder's ordinary "more input" / "the
// end" answers.
bool IsFailure(int r) { return r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF && r != AVERROR_INVALIDDATA; }

}  // namespace

VideoDecoder::~VideoDecoder() {
  Flush();
  avcodec_free_context(&ctx_);
  av_buffer_unref(&hwDevice_);
  av_frame_free(&raw_);
  avcodec_parameters_free(&par_);
}

// Picks the GPU's format when the decoder offers it (its hwaccel started); else, and when
// FFmpeg asks again after the hwaccel failed to start, the first format in memory.
AVPixelFormat VideoDecoder::PickFormat(AVCodecContext* ctx, const AVPixelFormat* formats) {
  auto* self = static_cast<VideoDecoder*>(ctx->opaque);
  for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f)
    if (*f == self->hwFormat_) return *f;
  for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*f);
    if (d && !(d->flags & AV_PIX_FMT_FLAG_HWACCEL)) return *f;
  }
  return AV_PIX_FMT_NONE;
}

AVCodecContext* VideoDecoder::MakeContext(bool software) {
  const AVCodec* codec = avcodec_find_decoder(par_->codec_id);
  if (!codec) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  bool ok = avcodec_parameters_to_context(ctx, par_) >= 0;
  ctx->pkt_timebase = timeBase_;
  ctx->thread_count = DecoderThreads(par_->width, par_->height, static_cast<int>(std::thread::hardware_concurrency()));
  ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  ctx->skip_loop_filter = static_cast<AVDiscard>(skipLoopFilter_);
  ctx->skip_frame = static_cast<AVDiscard>(skipFrames_);
  if (!software && hwDevice_) {
    ctx->hw_device_ctx = av_buffer_ref(hwDevice_);
    ctx->opaque = this;
    ctx->get_format = &VideoDecoder::PickFormat;
    ok = ok && ctx->hw_device_ctx;
  }
  if (!ok || avcodec_open2(ctx, codec, nullptr) < 0) avcodec_free_context(&ctx);
  return ctx;
}

bool VideoDecoder::Open(const AVCodecParameters* par, AVRational timeBase, bool allowHardware) {
  par_ = avcodec_parameters_alloc();
  if (!par_ || avcodec_parameters_copy(par_, par) < 0) return false;
  timeBase_ = timeBase;
  raw_ = av_frame_alloc();
  if (!raw_) return false;
  char text[32];
  DWORD n = GetEnvironmentVariableA("QV_TEST_HWDEC_FAIL_AFTER", text, sizeof(text));
  if (n > 0 && n < sizeof(text)) injectAfter_ = atoi(text);
  const AVCodec* codec = avcodec_find_decoder(par_->codec_id);
  if (!codec) return false;
  if (allowHardware) {
    for (int i = 0; i < 2; ++i) {
      AVPixelFormat format = HwFormatFor(codec, kChoices[i].type);
      if (format == AV_PIX_FMT_NONE) continue;
      hwDevice_ = SharedDevice(i, codec->id);
      if (!hwDevice_) continue;
      hwChoice_ = i;
      hwFormat_ = format;
      ctx_ = MakeContext(false);
      if (ctx_) return true;
      av_buffer_unref(&hwDevice_);
    }
  }
  hwFormat_ = -1;
  ctx_ = MakeContext(true);
  return ctx_ != nullptr;
}

void VideoDecoder::SetSkip(int loopFilter, int frames) {
  skipLoopFilter_ = loopFilter;
  skipFrames_ = frames;
  if (ctx_) {
    ctx_->skip_loop_filter = static_cast<AVDiscard>(loopFilter);
    ctx_->skip_frame = static_cast<AVDiscard>(frames);
  }
}

void VideoDecoder::DropKept() {
  for (AVPacket*& p : kept_) av_packet_free(&p);
  kept_.clear();
  keptBytes_ = 0;
}

void VideoDecoder::Keep(const AVPacket* packet) {
  if (packet->flags & AV_PKT_FLAG_KEY) {
    DropKept();
    keptOverflow_ = false;
    outSinceKey_ = 0;
  }
  if (keptOverflow_) return;
  AVPacket* copy = av_packet_clone(packet);
  if (!copy || kept_.size() >= kMaxKeptPackets || keptBytes_ + packet->size > kMaxKeptBytes) {
    av_packet_free(&copy);
    DropKept();
    keptOverflow_ = true;
    return;
  }
  kept_.push_back(copy);
  keptBytes_ += packet->size;
}

void VideoDecoder::Flush() {
  if (ctx_) avcodec_flush_buffers(ctx_);
  DropKept();
  keptOverflow_ = false;
  for (AVFrame*& f : pending_) av_frame_free(&f);
  pending_.clear();
  lastOut_ = AV_NOPTS_VALUE;
  outSinceKey_ = skipAfterReplay_ = 0;
  replaying_ = draining_ = false;
}

int VideoDecoder::Send(const AVPacket* packet) {
  if (!packet) draining_ = true;
  if (Guarded() && packet) Keep(packet);
  int r = avcodec_send_packet(ctx_, packet);
  if (hwDevice_ && IsFailure(r) && FallBack()) return 0;  // the replay sent it
  return r;
}

bool VideoDecoder::Fresh(const AVFrame* frame) {
  if (!replaying_) return true;
  long long ts = frame->best_effort_timestamp;
  bool fresh;
  if (lastOut_ != AV_NOPTS_VALUE && ts != AV_NOPTS_VALUE) {
    fresh = ts > lastOut_;
  } else {
    fresh = skipAfterReplay_ <= 0;
    if (!fresh) --skipAfterReplay_;
  }
  if (fresh) replaying_ = false;
  return fresh;
}

bool VideoDecoder::FallBack() {
  if (hwDevice_) Forget(hwChoice_, par_->codec_id, false);
  av_buffer_unref(&hwDevice_);  // no GPU for the rest of this media
  hwFormat_ = -1;
  AVCodecContext* soft = MakeContext(true);
  if (!soft) return false;
  avcodec_free_context(&ctx_);
  ctx_ = soft;
  name_ = "software";
  replaying_ = true;
  skipAfterReplay_ = outSinceKey_;
  AVFrame* out = av_frame_alloc();
  for (AVPacket* p : kept_) {
    for (;;) {
      int r = avcodec_send_packet(ctx_, p);
      if (r != AVERROR(EAGAIN) || !out) break;
      r = avcodec_receive_frame(ctx_, out);
      if (r == 0 && Fresh(out)) {
        pending_.push_back(out);
        out = av_frame_alloc();
      } else if (r == 0) {
        av_frame_unref(out);
      } else if (r != AVERROR(EAGAIN)) {
        break;
      }
    }
  }
  av_frame_free(&out);
  if (draining_) avcodec_send_packet(ctx_, nullptr);
  return true;
}

int VideoDecoder::Deliver(AVFrame* frame) {
  framesOut_++;
  outSinceKey_++;
  if (frame->best_effort_timestamp != AV_NOPTS_VALUE) lastOut_ = frame->best_effort_timestamp;
  return 0;
}

int VideoDecoder::Receive(AVFrame* frame) {
  for (;;) {
    if (!pending_.empty()) {
      av_frame_move_ref(frame, pending_.front());
      av_frame_free(&pending_.front());
      pending_.pop_front();
      return Deliver(frame);
    }
    if (injectAfter_ >= 0 && framesOut_ >= injectAfter_) {
      injectAfter_ = -1;
      char text[32];
      snprintf(text, sizeof(text), "%lld", lastOut_);
      SetEnvironmentVariableA("QV_TEST_HWDEC_FAILED", text);
      if (!FallBack()) return AVERROR_EXTERNAL;
      continue;
    }
    int r = avcodec_receive_frame(ctx_, raw_);
    if (r < 0) {
      if (hwDevice_ && IsFailure(r) && FallBack()) continue;
      return r;
    }
    if (!Fresh(raw_)) {
      av_frame_unref(raw_);
      continue;
    }
    if (raw_->hw_frames_ctx) {
      // In GPU memory: copied back for the conversion.
      int t = av_hwframe_transfer_data(frame, raw_, 0);
      if (t >= 0) t = av_frame_copy_props(frame, raw_);
      const char* name = raw_->format == AV_PIX_FMT_D3D11 ? "d3d11va" : "dxva2";
      av_frame_unref(raw_);
      if (t < 0) {
        av_frame_unref(frame);
        if (FallBack()) continue;
        return t;
      }
      name_ = name;
    } else {
      if (hwDevice_) {
        // The hwaccel did not start (a profile the GPU lacks): software, as FFmpeg chose.
        Forget(hwChoice_, par_->codec_id, true);
        av_buffer_unref(&hwDevice_);
        DropKept();
      }
      av_frame_move_ref(frame, raw_);
      name_ = "software";
    }
    return Deliver(frame);
  }
}

}  // namespace aplayer
