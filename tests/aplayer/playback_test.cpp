// The wrapper playing the committed fixtures, driven as the player drives it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "harness.h"

using namespace qvtest;

namespace {

// Plays media through engine handles made in a host window and checks the results that the shared
// Events() recorder gathers: state changes as (old, new) pairs, codec names, mouse messages and
// callback thread ids. Playback tests use the engine SetUp makes, while Wrapper tests create their
// own or pass handles that name none. A test issues a call, then pumps until the expected pair
// turns up. Pairs stay recorded until cleared, so Events().Clear() has to come before any call
// whose pair may already have been seen.
class Playback : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body but TearDown still runs, so handle_ starts at 0 to
  // mark that no engine exists. Clearing before MakeEngine drops the previous test's events and
  // keeps those of the new engine.
  void SetUp() override {
    ASSERT_TRUE(Api().Load()) << "APlayerCaller.dll in " << ProgramDir();
    host_ = MakeHost(640, 480);
    Events().Clear();
    handle_ = MakeEngine(host_, 640, 480);
    ASSERT_GT(handle_, 0);
  }
  void TearDown() override {
    if (handle_) Api().Destroy(handle_);
    PumpFor(50);
  }
  // Waits for either outcome, so a refused open ends at once instead of using up the 15 seconds.
  // False covers both a failed open and a time-out; a caller that must tell them apart checks for
  // the pair (1, 0).
  bool OpenAndPlay(const std::string& path) {
    Events().Clear();
    Api().OpenA(handle_, path.c_str());
    return PumpUntil([] { return Events().SawState(1, 5) || Events().SawState(1, 0); }, 15000) &&
           Events().SawState(1, 5);
  }
  int State() { return Api().GetState(handle_); }
  int Position() { return Api().GetPosition(handle_); }

  HWND host_ = nullptr;
  int handle_ = 0;
};

TEST_F(Playback, VideoPlaysPausesSeeksAndCloses) {
  ASSERT_TRUE(OpenAndPlay(Fixture("bars.mp4")));
  EXPECT_EQ(Events().states.front(), std::make_pair(0, 1));
  EXPECT_EQ(State(), 5);
  EXPECT_NEAR(Api().GetDuration(handle_), 4000, 100);
  EXPECT_EQ(Api().GetVideoWidth(handle_), 320);
  EXPECT_EQ(Api().GetVideoHeight(handle_), 240);
  EXPECT_EQ(Api().GetBufferProgress(handle_), 100);

  int p0 = Position();
  PumpFor(600);
  int p1 = Position();
  EXPECT_GT(p1, p0 + 300) << "position advances while playing";

  ASSERT_EQ(Api().Pause(handle_), 1);
  ASSERT_TRUE(PumpUntil([] { return Events().SawState(5, 3); }, 3000));
  int paused = Position();
  PumpFor(400);
  // Playing on through the 400 ms pump would overshoot the 60 ms tolerance, so this tells a real
  // pause from a mere state change.
  EXPECT_NEAR(Position(), paused, 60) << "paused position stays";

  ASSERT_EQ(Api().Play(handle_), 1);
  ASSERT_TRUE(PumpUntil([] { return Events().SawState(3, 5); }, 3000));

  ASSERT_EQ(Api().SetPosition(handle_, 2500), 1);
  ASSERT_TRUE(PumpUntil([&] { return Api().IsSeeking(handle_) == 0; }, 3000));
  PumpFor(100);
  // 2600 is the 2500 target plus the 100 ms just pumped; the tolerance accepts 1600 to 3600, short
  // of the end of the 4000 ms clip.
  EXPECT_NEAR(Position(), 2600, 1000) << "seek lands within a second";

  // With the earlier pairs gone, front() below is the first step of the close, and the thread
  // check at the end covers the close's callbacks.
  Events().Clear();
  ASSERT_EQ(Api().Close(handle_), 1);
  ASSERT_TRUE(PumpUntil([] { return Events().SawState(6, 0); }, 5000));
  ASSERT_EQ(Events().states.front(), std::make_pair(5, 6));
  EXPECT_EQ(State(), 0);
  EXPECT_EQ(Position(), 0);
  for (DWORD t : Events().threads) EXPECT_EQ(t, GetCurrentThreadId()) << "callbacks on the creating thread";
}

