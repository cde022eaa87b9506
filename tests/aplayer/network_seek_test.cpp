// Where seeks land over a slow link (media_server.py's /link: 200 ms before each response,
// 12 Mbit/s) against a local file, on the corpus's 720p clip (6 Mbit/s, 20 s, a key frame
// every 5 s): uncached targets on the network land on the key frame at or before them,
// cached ones and local files exactly; a step forward never lands before where playback was.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <sstream>

#include "corpus.h"
#include "engine_fixture.h"
#include "harness.h"

using namespace qvtest;

namespace {

const char kFile[] = "seek720_h264.mp4";
const int kKeyMs = 5000;  // key frame distance of the clip

std::string Url(const char* route) { return "http://127.0.0.1:" + MediaPort() + "/" + route + "/" + kFile; }

std::string Config(int handle, int id) {
  const char* v = Api().GetConfigA(handle, id);
  return v ? v : "";
}

int FrameTime(int handle) { return atoi(Config(handle, 507).c_str()); }

class NetworkSeek : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(MediaPort().empty()) << "run through media_server.py";
    size_ = CorpusFileSize(kFile);
    ASSERT_GT(size_, 8 << 20) << kFile << " missing or too small";
    EngineTest::SetUp();
  }

  struct Landing {
    std::string kind;  // 615 after the seek
    int frameMs = -1;  // 507 once the seek is over
    int positionMs = -1;
    DWORD playingAgainMs = 0;  // from the seek to a picture past the landing
  };

  // Seeks and waits (bounded, against hangs only) until a picture after the landing is shown.
  Landing SeekAndWait(int ms) {
    Landing out;
    DWORD start = GetTickCount();
    Api().SetPosition(handle_, ms);
    EXPECT_TRUE(PumpUntil([&] { return Api().IsSeeking(handle_) == 0; }, 20000)) << "seek to " << ms << " hangs";
    out.kind = Config(handle_, 615);
    out.frameMs = FrameTime(handle_);
    out.positionMs = Api().GetPosition(handle_);
    EXPECT_TRUE(PumpUntil([&] { return FrameTime(handle_) > out.frameMs + 100; }, 20000))
        << "does not play again after the seek to " << ms;
    out.playingAgainMs = GetTickCount() - start;
    return out;
  }

  long long size_ = 0;
};

