// HLS addresses through the engine against hls_server.py: VOD (duration, a seek to a segment),
// AES-128, a segment that fails once (asked again) and one that is gone (passed over), a live
// window (started near its edge, reloaded, no duration, a long pause resumed where the stream
// is), a master whose first variant cannot
// keep up (stepped down) and one with room to spare (stepped up), and sound renditions as tracks. Every request carries the cookie.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "harness.h"

using namespace qvtest;

namespace {

const char kCookie[] = "QVHLS=cookie-1";

std::string Port() {
  const char* p = std::getenv("QV_HLS_PORT");
  return p ? p : "";
}
std::string Url(const std::string& path) { return "http://127.0.0.1:" + Port() + path; }

struct Logged {
  std::string path, cookie;
};
std::vector<Logged> Log() {
  std::vector<Logged> out;
  std::istringstream in(HttpGetText(Url("/log")));
  std::string line;
  while (std::getline(in, line)) {
    std::size_t tab = line.find('\t');
    if (tab != std::string::npos) out.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  return out;
}
int Count(const std::vector<Logged>& log, const std::string& path) {
  int n = 0;
  for (const Logged& l : log) n += l.path == path;
  return n;
}

class Hls : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Port().empty()) << "run through hls_server.py";
    EngineTest::SetUp();
    seen_ = Log().size();
    Api().SetConfigA(handle_, 1105, kCookie);
  }
  // The requests since this test began, each checked for the cookie.
  std::vector<Logged> Requests() {
    std::vector<Logged> all = Log(), mine(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
    for (const Logged& l : mine) EXPECT_EQ(l.cookie, kCookie) << l.path;
    return mine;
  }
  int Position() { return Api().GetPosition(handle_); }
  bool PlaysPast(int ms, int timeoutMs) {
    return PumpUntil([&] { return Position() > ms && Api().GetState(handle_) == 5; }, timeoutMs);
  }
  std::size_t seen_ = 0;
};

TEST_F(Hls, VodHasItsDurationAndSeeksToTheSegment) {
  ASSERT_TRUE(Open(Url("/vod/index.m3u8"), 20000));
  EXPECT_NEAR(Api().GetDuration(handle_), 20000, 300);
  Api().SetPosition(handle_, 13000);
  ASSERT_TRUE(PumpUntil([&] { return Api().IsSeeking(handle_) == 0; }, 15000));
  ASSERT_TRUE(PlaysPast(13300, 15000)) << Position();
  std::vector<Logged> log = Requests();
  EXPECT_EQ(Count(log, "/vod/index.m3u8"), 1);  // a VOD list is read once
  EXPECT_GE(Count(log, "/vod/seg6.ts"), 1);       // 12-14 s
}

TEST_F(Hls, EncryptedSegmentsPlay) {
  ASSERT_TRUE(Open(Url("/aes/index.m3u8"), 20000));
  ASSERT_TRUE(PlaysPast(2500, 10000)) << Position();  // into the second segment: both decrypted
  EXPECT_GT(Api().GetVideoWidth(handle_), 0);
  std::vector<Logged> log = Requests();
  EXPECT_GE(Count(log, "/aes/key.bin"), 1);
  EXPECT_GE(Count(log, "/aes/seg1.ts"), 1);
}

TEST_F(Hls, AFailedSegmentIsAskedAgainAndAGoneOneIsPassedOver) {
  struct Case {
    const char* route;
    int asks;  // requests for its segment 2
  } cases[] = {{"/fail", 2}, {"/gone", 1}};
  for (const Case& c : cases) {
    Events().Clear();
    ASSERT_TRUE(Open(Url(std::string(c.route) + "/index.m3u8"), 20000)) << c.route;
    Api().SetPosition(handle_, 3000);
    // Past segment 2 (4-6 s), still playing: the stream did not end there.
    ASSERT_TRUE(PlaysPast(7000, 20000)) << c.route << " at " << Position();
    EXPECT_EQ(Count(Requests(), std::string(c.route) + "/seg2.ts"), c.asks) << c.route;
    Api().Close(handle_);
    PumpUntil([&] { return Api().GetState(handle_) == 0; }, 5000);
  }
}

