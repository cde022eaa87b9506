// Deinterlacing: libavfilter's bwdif at field rate (a 25-frame interlaced stream plays as 50
// pictures a second). Frames come out in the stream's own time base, with their times and
// durations, so the picture path treats them as decoded frames.
#pragma once
extern "C" {
#include <libavutil/rational.h>
}

struct AVFilterContext;
struct AVFilterGraph;
struct AVFrame;

namespace aplayer {

enum class DeinterlaceMode { kAuto, kOn, kOff };

class Deinterlacer {
 public:
  Deinterlacer() = default;
  ~Deinterlacer();
  Deinterlacer(const Deinterlacer&) = delete;
  Deinterlacer& operator=(const Deinterlacer&) = delete;

  // Whether this frame goes through: "auto" takes frames flagged interlaced and those of a
  // stream whose field order says so; "on" every frame; "off" none.
  static bool Wanted(DeinterlaceMode mode, const AVFrame* frame, bool streamInterlaced);
  // Hands a frame in (a reference is taken); false when no filter could be made for it.
  bool Push(const AVFrame* frame, AVRational timeBase, DeinterlaceMode mode);
  // The end of the stream: the frames held back come out.
  void Drain();
  // The next picture out, false when none is ready.
  bool Pull(AVFrame* out);
  void Reset();  // after a seek: nothing held
  bool Active() const { return graph_ != nullptr; }

 private:
  bool Build(const AVFrame* frame, AVRational timeBase, DeinterlaceMode mode);
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* src_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  int width_ = 0, height_ = 0, format_ = -1;
  DeinterlaceMode mode_ = DeinterlaceMode::kAuto;
  AVRational timeBase_{0, 1}, outBase_{0, 1};
};

}  // namespace aplayer
