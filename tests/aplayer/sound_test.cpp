// The sound as heard on the null sink's monitor (through tone_probe.py): the volume above 100 %
// louder and never clipped, the normalisation raising a quiet passage, a ReplayGain tag
// applied, a device chosen while playing, and a lost device (the test hook) continuing on
// another, each with the clock kept.
// Clips from make_corpus.py (LOUDNESS): 1000 Hz at 0.5, loud then -30 dBFS, -30 dBFS tagged
// +6 dB (track) and +12 dB (album).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "corpus.h"
#include "engine_fixture.h"
#include "harness.h"

using namespace qvtest;

namespace {


class Sound : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_NE(getenv("QV_TONE_PORT"), nullptr) << "run through tone_probe.py";
  }
  int Set(int id, const std::string& value) { return Api().SetConfigA(handle_, id, value.c_str()); }
  std::string Get(int id) {
    const char* v = Api().GetConfigA(handle_, id);
    return v ? v : "";
  }
  // The 1000 Hz amplitude once it has held steady (within 5 %) over three readings, 250 ms
  // apart: a change of gain takes the sink's own latency to be heard.
  double Steady1000(int timeoutMs = 4000) {
    double last = -1, before = -1, now = -1;
    PumpUntil(
        [&] {
          PumpFor(250);
          before = last;
          last = now;
          now = HeardTones("1000,3000")[1000];
          return before > 0.005 && std::abs(now - last) < 0.05 * now && std::abs(last - before) < 0.05 * now;
        },
        timeoutMs);
    return now;
  }
};

TEST_F(Sound, VolumeAboveFullIsLouderAndNeverClipped) {
  ASSERT_TRUE(Open(CorpusFile("tone_half.flac"))) << "make_corpus.py makes tone_half.flac";
  PumpFor(1500);  // the sink fills a latency of its own over the first seconds
  struct Row {
    int volume;
    double least, most;  // the amplitude heard, against 0.5 at 100 %
  } rows[] = {{100, 0.45, 0.55}, {150, 0.68, 0.82}, {200, 0.88, 1.0}};
  std::map<int, double> at;
  for (const Row& r : rows) {
    SCOPED_TRACE("volume " + std::to_string(r.volume));
    ASSERT_EQ(Api().SetVolume(handle_, r.volume), 1);
    EXPECT_EQ(Api().GetVolume(handle_), r.volume);
    double a = Steady1000();
    at[r.volume] = a;
    printf("volume %d %%: 1000 Hz at %.3f\n", r.volume, a);
    EXPECT_GE(a, r.least);
    EXPECT_LE(a, r.most);
    // A clipped sine grows odd harmonics; the limiter makes none.
    EXPECT_LT(HeardTones("1000,3000")[3000], 0.01) << "the third harmonic: clipped";
  }
  EXPECT_GT(at[150], at[100] * 1.3);
  EXPECT_GT(at[200], at[150]);
  Api().SetVolume(handle_, 500);
  EXPECT_EQ(Api().GetVolume(handle_), 200) << "held at 200 %";
}

TEST_F(Sound, NormalisationRaisesTheQuietPassage) {
  // Off, the passage after 3 s is heard at -30 dBFS (0.0316); on, raised toward -20 (0.1).
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "normalised" : "as it is");
    ASSERT_EQ(Set(670, on ? "1" : "0"), 1);
    EXPECT_EQ(Get(670), on ? "1" : "0");
    ASSERT_TRUE(Open(CorpusFile("tone_loud_quiet.flac")));
    PumpUntil([&] { return Api().GetPosition(handle_) >= 7500; }, 10000);
    double a = Steady1000();
    printf("normalisation %s: the quiet passage at %.4f\n", on ? "on" : "off", a);
    if (on) {
      EXPECT_GT(a, 0.07);
      EXPECT_LT(a, 0.14);
    } else {
      EXPECT_NEAR(a, 0.0316, 0.006);
    }
    Api().Close(handle_);
    ASSERT_TRUE(PumpUntil([&] { return Api().GetState(handle_) == 0; }, 5000));
  }
  EXPECT_EQ(Set(670, "2"), 0);
}

