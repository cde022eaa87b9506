// The picture decoder: FFmpeg's, on the GPU through D3D11VA (DXVA2 where Direct3D 11 has no
// video decoding) when allowed and offered, else in software. Hardware frames are copied back
// to memory (NV12 / P010) for the rest of the path. Any hardware failure, at open or
// mid-stream, continues in software from the last key frame: the packets since it are kept
// while the GPU decodes, replayed into a software decoder, and the frames already handed out
// are not handed out again, so the picture goes on where it was.
//
// AV1 stays in software: dav1d has no hardware path, and FFmpeg's own av1 decoder (the one
// with hwaccels) is not built, so it can never take dav1d's place on a machine without one.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace aplayer {

class VideoDecoder {
 public:
  VideoDecoder() = default;
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // The decoder for a stream's parameters (copied: the demuxer may change the stream's own
  // while this decodes); with allowHardware, on the GPU when a device and the codec's hwaccel
  // are there. False when the codec has no decoder or it cannot open.
  bool Open(const AVCodecParameters* par, AVRational timeBase, bool allowHardware);
  // As avcodec_send_packet / avcodec_receive_frame; frames come out in memory whatever decodes.
  int Send(const AVPacket* packet);
  int Receive(AVFrame* frame);
  void Flush();
  // AVDiscard levels for the loop filter and for whole frames (the drop policy's).
  void SetSkip(int loopFilter, int frames);

  AVCodecContext* Context() const { return ctx_; }
  // "d3d11va", "dxva2" or "software": what decoded the last frame handed out.
  const char* Name() const { return name_; }  // any thread

  // Test hook (no GPU decodes under wine): with the environment variable
  // QV_TEST_HWDEC_FAIL_AFTER=n at Open, the decoder is guarded as if on the GPU and a hardware
  // failure is pretended after n frames; QV_TEST_HWDEC_FAILED then holds the time stamp (in the
  // stream's time base) of the last frame handed out before it.

 private:
  static enum AVPixelFormat PickFormat(AVCodecContext* ctx, const enum AVPixelFormat* formats);
  AVCodecContext* MakeContext(bool software);
  bool Guarded() const { return hwDevice_ != nullptr || injectAfter_ >= 0; }
  void Keep(const AVPacket* packet);
  void DropKept();
  bool FallBack();  // to software, replaying the kept packets; false when that fails
  bool Fresh(const AVFrame* frame);  // not handed out before a fallback
  int Deliver(AVFrame* frame);

  AVCodecParameters* par_ = nullptr;
  AVRational timeBase_{0, 1};
  AVCodecContext* ctx_ = nullptr;
  AVBufferRef* hwDevice_ = nullptr;  // set while the GPU may decode
  int hwChoice_ = 0;                 // D3D11VA or DXVA2 (an index of hw_decode.cpp's kChoices)
  int hwFormat_ = -1;                // the hardware AVPixelFormat picked by PickFormat
  AVFrame* raw_ = nullptr;           // as the decoder gives it (GPU memory or not)
  int injectAfter_ = -1;             // the test hook's frame count, -1 = off
  bool draining_ = false;
  std::atomic<const char*> name_{"software"};
  int skipLoopFilter_ = AVDISCARD_DEFAULT, skipFrames_ = AVDISCARD_DEFAULT;

  // The packets since the last key frame while the GPU decodes (bounded), and what was
  // handed out from that run, so a replay in software gives only what is new.
  std::deque<AVPacket*> kept_;
  long long keptBytes_ = 0;
  bool keptOverflow_ = false;  // too much since the key frame: the fallback waits for the next
  long long lastOut_ = AV_NOPTS_VALUE;
  long long outSinceKey_ = 0, skipAfterReplay_ = 0;
  bool replaying_ = false;
  long long framesOut_ = 0;
  std::deque<AVFrame*> pending_;  // fresh frames that came out while replaying
};

}  // namespace aplayer
