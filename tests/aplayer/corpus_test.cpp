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

double NowMs() {
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart * 1000.0 / freq.QuadPart;
}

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
  const RECT pic = clip.Video() ? PictureRect(clip.width, clip.height) : RECT{};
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

std::string ClipName(const ::testing::TestParamInfo<Clip>& info) {
  std::string name = info.param.name;
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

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

}  // namespace
