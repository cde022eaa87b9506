// Every kind of file users keep (the generated corpus): it opens, reports its size and length,
// plays at the clock's pace, lands a seek on the asked time, paints the right colours and ends.
// And the picture keeps to the sound over 20 s of 1080p.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "corpus.h"
#include "engine_fixture.h"
#include "harness.h"

using namespace qvtest;

namespace {

const int kWindowW = EngineTest::kWidth, kWindowH = EngineTest::kHeight;

// Serves this thread's messages and checks pred every 2 ms: tighter than PumpUntil's waits,
// for reads whose timing is part of the check.
bool Poll(const std::function<bool()>& pred, int timeoutMs) {
  double end = NowMs() + timeoutMs;
  for (;;) {
    PumpUntil([] { return true; }, 0);
    if (pred()) return true;
    if (NowMs() >= end) return false;
    Sleep(2);
  }
}

// Config 507: presentation time of the frame on screen; -1 when the engine names none.
int FrameOnScreen(int h) {
  const char* text = Api().GetConfigA(h, 507);
  return text && *text ? atoi(text) : -1;
}
int Painted(int h) { return atoi(Api().GetConfigA(h, 506)); }

std::string Joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += (out.empty() ? "" : " | ") + t;
  return out;
}

// Where the picture lands in the window: scaled with its aspect kept, centred.
RECT PictureRect(int videoW, int videoH) {
  double scale = std::min(static_cast<double>(kWindowW) / videoW, static_cast<double>(kWindowH) / videoH);
  int w = static_cast<int>(videoW * scale + 0.5), h = static_cast<int>(videoH * scale + 0.5);
  RECT r = {(kWindowW - w) / 2, (kWindowH - h) / 2, 0, 0};
  r.right = r.left + w;
  r.bottom = r.top + h;
  return r;
}