TEST_F(Playback, AudioOnlyPlaysToTheEnd) {
  ASSERT_TRUE(OpenAndPlay(Fixture("tone.m4a")));
  EXPECT_EQ(Api().GetVideoWidth(handle_), 0);
  EXPECT_NEAR(Api().GetDuration(handle_), 3000, 150);
  Api().SetVolume(handle_, 40);
  EXPECT_EQ(Api().GetVolume(handle_), 40);
  EXPECT_EQ(Api().SetConfigA(handle_, 12, "1"), 1);
  EXPECT_STREQ(Api().GetConfigA(handle_, 12), "1");
  EXPECT_EQ(Api().SetConfigA(handle_, 12, "0"), 1);
  Api().SetVolume(handle_, 250);
  EXPECT_EQ(Api().GetVolume(handle_), 200);  // held at 200 %
  // End of media: 6 then 0, paced by the sound output (not faster than real time).
  DWORD started = GetTickCount();
  ASSERT_TRUE(PumpUntil([] { return Events().SawState(6, 0); }, 8000));
  // The clip lasts about 3000 ms and little of it has played when the clock is read, so a paced
  // run leaves well over 1500 ms. Unsigned subtraction stays right even if the tick count wraps.
  EXPECT_GT(GetTickCount() - started, 1500u);
  EXPECT_TRUE(Events().SawState(5, 6));
  EXPECT_EQ(State(), 0);
}

TEST_F(Playback, FailedOpensGoFromOpeningToIdle) {
  const std::string cases[] = {Fixture("missing.mp4"), Fixture("bars.utf8.srt"), "Z:\\nowhere\\at\\all.mp4"};
  for (const std::string& path : cases) {
    // One engine serves all the cases; without this the (1, 0) of the previous path would end the
    // next wait immediately.
    Events().Clear();
    Api().OpenA(handle_, path.c_str());
    EXPECT_TRUE(PumpUntil([] { return Events().SawState(1, 0); }, 10000)) << path;
    EXPECT_EQ(Events().states.front(), std::make_pair(0, 1)) << path;
    EXPECT_TRUE(Events().codecs.empty()) << path;
    EXPECT_EQ(State(), 0);
  }
}

TEST_F(Playback, StreamWithoutDecoderCallsCodecCallback) {
  Api().OpenA(handle_, Fixture("unknowncodec.mov").c_str());
  ASSERT_TRUE(PumpUntil([] { return Events().SawState(1, 0); }, 10000));
  // Checked as soon as (1, 0) is seen, so the codec callback must come no later than that change.
  // The ASSERT also guards the index used below.
  ASSERT_EQ(Events().codecs.size(), 1u);
  // A picture stream of a codec FFmpeg does not know: named by its four-character code.
  EXPECT_NE(Events().codecs[0].find("qvzz"), std::string::npos) << Events().codecs[0];
  EXPECT_FALSE(Events().SawState(1, 5));
}

TEST_F(Playback, SubtitleCueFollowsTheTime) {
  // UTF-8 with BOM, then GBK; the exposed cue is GBK text with CR LF between lines.
  EXPECT_EQ(Api().SetConfigA(handle_, 503, Fixture("bars.utf8.srt").c_str()), 1);
  // The subtitle was set while no media was open, so it has to survive this open for the cue to
  // appear.
  ASSERT_TRUE(OpenAndPlay(Fixture("bars.mp4")));
  // The std::string makes this compare text, not pointers. It compares bytes, so the narrow
  // literal must be compiled to the same encoding the engine returns.
  ASSERT_TRUE(PumpUntil([&] { return std::string(Api().GetConfigA(handle_, 505)) == "第一句 first line"; }, 3000))
      << Api().GetConfigA(handle_, 505);
  Api().SetPosition(handle_, 2500);
  ASSERT_TRUE(PumpUntil([&] { return std::string(Api().GetConfigA(handle_, 505)) == "第二句\r\nsecond line"; }, 3000))
      << Api().GetConfigA(handle_, 505);
  // The video window's own text is the cue, for readers outside the process.
  HWND video = Api().GetWindow(handle_);
  auto windowText = [video] {
    wchar_t text[256] = {};
    GetWindowTextW(video, text, 256);
    return std::wstring(text);
  };
  // Waited for separately, since the window text may change a little later than the configuration
  // value.
  EXPECT_TRUE(PumpUntil([&] { return windowText() == L"第二句\r\nsecond line"; }, 1000));
  // Replaces the subtitle during playback; the seek back to 500 then needs a cue from the new
  // file, not the old one.
  EXPECT_EQ(Api().SetConfigA(handle_, 503, Fixture("bars.gbk.srt").c_str()), 1);
  Api().SetPosition(handle_, 500);
  ASSERT_TRUE(PumpUntil([&] { return std::string(Api().GetConfigA(handle_, 505)) == "字幕甲 alpha"; }, 3000))
      << Api().GetConfigA(handle_, 505);
  EXPECT_EQ(Api().SetConfigA(handle_, 505, "x"), 0) << "the cue is read-only";
  EXPECT_EQ(Api().SetConfigA(handle_, 503, Fixture("bars.mp4").c_str()), 0) << "not a subtitle file";
  Api().Close(handle_);
  ASSERT_TRUE(PumpUntil([] { return Events().SawState(6, 0); }, 5000));
  PumpFor(200);
  EXPECT_STREQ(Api().GetConfigA(handle_, 505), "");
  EXPECT_TRUE(PumpUntil([&] { return windowText().empty(); }, 1000)) << "the closed engine still shows a cue";
}