TEST_F(Sound, ReplayGainFromTheTags) {
  // -30 dBFS tagged +6 dB for the track, +12 dB for the album.
  struct Row {
    const char* mode;
    double amplitude;
  } rows[] = {{"off", 0.0316}, {"track", 0.063}, {"album", 0.126}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mode);
    ASSERT_EQ(Set(671, r.mode), 1);
    EXPECT_EQ(Get(671), r.mode);
    ASSERT_TRUE(Open(CorpusFile("tone_quiet_rg.flac")));
    PumpFor(1500);
    double a = Steady1000();
    printf("ReplayGain %s: %.4f\n", r.mode, a);
    EXPECT_NEAR(a, r.amplitude, r.amplitude * 0.15);
    Api().Close(handle_);
    ASSERT_TRUE(PumpUntil([&] { return Api().GetState(handle_) == 0; }, 5000));
  }
  EXPECT_EQ(Set(671, "loud"), 0);
}

TEST_F(Sound, ADeviceChosenWhilePlayingTakesOverWithTheClockKept) {
  ASSERT_TRUE(Open(CorpusFile("tone_half.flac")));
  PumpFor(1000);
  std::string first = Get(673);
  ASSERT_FALSE(first.empty()) << "a device in use";
  // The move replays from the clock's time (a seek to the position): 615 tells one was made.
  EXPECT_EQ(Get(615), "") << "no seek yet";
  // By its id (the same device here: the null sink is the only one), then back to "default":
  // each a move of the output, which Windows' default changing also makes.
  for (const std::string& device : {first, std::string()}) {
    SCOPED_TRACE("device \"" + device + "\"");
    ASSERT_EQ(Set(672, device), 1);
    EXPECT_EQ(Get(672), device);
    double t0 = NowMs();
    int p0 = Api().GetPosition(handle_), last = p0, back = 0;
    PumpUntil(
        [&] {
          int p = Api().GetPosition(handle_);
          back = std::max(back, last - p);
          last = std::max(last, p);
          return NowMs() - t0 >= 2000;
        },
        3000);
    int moved = Api().GetPosition(handle_) - p0;
    double wall = NowMs() - t0;
    EXPECT_LE(back, 100) << "the clock went back";
    EXPECT_GT(moved, wall - 1000) << "the clock stalled";
    EXPECT_NE(Get(615), "") << "the output never moved";
    EXPECT_GT(Steady1000(), 0.4) << "no sound after the move";
    EXPECT_EQ(Get(673), first);
  }
}

TEST_F(Sound, ALostDeviceMovesToTheDefaultWithTheClockKept) {
  // The hook pretends the device went away after 2 s of sound.
  SetEnvironmentVariableA("QV_TEST_AUDIO_LOST", nullptr);
  SetEnvironmentVariableA("QV_TEST_AUDIO_LOSS_AFTER", "2000");
  ASSERT_TRUE(Open(CorpusFile("tone_half.flac")));
  EXPECT_FALSE(Get(673).empty()) << "a device in use";
  double t0 = NowMs();
  int p0 = Api().GetPosition(handle_);
  // Through the loss and after it: the position never goes back and keeps pace with the wall
  // clock (a stop, or a restart from 0, would show).
  int last = p0, worstBack = 0;
  PumpUntil(
      [&] {
        int p = Api().GetPosition(handle_);
        worstBack = std::max(worstBack, last - p);
        last = std::max(last, p);
        return NowMs() - t0 >= 5000;
      },
      6000);
  double wall = NowMs() - t0;
  int moved = Api().GetPosition(handle_) - p0;
  printf("after the loss: %d ms of media in %.0f ms\n", moved, wall);
  EXPECT_LE(worstBack, 100) << "the clock went back";
  EXPECT_GT(moved, wall - 1200) << "the clock stalled";
  EXPECT_LT(moved, wall + 400);
  char lost[4] = {};
  EXPECT_EQ(GetEnvironmentVariableA("QV_TEST_AUDIO_LOST", lost, sizeof lost), 1u) << "the loss never came";
  EXPECT_EQ(Api().GetState(handle_), 5);
  EXPECT_GT(Steady1000(), 0.4) << "the sound came back";
  EXPECT_FALSE(Get(673).empty()) << "on the default device";
}

}  // namespace