// The table: what each medium does with the same seeks.
TEST_F(NetworkSeek, LandsByWhereTheBytesAre) {
  struct Case {
    const char* what;
    std::string address;
  } cases[] = {
      {"local file", CorpusFile(kFile)},
      {"network 200 ms / 12 Mbit/s", Url("link")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool network = c.address.compare(0, 7, "http://") == 0;
    ASSERT_TRUE(Open(c.address, 20000));
    ASSERT_TRUE(PumpUntil([&] { return Api().GetPosition(handle_) >= 1000; }, 10000));
    size_t before = ServerRequests().size();

    // Far ahead, past anything read yet: the key frame before it over the network.
    Landing ahead = SeekAndWait(13300);
    printf("%s: seek to 13.3 s landed %s at %d ms, playing again after %lu ms\n", c.what, ahead.kind.c_str(),
           ahead.frameMs, ahead.playingAgainMs);
    if (network) {
      EXPECT_EQ(ahead.kind, "keyframe");
      EXPECT_NEAR(ahead.frameMs, 10000, 50);
      EXPECT_NEAR(ahead.positionMs, 10000, 300) << "the position follows the key frame";
      // The reader asked from the key frame on (about 10/20 of the file at a constant rate),
      // not from the target.
      std::vector<ServedRequest> log = ServerRequests();
      ASSERT_GT(log.size(), before);
      EXPECT_LT(log[before].start, size_ * 11 / 20) << "first request after the seek starts at " << log[before].start;
    } else {
      EXPECT_EQ(ahead.kind, "exact");
      EXPECT_NEAR(ahead.frameMs, 13300, 50);
    }

    // At once a step forward: over the network its key frame (10 s) lies behind where playback
    // is and the target is not read yet, so the next key frame; never before where it was.
    int from = Api().GetPosition(handle_);
    Landing step = SeekAndWait(from + 3000);
    printf("%s: step from %d ms to %d ms landed %s at %d ms, playing again after %lu ms\n", c.what, from,
           from + 3000, step.kind.c_str(), step.frameMs, step.playingAgainMs);
    EXPECT_GE(step.frameMs, from);
    if (step.kind == "keyframe") {
      EXPECT_EQ(step.frameMs % kKeyMs, 0) << "a key frame lands on its own time";
    }
    if (!network) {
      EXPECT_EQ(step.kind, "exact");
    }

    // Back within what has been read by now (the key frame and the target cached): exact.
    ASSERT_TRUE(PumpUntil([&] { return Api().GetPosition(handle_) >= step.frameMs + 2000; }, 15000));
    Landing cached = SeekAndWait(step.frameMs + 1000);
    printf("%s: seek back to cached %d ms landed %s at %d ms, playing again after %lu ms\n", c.what,
           step.frameMs + 1000, cached.kind.c_str(), cached.frameMs, cached.playingAgainMs);
    EXPECT_EQ(cached.kind, "exact");
    EXPECT_NEAR(cached.frameMs, step.frameMs + 1000, 50);
    EXPECT_EQ(Api().GetState(handle_), 5);
    Api().Close(handle_);
    ASSERT_TRUE(PumpUntil([&] { return Api().GetState(handle_) == 0; }, 5000));
    Events().Clear();
  }
}

// Dragging: the seeks on the way land on key frames and the last one asked wins; after the
// release the usual rule applies again.
TEST_F(NetworkSeek, ScrubbingLandsOnKeyFramesLastWins) {
  ASSERT_TRUE(Open(Url("link"), 20000));
  ASSERT_TRUE(PumpUntil([&] { return Api().GetPosition(handle_) >= 500; }, 10000));
  EXPECT_EQ(Api().SetConfigA(handle_, 621, "1"), 1);
  for (int ms : {3000, 6000, 7500, 9000, 16200}) {
    Api().SetPosition(handle_, ms);
    PumpFor(60);
  }
  ASSERT_TRUE(PumpUntil([&] { return Api().IsSeeking(handle_) == 0; }, 20000));
  EXPECT_EQ(Config(handle_, 615), "keyframe");
  EXPECT_TRUE(PumpUntil([&] { return FrameTime(handle_) >= 15000; }, 20000)) << "the last seek wins";
  EXPECT_NEAR(FrameTime(handle_), 15000, 1500);
  ASSERT_TRUE(PumpUntil([&] { return FrameTime(handle_) >= 15600; }, 10000));
  EXPECT_EQ(Api().SetConfigA(handle_, 621, "0"), 1);
  // Released over a key frame's own bytes, already read: exact.
  Landing release = SeekAndWait(15200);
  EXPECT_EQ(release.kind, "exact");
  EXPECT_NEAR(release.frameMs, 15200, 50);
  EXPECT_EQ(Api().SetConfigA(handle_, 615, "exact"), 0) << "read-only";
}

// A server that ignores Range (200 and the whole file to every request): playing with seeks
// forward and back costs less than the file twice.
TEST_F(NetworkSeek, ServerIgnoringRangeIsReadOnce) {
  long long served = ServedBytes("norange");
  ASSERT_TRUE(Open(Url("norange"), 20000));
  ASSERT_TRUE(PumpUntil([&] { return Api().GetPosition(handle_) >= 2000; }, 10000));
  for (int ms : {14000, 4000, 17000}) {
    Api().SetPosition(handle_, ms);
    ASSERT_TRUE(PumpUntil([&] { return Api().IsSeeking(handle_) == 0; }, 20000));
    ASSERT_TRUE(PumpUntil([&] { return Api().GetPosition(handle_) >= ms + 1500; }, 10000)) << ms;
  }
  ASSERT_TRUE(PumpUntil([&] { return Api().GetState(handle_) == 0; }, 10000)) << "plays to the end";
  EXPECT_TRUE(Events().SawState(6, 0));
  long long bytes = ServedBytes("norange") - served;
  printf("server without Range: %lld bytes served for a %lld-byte file (%.2f)\n", bytes, size_,
         static_cast<double>(bytes) / size_);
  EXPECT_LT(bytes, 2 * size_);
  EXPECT_GE(bytes, size_);
}

}  // namespace