TEST_F(Playback, ConfigurationKeepsTheLastText) {
  const std::pair<int, const char*> cases[] = {
      {2, "Z:\\prog\\codecs\\"}, {3, "{6B1F2E4A-0C3D-4E5F-8A9B-1C2D3E4F5A6B}"}, {1105, "FTN5K=abc"}, {7, ""}, {30, "字"}};
  for (auto& c : cases) {
    EXPECT_EQ(Api().SetConfigA(handle_, c.first, c.second), 1);
    EXPECT_STREQ(Api().GetConfigA(handle_, c.first), c.second);
  }
  // An id that was never set reads as empty text, not null, which EXPECT_STREQ would tell apart.
  EXPECT_STREQ(Api().GetConfigA(handle_, 999), "");
  // Far longer than the other values, to show that long text comes back uncut.
  std::string big(5000, 'k');
  Api().SetConfigA(handle_, 1105, big.c_str());
  EXPECT_EQ(std::string(Api().GetConfigA(handle_, 1105)), big);
}

TEST_F(Playback, VideoAreaMouseMessagesReachCallbackOne) {
  HWND video = Api().GetWindow(handle_);
  ASSERT_TRUE(IsWindow(video));
  EXPECT_EQ(GetParent(video), host_);
  // Posting only queues the message for the thread that created the window, so it arrives once the
  // wait below pumps.
  PostMessageW(video, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(10, 20));
  ASSERT_TRUE(PumpUntil([] { return !Events().mouse.empty(); }, 2000));
  EXPECT_EQ(Events().mouse[0], WM_LBUTTONDBLCLK);
}

TEST_F(Playback, CallsFromOtherThreadsDeliverOnTheCreatingThread) {
  int handle = handle_;
  std::thread worker([handle] { Api().OpenA(handle, Fixture("bars.mp4").c_str()); });
  // This thread pumps nothing while it is blocked in join, so OpenA must return without needing
  // the creating thread to handle a message; otherwise both would hang. The same goes for
  // GetPosition in the reader below.
  worker.join();
  ASSERT_TRUE(PumpUntil([] { return Events().SawState(1, 5); }, 15000));
  int position = 0;
  std::thread reader([&] {
    for (int i = 0; i < 50; ++i) position = std::max(position, Api().GetPosition(handle));
  });
  reader.join();
  for (DWORD t : Events().threads) EXPECT_EQ(t, GetCurrentThreadId());
}

// Run by ctest a second time with no sound server (QV_NO_SOUND=1): the picture plays alone.
TEST_F(Playback, WithoutSoundDeviceThePicturePlaysAlone) {
  if (!getenv("QV_NO_SOUND")) GTEST_SKIP() << "needs the run without a sound server";
  ASSERT_TRUE(OpenAndPlay(Fixture("bars.mp4")));
  int p0 = Position();
  PumpFor(800);
  // With no sound output to pace it, the position must still advance by more than half of the 800
  // ms pumped.
  EXPECT_GT(Position(), p0 + 400);
  EXPECT_EQ(Api().SetVolume(handle_, 30), 1);
  EXPECT_EQ(Api().GetVolume(handle_), 30);
  EXPECT_FALSE(OpenAndPlay(Fixture("tone.m4a"))) << "nothing to play without sound";
  // OpenAndPlay also returns false on a time-out; this pair proves that the open was actually
  // refused.
  EXPECT_TRUE(Events().SawState(1, 0));
}

