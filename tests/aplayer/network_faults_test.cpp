// Network trouble while playing, from media_server.py's /cut, /gone and /stall routes over the
// corpus's 1080p clip (22 s, about 3 MB).
#include <gtest/gtest.h>
#include <windows.h>
#include <wininet.h>

#include <cstdio>
#include <sstream>

#include "corpus.h"
#include "engine_fixture.h"
#include "harness.h"

using namespace qvtest;

namespace {

const char kFile[] = "hd1080_h264.mp4";

class NetworkFaults : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(MediaPort().empty()) << "run through media_server.py";
    size_ = CorpusFileSize(kFile);
    for (const Clip& c : LoadCorpus())
      if (c.name == kFile) durationMs_ = c.durationMs;
    ASSERT_GT(size_, 1 << 20) << kFile << " missing or too small";
    EngineTest::SetUp();
  }
  // The trouble comes at a share of the file past what any open needs.
  std::string Url(const char* route, int percent) {
    at_ = size_ * percent / 100;
    return "http://127.0.0.1:" + MediaPort() + "/" + route + "/" + kFile + "?at=" + std::to_string(at_);
  }
  long long size_ = 0, at_ = 0;
  int durationMs_ = 0;
};

// The connection drops mid-playback (sent at 256 KiB/s, the cut at 30% comes seconds into
// it): the engine either asks again from where it stopped and plays on, or ends (6 then 0).
// It never hangs playing nothing.
TEST_F(NetworkFaults, DroppedConnectionEndsOrRecovers) {
  ASSERT_TRUE(Open(Url("cut", 30), 20000));
  const int cutTime = static_cast<int>(durationMs_ * at_ / size_);  // about where the cut falls in the clip
  bool recovered = false;
  bool settled = PumpUntil(
      [&] {
        if (Api().GetState(handle_) == 0) return true;
        if (Api().GetPosition(handle_) < cutTime + 2000) return false;
        // Well past the cut and still playing: only a new request can have brought that.
        std::vector<ServedRequest> log = ServerRequests();
        bool cut = false;
        for (const ServedRequest& r : log) {
          if (cut && r.start <= at_ && at_ < r.end) recovered = true;
          cut |= r.start <= at_ && at_ < r.end;
        }
        return true;
      },
      40000);
  ASSERT_TRUE(settled) << "neither ended nor played past the cut: state " << Api().GetState(handle_)
                       << ", position " << Api().GetPosition(handle_);
  printf("dropped connection: %s at %d ms\n", Api().GetState(handle_) == 0 ? "ended" : "recovered",
         Api().GetPosition(handle_));
  if (Api().GetState(handle_) == 0) {
    EXPECT_TRUE(Events().SawState(6, 0));
  } else {
    EXPECT_TRUE(recovered) << "plays past the dropped connection without asking for those bytes again";
    EXPECT_EQ(Api().GetState(handle_), 5);
  }
  Api().Close(handle_);
  EXPECT_TRUE(PumpUntil([&] { return Api().GetState(handle_) == 0; }, 5000));
}

// The connection drops at 30% and the server never answers again: after its retries the
// engine reports a failure the way a failed open does (1 then 0), never a normal end (6).
TEST_F(NetworkFaults, ConnectionGoneForGoodIsAFailure) {
  ASSERT_TRUE(Open(Url("gone", 30), 20000));
  const size_t opened = Events().states.size();
  ASSERT_TRUE(PumpUntil([&] { return Api().GetState(handle_) == 0; }, 40000))
      << "still in state " << Api().GetState(handle_) << " at " << Api().GetPosition(handle_) << " ms";
  std::vector<std::pair<int, int>> after(Events().states.begin() + opened, Events().states.end());
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].second, 1) << "from " << after[0].first;
  EXPECT_EQ(after[1], std::make_pair(1, 0));
  EXPECT_FALSE(Events().SawState(5, 6));
}

// The server pauses for 8 s at 15% of the file (3 s into the clip), sending at full speed
// otherwise: the engine runs dry while playing and reports buffer progress below 100, then
// 100, and plays on once the data comes again.
TEST_F(NetworkFaults, StallShowsBufferProgressWhilePlaying) {
  ASSERT_TRUE(Open(Url("stall", 15), 20000));
  const size_t opened = Events().buffers.size();
  bool waiting = false;
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (size_t i = opened; i < Events().buffers.size(); ++i) waiting |= Events().buffers[i] < 100;
        return waiting && Api().GetState(handle_) == 5;
      },
      20000))
      << "no buffer progress below 100 while playing; state " << Api().GetState(handle_);
  int stalledAt = Api().GetPosition(handle_);
  ASSERT_TRUE(PumpUntil([] { return Events().buffers.back() == 100; }, 15000)) << "buffering never ends";
  EXPECT_TRUE(PumpUntil([&] { return Api().GetPosition(handle_) > stalledAt + 1000; }, 5000))
      << "does not play on after the stall";
  EXPECT_EQ(Api().GetState(handle_), 5);
  Api().Close(handle_);
  EXPECT_TRUE(PumpUntil([] { return Events().SawState(6, 0); }, 5000));
}

}  // namespace
