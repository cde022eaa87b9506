// The picture path's drop policy: when it skips work, when it comes back to full decoding,
// and the floor of one picture every 250 ms however late the frames are.
#include "aplayer/video/frame_drop.h"

#include <gtest/gtest.h>

#include <algorithm>

using aplayer::FrameDropPolicy;

namespace {

TEST(FrameDrop, LateFramesStepUpToSkippingNonReferenceFrames) {
  FrameDropPolicy p;
  p.Reset(0);
  EXPECT_EQ(p.level(), FrameDropPolicy::kFull);
  double now = 10;
  struct Step {
    FrameDropPolicy::Level after;
  } steps[] = {{FrameDropPolicy::kFull},        {FrameDropPolicy::kSkipLoopFilter},
               {FrameDropPolicy::kSkipLoopFilter}, {FrameDropPolicy::kSkipNonRef},
               {FrameDropPolicy::kSkipNonRef},    {FrameDropPolicy::kSkipNonRef}};
  for (const Step& s : steps) {
    p.Decide(30, 0, now);
    now += 10;
    EXPECT_EQ(p.level(), s.after) << "at " << now;
  }
  EXPECT_TRUE(p.DecoderSkips(now));
}

TEST(FrameDrop, OneLateFrameAmongOnTimeOnesSkipsNothing) {
  FrameDropPolicy p;
  p.Reset(0);
  for (int i = 0; i < 50; ++i) {
    p.Decide(i % 5 == 0 ? 15 : -5, 0, i * 40.0);
    EXPECT_EQ(p.level(), FrameDropPolicy::kFull) << "frame " << i;
  }
}

TEST(FrameDrop, FramesAheadOfTheClockBringFullDecodingBackAStepAtATime) {
  FrameDropPolicy p;
  p.Reset(0);
  double now = 0;
  for (int i = 0; i < 4; ++i) p.Decide(50, 0, now += 10);
  ASSERT_EQ(p.level(), FrameDropPolicy::kSkipNonRef);
  for (int i = 0; i < FrameDropPolicy::kAheadToStepDown - 1; ++i) p.Decide(-40, 5, now += 40);
  EXPECT_EQ(p.level(), FrameDropPolicy::kSkipNonRef);
  p.Decide(-40, 5, now += 40);
  EXPECT_EQ(p.level(), FrameDropPolicy::kSkipLoopFilter);
  // Right after, frames the decoder skipped still count as dropped; later they do not.
  EXPECT_TRUE(p.DecoderSkips(now + 100));
  EXPECT_FALSE(p.DecoderSkips(now + 1000));
  // Frames just in time (not waiting) are no reason to do more work.
  for (int i = 0; i < 40; ++i) p.Decide(-1, 0, now += 40);
  EXPECT_EQ(p.level(), FrameDropPolicy::kSkipLoopFilter);
  // A late frame breaks the run of frames ahead.
  for (int i = 0; i < FrameDropPolicy::kAheadToStepDown - 1; ++i) p.Decide(-40, 5, now += 40);
  p.Decide(10, 0, now += 40);
  p.Decide(-40, 5, now += 40);
  EXPECT_EQ(p.level(), FrameDropPolicy::kSkipLoopFilter);
  for (int i = 0; i < FrameDropPolicy::kAheadToStepDown; ++i) p.Decide(-40, 5, now += 40);
  EXPECT_EQ(p.level(), FrameDropPolicy::kFull);
}

TEST(FrameDrop, LateFramesStillShowOneEvery250Ms) {
  FrameDropPolicy p;
  p.Reset(0);
  p.Shown(0);
  // Frames come every 30 ms, all late: the picture changes at least every 250 ms.
  double lastShown = 0, longest = 0;
  int shown = 0;
  for (double now = 30; now <= 5000; now += 30) {
    if (p.Decide(500, 0, now)) {
      longest = std::max(longest, now - lastShown);
      lastShown = now;
      ++shown;
    }
  }
  EXPECT_LE(longest, FrameDropPolicy::kMaxStillMs + 30);
  EXPECT_GE(shown, 18);  // 5 s at one picture per 250-280 ms
  EXPECT_LE(shown, 21);  // and no more: the rest are dropped
}

TEST(FrameDrop, ResetAfterASeekDecodesInFull) {
  FrameDropPolicy p;
  p.Reset(0);
  for (int i = 0; i < 6; ++i) p.Decide(100, 0, i * 10.0);
  ASSERT_EQ(p.level(), FrameDropPolicy::kSkipNonRef);
  p.Reset(100);
  EXPECT_EQ(p.level(), FrameDropPolicy::kFull);
  EXPECT_FALSE(p.Decide(100, 0, 150)) << "shown 50 ms after the seek's picture";
}

TEST(DecoderThreads, AsManyAsKeepPaceNotOnePerCore) {
  struct Row { int w, h, cores, want; } rows[] = {
      {640, 360, 15, 2},   {1280, 720, 15, 2}, {1920, 1080, 15, 4}, {3840, 2160, 15, 10},
      {1920, 1080, 2, 2},  {3840, 2160, 2, 2}, {1920, 1080, 1, 1},  {7680, 4320, 64, 37},
      {0, 0, 15, 1},       {1920, 1080, 0, 1},
  };
  for (const Row& r : rows)
    EXPECT_EQ(aplayer::DecoderThreads(r.w, r.h, r.cores), r.want) << r.w << "x" << r.h << " on " << r.cores;
}

}  // namespace
