// How much decoding work the picture path gives up when it falls behind the clock. Late
// frames first cost the decoder its loop filter, then its non-reference frames; once frames
// come ahead of their time again, full decoding returns a step at a time. Whatever the level,
// a picture is shown at least every kMaxStillMs, so a slow machine shows a moving picture.
// Portable (no Windows, no FFmpeg): unit-tested natively.
#pragma once

namespace aplayer {

class FrameDropPolicy {
 public:
  enum Level { kFull = 0, kSkipLoopFilter = 1, kSkipNonRef = 2 };
  static constexpr double kMaxStillMs = 250;  // longest time a late picture path shows nothing
  static constexpr int kLateToStepUp = 2;     // late frames in a row before skipping more
  static constexpr int kAheadToStepDown = 12; // frames ahead of the clock in a row before less

  // After an open or a seek: full decoding.
  void Reset(double nowMs);
  // A decoded frame ends lateMs after the clock passed it (<= 0: still due); aheadMs is how long
  // until it is due (> 0: the path waits for the clock). True: show it; false: drop it.
  bool Decide(double lateMs, double aheadMs, double nowMs);
  // A picture went to the screen (the first after a seek, or one shown on time).
  void Shown(double nowMs) { lastShownMs_ = nowMs; }
  Level level() const { return level_; }
  // Whether frames missing between two decoded ones are the decoder's skips (counted as
  // dropped): while non-reference frames are skipped, and for a short while after, since frame
  // threads still hand out frames decoded at that level.
  bool DecoderSkips(double nowMs) const {
    return level_ >= kSkipNonRef || nowMs - nonRefOffMs_ < kSkipTailMs;
  }

 private:
  static constexpr double kSkipTailMs = 500;
  void Step(int delta, double nowMs);

  Level level_ = kFull;
  int lateRun_ = 0, aheadRun_ = 0;
  double lastShownMs_ = -1e18;
  double nonRefOffMs_ = -1e18;
};

// Decoding threads for a w x h picture: enough to keep pace (one per 720p-sized share of the
// picture, and one more), never more than the machine's cores. Each frame thread holds frames
// of its own, so one per core on a 15-core machine costs memory and switching for nothing.
int DecoderThreads(int width, int height, int cores);

}  // namespace aplayer
