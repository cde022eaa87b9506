/*
 * Counts runs of late and early frames to move the skip level one step at a time, and works out a
 * decoder thread count. Each step starts a new count, so going from kFull to kSkipNonRef takes
 * four late frames in a row.
 */
#include "aplayer/video/frame_drop.h"

#include <algorithm>

namespace aplayer {

void FrameDropPolicy::Reset(double nowMs) {
  // Stamped before the level is cleared, so DecoderSkips stays true for the tail.
  if (level_ >= kSkipNonRef) nonRefOffMs_ = nowMs;
  level_ = kFull;
  lateRun_ = aheadRun_ = 0;
  lastShownMs_ = nowMs;
}

void FrameDropPolicy::Step(int delta, double nowMs) {
  int next = static_cast<int>(level_) + delta;
  if (next < kFull || next > kSkipNonRef) return;
  if (level_ >= kSkipNonRef && next < kSkipNonRef) nonRefOffMs_ = nowMs;
  level_ = static_cast<Level>(next);
}

bool FrameDropPolicy::Decide(double lateMs, double aheadMs, double nowMs) {
  if (lateMs > 0) {
    aheadRun_ = 0;
    if (++lateRun_ >= kLateToStepUp) {
      lateRun_ = 0;
      Step(+1, nowMs);
    }
    // Late, but the screen has been still too long: shown anyway.
    if (nowMs - lastShownMs_ >= kMaxStillMs) {
      lastShownMs_ = nowMs;
      return true;
    }
    return false;
  }
  lateRun_ = 0;
  if (aheadMs > 0) {
    if (++aheadRun_ >= kAheadToStepDown) {
      aheadRun_ = 0;
      Step(-1, nowMs);
    }
  } else {
    aheadRun_ = 0;  // just in time: no room to do more work yet
  }
  // lastShownMs_ is left alone here; the caller reports the picture through Shown.
  return true;
}

int DecoderThreads(int width, int height, int cores) {
  const long long share = 1280LL * 720;
  long long pixels = static_cast<long long>(std::max(width, 0)) * std::max(height, 0);
  // Rounded up: 1920x1080 is 2.25 shares, so 3 + 1 = 4 threads. An empty picture or a core count
  // of 0 gives 1.
  long long want = (pixels + share - 1) / share + 1;
  return static_cast<int>(std::max(1LL, std::min(want, static_cast<long long>(std::max(cores, 1)))));
}

}  // namespace aplayer
