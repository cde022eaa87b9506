#include "aplayer/video/frame_drop.h"

namespace aplayer {

void FrameDropPolicy::Reset(double nowMs) {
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
  return true;
}

}  // namespace aplayer