bool Near(DWORD got, DWORD want, int tolerance) {
  for (int shift = 0; shift <= 16; shift += 8)
    if (abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

// The generator's quadrants (red, lime / blue, white), each checked at nine points away from
// the box that moves along the middle line: a sheared picture (a line size ignored) or a
// shifted one puts other colours there. Outside the picture the window is black.
std::vector<std::string> WrongColours(const Capture& cap, RECT pic) {
  static const DWORD kQuadrant[2][2] = {{0xFF0000, 0x00FF00}, {0x0000FF, 0xFFFFFF}};
  std::vector<std::string> wrong;
  auto check = [&](int x, int y, DWORD want, int tolerance) {
    DWORD got = cap.At(x, y);
    if (Near(got, want, tolerance)) return;
    char text[64];
    snprintf(text, sizeof(text), "(%d,%d) %06lX not %06lX", x, y, static_cast<unsigned long>(got),
             static_cast<unsigned long>(want));
    wrong.push_back(text);
  };
  int w = pic.right - pic.left, h = pic.bottom - pic.top;
  for (int qy = 0; qy < 2; ++qy)
    for (int qx = 0; qx < 2; ++qx)
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j)
          check(pic.left + qx * w / 2 + i * w / 8, pic.top + qy * h / 2 + j * h / 8, kQuadrant[qy][qx], 64);
  if (pic.top >= 8) {
    check(kWindowW / 2, pic.top / 2, 0, 16);
    check(kWindowW / 2, (pic.bottom + kWindowH) / 2, 0, 16);
  }
  if (pic.left >= 8) {
    check(pic.left / 2, kWindowH / 2, 0, 16);
    check((pic.right + kWindowW) / 2, kWindowH / 2, 0, 16);
  }
  return wrong;
}

class Engine : public EngineTest {};
class Corpus : public EngineTest, public ::testing::WithParamInterface<Clip> {};

TEST_P(Corpus, Plays) {
  const Clip& clip = GetParam();
  const int h = handle_;
  ASSERT_TRUE(Open(CorpusFile(clip.name))) << "missing decoder reports: " << Joined(Events().codecs);
  EXPECT_TRUE(Events().codecs.empty()) << Joined(Events().codecs);
  EXPECT_EQ(Api().GetVideoWidth(h), clip.width);
  EXPECT_EQ(Api().GetVideoHeight(h), clip.height);
  EXPECT_NEAR(Api().GetDuration(h), clip.durationMs, 150);

  // The position keeps the wall clock's pace from the start.
  ASSERT_TRUE(PumpUntil([&] { return Api().GetPosition(h) >= 200; }, 5000))
      << "the position stays at " << Api().GetPosition(h);
  double t0 = NowMs();
  int p0 = Api().GetPosition(h);
  PumpFor(1000);
  double t1 = NowMs();
  int p1 = Api().GetPosition(h);
  EXPECT_NEAR(p1 - p0, t1 - t0, 150) << "position " << p0 << " -> " << p1;

  HWND video = Api().GetWindow(h);
  const RECT pic = clip.Video() ? PictureRect(clip.ShownWidth(), clip.height) : RECT{};
  if (clip.Video()) {
    EXPECT_TRUE(PumpUntil([&] { return Painted(h) > 0; }, 2000)) << "no frame painted";
    EXPECT_EQ(WrongColours(CaptureWindow(video), pic), std::vector<std::string>{});
  } else {
    EXPECT_EQ(Painted(h), 0);
  }

  // A seek to the middle lands on it within a frame interval (audio: 40 ms), not on the key
  // frame before it: the clips have one key frame every 4 s. The position read right after the
  // seek settles may have run on by the time since the last poll that still saw it seeking.
  const int target = clip.durationMs / 2;
  const int tolerance = clip.Video() ? clip.FrameMs() : 40;
  const int before = FrameOnScreen(h);
  Api().SetPosition(h, target);
  double lastSeeking = NowMs();
  ASSERT_TRUE(Poll(
      [&] {
        if (!Api().IsSeeking(h)) return true;
        lastSeeking = NowMs();
        return false;
      },
      5000))
      << "the seek never settles";
  int landed = Api().GetPosition(h);
  double ranOn = NowMs() - lastSeeking;
  EXPECT_GE(landed, target - tolerance);
  EXPECT_LE(landed, target + tolerance + ranOn);
  if (clip.Video()) {
    int shown = -1, position = 0;
    EXPECT_TRUE(Poll(
        [&] {
          shown = FrameOnScreen(h);
          position = Api().GetPosition(h);
          return shown >= 0 && shown != before;
        },
        1000))
        << "no new frame after the seek (507 gives " << shown << ", before it " << before << ")";
    EXPECT_GE(shown, target - tolerance) << "first frame shown after the seek";
    EXPECT_LE(shown, std::max(position, target) + tolerance) << "first frame shown after the seek";
    // Decoding forward from the key frame: the frame shown is whole, not a broken prediction.
    PumpFor(200);
    EXPECT_EQ(WrongColours(CaptureWindow(video), pic), std::vector<std::string>{}) << "after the seek";
  }
  EXPECT_EQ(Api().GetState(h), 5);

  // Near the end: the file ends by itself, 6 then 0.
  Api().SetPosition(h, clip.durationMs - 700);
  EXPECT_TRUE(PumpUntil([] { return Events().SawState(6, 0); }, 6000)) << "playback does not end";
  EXPECT_EQ(Api().GetState(h), 0);
}

std::string Slug(std::string name) {
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}
std::string ClipName(const ::testing::TestParamInfo<Clip>& info) { return Slug(info.param.name); }
std::string FileName(const ::testing::TestParamInfo<std::string>& info) { return Slug(info.param); }

INSTANTIATE_TEST_SUITE_P(Kinds, Corpus, ::testing::ValuesIn(LoadCorpus()), ClipName);

// Over 20 s of 1080p, the frame on screen (507) against the position (the audio clock).
// A frame stays on screen until the next one is due, so in perfect sync the clock leads it by
// 0 up to one frame interval; and the two values are read one after the other, so the clock
// may run on between the reads by the time they take (measured per sample). The check allows
// those on top of the 40 ms: -40 - read <= position - frame <= 40 + interval + read.
TEST_F(Engine, PictureKeepsToTheSoundOver20Seconds) {
  std::vector<Clip> corpus = LoadCorpus();
  auto hd = std::find_if(corpus.begin(), corpus.end(), [](const Clip& c) { return c.height == 1080; });
  ASSERT_NE(hd, corpus.end()) << "the corpus has no 1080p clip";
  ASSERT_GE(hd->durationMs, 21000);
  const int h = handle_;
  ASSERT_TRUE(Open(CorpusFile(hd->name))) << Joined(Events().codecs);
  ASSERT_TRUE(PumpUntil([&] { return FrameOnScreen(h) >= 0 && Api().GetPosition(h) > 300; }, 5000))
      << "507 gives " << FrameOnScreen(h);

  const int interval = hd->FrameMs();
  int samples = 0, outside = 0, worstLead = 0, worstLag = 0;
  const int startPosition = Api().GetPosition(h);
  const double end = NowMs() + 20000;
  while (NowMs() < end && Api().GetState(h) == 5) {
    PumpFor(30);
    double t0 = NowMs();
    int frame = FrameOnScreen(h);
    int position = Api().GetPosition(h);
    int again = FrameOnScreen(h);
    double read = NowMs() - t0;
    if (frame < 0 || frame != again) continue;  // the frame changed between the reads
    ++samples;
    int diff = position - frame;
    worstLead = std::max(worstLead, diff);
    worstLag = std::min(worstLag, diff);
    if (diff > 40 + interval + read || diff < -40 - read) {
      if (++outside <= 5) ADD_FAILURE() << "at " << position << " ms the frame on screen is " << frame;
    }
  }
  const int ran = Api().GetPosition(h) - startPosition;
  printf("sync: %d samples, position - frame from %d to %d ms, %d outside; dropped frames (508): %s\n", samples,
         worstLag, worstLead, outside, Api().GetConfigA(h, 508));
  EXPECT_GE(ran, 19000) << "playback did not go on for 20 s";
  ASSERT_GE(samples, 100);
  EXPECT_EQ(outside, 0);
}

// Clips too heavy to decode in full here (4K HEVC 10-bit): the decoder skips work, yet the
// picture keeps moving (at least 4 pictures a second) and the sound keeps the wall clock's pace.
class Heavy : public EngineTest, public ::testing::WithParamInterface<Clip> {};

TEST_P(Heavy, PicturesKeepComingAndTheSoundKeepsPace) {
  const Clip& clip = GetParam();
  const int h = handle_;
  ASSERT_TRUE(Open(CorpusFile(clip.name), 30000)) << Joined(Events().codecs);
  ASSERT_TRUE(PumpUntil([&] { return Api().GetPosition(h) >= 200; }, 5000)) << "the position stays at "
                                                                             << Api().GetPosition(h);
  const double t0 = NowMs();
  const int p0 = Api().GetPosition(h), painted0 = Painted(h);
  PumpUntil([&] { return Api().GetPosition(h) >= clip.durationMs - 400 || Api().GetState(h) != 5; },
            clip.durationMs);
  const double seconds = (NowMs() - t0) / 1000;
  const int p1 = Api().GetPosition(h), painted = Painted(h) - painted0;
  const std::string dropped = Api().GetConfigA(h, 508), decoder = Api().GetConfigA(h, 616);
  printf("%s: %d pictures in %.2f s (%.1f a second), position %d -> %d, dropped (508) %s, decoder %s\n",
         clip.name.c_str(), painted, seconds, painted / seconds, p0, p1, dropped.c_str(), decoder.c_str());
  ASSERT_GE(seconds, 1.5) << "played too short a while to tell";
  EXPECT_GE(painted / seconds, 4.0) << "the picture stands still";
  EXPECT_NEAR(p1 - p0, seconds * 1000, 150 * seconds) << "the sound does not keep pace";
}

INSTANTIATE_TEST_SUITE_P(TooBigForTheCpu, Heavy, ::testing::ValuesIn(LoadCorpus("heavy.tsv")), ClipName);

// Hardware decoding allowed ("auto") or not: under wine nothing decodes on the GPU, so both
// must give the same file, the same picture at a paused seek and name the same decoder.
struct Shown {
  std::string decoder;
  int duration = 0, width = 0, height = 0, frame = -1;
  Capture picture;
};

class Decoders : public EngineTest, public ::testing::WithParamInterface<std::string> {
 protected:
  Shown PausedSeek(const char* mode, int target) {
    Shown s;
    const int h = handle_;
    EXPECT_EQ(Api().SetConfigA(h, 617, mode), 1);
    Events().Clear();
    if (!Open(CorpusFile(GetParam()))) {
      ADD_FAILURE() << mode << ": does not open";
      return s;
    }
    Api().Pause(h);
    PumpUntil([&] { return Api().GetState(h) == 3; }, 2000);
    int before = FrameOnScreen(h);
    Api().SetPosition(h, target);
    PumpUntil([&] { return !Api().IsSeeking(h) && FrameOnScreen(h) != before; }, 5000);
    PumpFor(150);
    s.decoder = Api().GetConfigA(h, 616);
    s.duration = Api().GetDuration(h);
    s.width = Api().GetVideoWidth(h);
    s.height = Api().GetVideoHeight(h);
    s.frame = FrameOnScreen(h);
    s.picture = CaptureWindow(Api().GetWindow(h));
    Api().Close(h);
    PumpUntil([&] { return Api().GetState(h) == 0; }, 3000);
    return s;
  }
};

TEST_P(Decoders, AutoAndSoftwareGiveTheSame) {
  Shown soft = PausedSeek("software", 1500);
  Shown autoMode = PausedSeek("auto", 1500);
  EXPECT_EQ(soft.decoder, "software");
  EXPECT_TRUE(autoMode.decoder == "software" || autoMode.decoder == "d3d11va" || autoMode.decoder == "dxva2")
      << autoMode.decoder;
  EXPECT_EQ(autoMode.duration, soft.duration);
  EXPECT_EQ(autoMode.width, soft.width);
  EXPECT_EQ(autoMode.height, soft.height);
  EXPECT_EQ(autoMode.frame, soft.frame);
  ASSERT_EQ(autoMode.picture.pixels.size(), soft.picture.pixels.size());
  // The same decoder gives the same pixels; a GPU's may round a little differently.
  const int tolerance = autoMode.decoder == "software" ? 0 : 8;
  size_t differ = 0;
  for (size_t i = 0; i < soft.picture.pixels.size(); ++i)
    if (!Near(autoMode.picture.pixels[i], soft.picture.pixels[i], tolerance)) ++differ;
  EXPECT_EQ(differ, 0u) << "pixels differ between auto and software";
}

INSTANTIATE_TEST_SUITE_P(Kinds, Decoders,
                         ::testing::Values("mp4_h264_aac.mp4", "mkv_hevc.mkv", "mkv_h264_10bit.mkv",
                                           "webm_vp9_opus.webm", "webm_av1_opus.webm"),
                         FileName);

TEST_F(Engine, DecoderSettingsTakeOnlyTheirValues) {
  const int h = handle_;
  EXPECT_EQ(Api().SetConfigA(h, 617, "gpu"), 0);
  EXPECT_EQ(Api().SetConfigA(h, 617, "software"), 1);
  EXPECT_STREQ(Api().GetConfigA(h, 617), "software");
  EXPECT_EQ(Api().SetConfigA(h, 617, "auto"), 1);
  EXPECT_EQ(Api().SetConfigA(h, 616, "d3d11va"), 0) << "616 is read-only";
  EXPECT_STREQ(Api().GetConfigA(h, 616), "") << "nothing open";
  ASSERT_TRUE(Open(CorpusFile("audio_mp3.mp3")));
  EXPECT_STREQ(Api().GetConfigA(h, 616), "") << "no picture";
}

// A hardware decoder failing mid-stream (pretended through the test hook: the decoder keeps the
// packets since the key frame as it does on a GPU): the picture goes on in software from where
// it was, with no step back, no gap and no stop.
class HwFailure : public EngineTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void TearDown() override {
    SetEnvironmentVariableA("QV_TEST_HWDEC_FAIL_AFTER", nullptr);
    SetEnvironmentVariableA("QV_TEST_HWDEC_FAILED", nullptr);
    EngineTest::TearDown();
  }
};