TEST_F(Hls, LiveStartsNearTheEdgeAndReloads) {
  ASSERT_TRUE(Open(Url("/live/index.m3u8"), 20000));
  EXPECT_EQ(Api().GetDuration(handle_), 0);  // live: no end to show
  int at = Position();
  PumpFor(6000);
  EXPECT_GT(Position(), at + 3000);
  std::vector<Logged> log = Requests();
  EXPECT_GE(Count(log, "/live/index.m3u8"), 2);
  // The first segment asked is among the window's last three, not its first.
  int first = -1;
  for (const Logged& l : log)
    if (first < 0 && l.path.compare(0, 9, "/live/seg") == 0) first = std::atoi(l.path.c_str() + 9);
  EXPECT_GE(first, 4);
}

TEST_F(Hls, ALivePauseLongerThanTheWindowResumesWhereTheStreamIs) {
  ASSERT_TRUE(Open(Url("/short/index.m3u8"), 20000));
  ASSERT_TRUE(PlaysPast(Position() + 500, 10000));
  Api().Pause(handle_);
  ASSERT_TRUE(PumpUntil([&] { return Api().GetState(handle_) == 3; }, 5000));
  std::size_t before = Requests().size();
  PumpFor(8000);  // the 6 s window has moved past all it held
  Api().Play(handle_);
  // Playing again from segments that are in the window now, never ending.
  int at = Position();
  ASSERT_TRUE(PlaysPast(at + 1500, 15000)) << Position();
  std::vector<Logged> log = Requests();
  int newest = -1, asked = -1;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].path.compare(0, 10, "/short/seg") != 0) continue;
    int seq = std::atoi(log[i].path.c_str() + 10);
    (i < before ? newest : asked) = std::max(i < before ? newest : asked, seq);
  }
  EXPECT_GE(asked, newest + 3) << "asked up to " << asked << " after the pause, " << newest << " before it";
}

TEST_F(Hls, AVariantThatCannotKeepUpIsSteppedDown) {
  ASSERT_TRUE(Open(Url("/abr/master.m3u8"), 30000));
  ASSERT_TRUE(PumpUntil([&] { return Count(Requests(), "/abr/low/index.m3u8") > 0; }, 30000));
  // Playing on from the low variant's segments.
  int at = Position();
  ASSERT_TRUE(PlaysPast(at + 2000, 20000)) << Position();
  std::vector<Logged> log = Requests();
  int low = 0;
  for (const Logged& l : log) low += l.path.compare(0, 12, "/abr/low/seg") == 0;
  EXPECT_GE(low, 1);
}

TEST_F(Hls, AVariantWithRoomToSpareIsSteppedUp) {
  ASSERT_TRUE(Open(Url("/abr/up.m3u8"), 20000));
  ASSERT_TRUE(PumpUntil([&] {
    for (const Logged& l : Requests())
      if (l.path.compare(0, 13, "/abr/fast/seg") == 0) return true;
    return false;
  }, 20000));
  int at = Position();
  ASSERT_TRUE(PlaysPast(at + 2000, 20000)) << Position();
  EXPECT_GE(Count(Requests(), "/abr/low/seg0.ts"), 1);  // it began low, as the master said
}

TEST_F(Hls, SoundRenditionsAreTracks) {
  ASSERT_TRUE(Open(Url("/rend/master.m3u8"), 20000));
  // Both renditions listed as sound tracks with their languages; the default one plays.
  const char* tracks = Api().GetConfigA(handle_, 600);
  std::istringstream in(tracks ? tracks : "");
  std::vector<std::string> audio;
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 6, "audio\t") == 0) audio.push_back(line);
  ASSERT_EQ(audio.size(), 2u) << tracks;
  EXPECT_NE(audio[0].find("\ten\t"), std::string::npos) << audio[0];
  EXPECT_NE(audio[1].find("\tzh\t"), std::string::npos) << audio[1];
  EXPECT_NE(audio[0].find("selected"), std::string::npos) << audio[0];
  ASSERT_TRUE(PlaysPast(1000, 10000));
  // The other one by its id: from then on its segments are asked for.
  EXPECT_EQ(Api().SetConfigA(handle_, 601, "1"), 1);
  EXPECT_TRUE(PumpUntil([&] {
    std::vector<Logged> log = Requests();
    for (const Logged& l : log)
      if (l.path.compare(0, 12, "/rend/zh/seg") == 0) return true;
    return false;
  }, 15000));
  EXPECT_TRUE(PlaysPast(Position() + 1000, 10000));
}

}  // namespace