TEST(Wrapper, UnknownHandlesGiveZeroAndEmptyText) {
  ASSERT_TRUE(Api().Load());
  // Zero, a negative and a large number never handed out here: each call must answer with its
  // neutral value, and Destroy must report 0 too.
  for (int h : {0, -1, 777777}) {
    EXPECT_EQ(Api().OpenA(h, "x"), 0);
    EXPECT_EQ(Api().Close(h), 0);
    EXPECT_EQ(Api().Play(h), 0);
    EXPECT_EQ(Api().Pause(h), 0);
    EXPECT_EQ(Api().GetState(h), 0);
    EXPECT_EQ(Api().GetDuration(h), 0);
    EXPECT_EQ(Api().GetPosition(h), 0);
    EXPECT_EQ(Api().SetPosition(h, 5), 0);
    EXPECT_EQ(Api().GetVolume(h), 0);
    EXPECT_EQ(Api().SetVolume(h, 5), 0);
    EXPECT_EQ(Api().GetWindow(h), nullptr);
    EXPECT_STREQ(Api().GetVersion(h), "");
    EXPECT_STREQ(Api().GetConfigA(h, 2), "");
    EXPECT_EQ(Api().SetConfigA(h, 2, "x"), 0);
    EXPECT_EQ(Api().Destroy(h), 0);
  }
  EXPECT_EQ(MakeEngine(nullptr, 10, 10), 0) << "no parent window";
}

TEST(Wrapper, CreateDestroyLeavesNoWindow) {
  ASSERT_TRUE(Api().Load());
  HWND host = MakeChildHost(320, 240);
  int a = MakeEngine(host, 320, 240), b = MakeEngine(host, 160, 120);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_NE(a, b);
  EXPECT_STRNE(Api().GetVersion(a), "");
  // Fetched before Destroy, because an unknown handle yields a null window and there would be
  // nothing left to test with IsWindow.
  HWND wa = Api().GetWindow(a);
  EXPECT_EQ(Api().Destroy(a), 1);
  PumpFor(50);
  EXPECT_FALSE(IsWindow(wa));
  EXPECT_EQ(Api().GetState(a), 0);
  EXPECT_EQ(Api().Destroy(a), 0);
  // The parent going first leaves the engine usable until it is destroyed.
  DestroyWindow(host);
  EXPECT_EQ(Api().GetState(b), 0);
  // Still 1 although the parent window is gone: the handle stays valid until its own Destroy.
  EXPECT_EQ(Api().Destroy(b), 1);
}

TEST(Wrapper, DestroyWhileAnotherThreadCalls) {
  // Another thread's call in flight when the engine goes must not reach a freed engine.
  ASSERT_TRUE(Api().Load());
  HWND host = MakeChildHost(320, 240);
  for (int round = 0; round < 10; ++round) {
    int handle = MakeEngine(host, 320, 240);
    // Asserted before the thread starts, since returning early with a joinable std::thread would
    // terminate the program.
    ASSERT_GT(handle, 0);
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    // Captures this round's locals by reference, so the thread must be joined before the round
    // ends.
    std::thread caller([&] {
      while (!stop) {
        Api().GetPosition(handle);
        Api().GetConfigA(handle, 506);
        Api().SetVolume(handle, 50);
        ++calls;
      }
    });
    while (calls < 20) Sleep(0);
    // The caller has finished at least 20 passes and is still looping, so Destroy runs against
    // live calls.
    EXPECT_EQ(Api().Destroy(handle), 1);
    EXPECT_EQ(Api().GetVolume(handle), 0) << "a destroyed handle is unknown";
    // Set only after Destroy, so the caller keeps using the handle while it is being destroyed and
    // after it has become unknown.
    stop = true;
    caller.join();
    PumpFor(10);
  }
  DestroyWindow(host);
}

}  // namespace