TEST_P(HwFailure, ContinuesInSoftwareWhereItWas) {
  const int h = handle_;
  SetEnvironmentVariableA("QV_TEST_HWDEC_FAILED", nullptr);
  SetEnvironmentVariableA("QV_TEST_HWDEC_FAIL_AFTER", "30");  // 1.2 s into a 25 fps clip
  ASSERT_TRUE(Open(CorpusFile(GetParam())));
  SetEnvironmentVariableA("QV_TEST_HWDEC_FAIL_AFTER", nullptr);
  std::vector<int> frames;
  size_t atFailure = 0;  // frames seen when the failure was first seen
  const double t0 = NowMs();
  const int p0 = Api().GetPosition(h);
  double lastChange = t0, longestStill = 0;
  char failed[32] = "";
  while (NowMs() < t0 + 2500 && Api().GetState(h) == 5) {
    Poll([] { return false; }, 4);
    if (!atFailure && GetEnvironmentVariableA("QV_TEST_HWDEC_FAILED", failed, sizeof(failed)) > 0)
      atFailure = std::max<size_t>(frames.size(), 1);
    int f = FrameOnScreen(h);
    if (f >= 0 && (frames.empty() || f != frames.back())) {
      if (frames.size() > 1) longestStill = std::max(longestStill, NowMs() - lastChange);
      lastChange = NowMs();
      frames.push_back(f);
    }
  }
  const double elapsed = NowMs() - t0;
  const int ran = Api().GetPosition(h) - p0;
  ASSERT_NE(atFailure, 0u) << "the injected failure never came";
  EXPECT_EQ(Api().GetState(h), 5);
  EXPECT_FALSE(Events().SawState(5, 6)) << "playback stopped";
  EXPECT_STREQ(Api().GetConfigA(h, 616), "software");
  int worstStep = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    // A restart from the key frame would show earlier pictures again.
    EXPECT_GT(frames[i], frames[i - 1]) << "the picture went back at " << frames[i - 1];
    worstStep = std::max(worstStep, frames[i] - frames[i - 1]);
  }
  const std::string dropped = Api().GetConfigA(h, 508);
  printf("%s: failure after frame %s (time base units), %zu pictures (%zu after it), largest step %d ms, "
         "still at most %.0f ms, dropped %s, position %d in %.0f ms\n",
         GetParam().c_str(), failed, frames.size(), frames.size() - atFailure, worstStep, longestStill,
         dropped.c_str(), ran, elapsed);
  // Going on from the next key frame would leave nothing more of these clips (one every 4 s).
  EXPECT_GE(frames.size() - atFailure, 10u) << "the picture does not go on";
  EXPECT_NEAR(ran, elapsed, 300) << "the position did not keep pace";
}

INSTANTIATE_TEST_SUITE_P(Kinds, HwFailure, ::testing::Values("mp4_h264_aac.mp4", "mkv_hevc.mkv"), FileName);

}  // namespace
