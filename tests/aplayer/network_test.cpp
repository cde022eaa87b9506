// Network playback through the engine's own byte stream against media_server.py (loopback).
#include <gtest/gtest.h>
#include <windows.h>
#include <wininet.h>

#include <cstdio>
#include <sstream>
#include <thread>

#include "aplayer/stream/http_reader.h"
#include "harness.h"

using namespace qvtest;

namespace {

std::string Env(const char* name) {
  char buf[256] = {};
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof(buf));
  return n && n < sizeof(buf) ? std::string(buf, n) : std::string();
}

std::string Base() { return "http://127.0.0.1:" + Env("QV_MEDIA_PORT"); }

// The server's record of /media requests: (start, end) each.
std::vector<std::pair<long, long>> ServerLog() {
  std::vector<std::pair<long, long>> out;
  std::istringstream in(HttpGetText(Base() + "/log"));
  long a, b;
  while (in >> a >> b) out.emplace_back(a, b);
  return out;
}

class Network : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Env("QV_MEDIA_PORT").empty()) << "run through media_server.py";
    ASSERT_TRUE(Api().Load());
    host_ = MakeHost(640, 480);
    Events().Clear();
    handle_ = MakeEngine(host_, 640, 480);
    ASSERT_GT(handle_, 0);
  }
  void TearDown() override {
    if (handle_) Api().Destroy(handle_);
    PumpFor(50);
  }
  // Opens and waits for the outcome: true when playing, false after 1 -> 0.
  bool Open(const std::string& url, int timeoutMs = 15000) {
    Events().Clear();
    Api().OpenA(handle_, url.c_str());
    PumpUntil([] { return Events().SawState(1, 5) || Events().SawState(1, 0); }, timeoutMs);
    return Events().SawState(1, 5);
  }
  HWND host_ = nullptr;
  int handle_ = 0;
};

TEST_F(Network, FailuresEndInIdle) {
  Api().SetConfigA(handle_, 1105, Env("QV_MEDIA_COOKIE").c_str());
  const std::string cases[] = {
      Base() + "/media/absent.mp4",     // 404
      Base() + "/drop/bars_net.mp4",    // connection dropped mid-body
      "http://127.0.0.1:1/bars.mp4",    // nothing listens
  };
  for (const std::string& url : cases) {
    DWORD start = GetTickCount();
    EXPECT_FALSE(Open(url)) << url;
    EXPECT_TRUE(Events().SawState(1, 0)) << url;
    EXPECT_LT(GetTickCount() - start, 12000u) << url;
    EXPECT_EQ(Api().GetState(handle_), 0);
  }
}

TEST_F(Network, CookieRequired) {
  EXPECT_FALSE(Open(Base() + "/media/bars_net.mp4")) << "403 without the cookie";
  Api().SetConfigA(handle_, 1105, "FTN5K=wrong");
  EXPECT_FALSE(Open(Base() + "/media/bars_net.mp4"));
  Api().SetConfigA(handle_, 1105, Env("QV_MEDIA_COOKIE").c_str());
  EXPECT_TRUE(Open(Base() + "/media/bars_net.mp4"));
}

TEST_F(Network, PlaysBuffersAndSeeksOverRangeRequests) {
  Api().SetConfigA(handle_, 1105, Env("QV_MEDIA_COOKIE").c_str());
  const long size = 217430;  // bars_net.mp4
  size_t before = ServerLog().size();
  ASSERT_TRUE(Open(Base() + "/media/bars_net.mp4"));
  const std::vector<int> buffers = Events().buffers;
  ASSERT_FALSE(buffers.empty());
  EXPECT_EQ(buffers.front(), 0);
  EXPECT_EQ(buffers.back(), 100);
  for (size_t i = 1; i < buffers.size(); ++i) EXPECT_GE(buffers[i], buffers[i - 1]);
  EXPECT_EQ(Api().GetBufferProgress(handle_), 100);
  EXPECT_NEAR(Api().GetDuration(handle_), 4000, 100);
  EXPECT_EQ(Api().GetVideoWidth(handle_), 320);
  ASSERT_TRUE(PumpUntil([&] { return Api().GetPosition(handle_) > 300; }, 4000));

  Api().SetPosition(handle_, 3000);
  ASSERT_TRUE(PumpUntil([&] { return Api().IsSeeking(handle_) == 0; }, 4000));
  PumpFor(300);
  EXPECT_NEAR(Api().GetPosition(handle_), 3300, 1000);
  EXPECT_EQ(Api().GetState(handle_), 5);

  // Everything came in ranges: one first block from 0, the rest (the middle of the file
  // included) from requests that start past it. The read-ahead takes a file this small whole,
  // so no request jumps here: HttpReader.JumpsAheadWithARangeRequest shows that on a big one.
  auto log = ServerLog();
  ASSERT_GT(log.size(), before + 1);
  EXPECT_EQ(log[before], std::make_pair(0L, 65536L));
  bool middle = false;
  for (size_t i = before + 1; i < log.size(); ++i) {
    EXPECT_GT(log[i].first, 0);
    middle |= log[i].first <= size / 2 && size / 2 < log[i].second;
  }
  EXPECT_TRUE(middle);
  Api().Close(handle_);
  EXPECT_TRUE(PumpUntil([] { return Events().SawState(6, 0); }, 5000));
}

TEST_F(Network, SlowServerStillPlays) {
  Api().SetConfigA(handle_, 1105, Env("QV_MEDIA_COOKIE").c_str());
  ASSERT_TRUE(Open(Base() + "/slow/bars_net.mp4"));
  EXPECT_EQ(Events().buffers.back(), 100);
  ASSERT_TRUE(PumpUntil([&] { return Api().GetPosition(handle_) > 500; }, 5000));
  // Closing while data is still coming in returns promptly.
  DWORD start = GetTickCount();
  Api().Close(handle_);
  EXPECT_TRUE(PumpUntil([] { return Events().SawState(6, 0); }, 5000));
  EXPECT_LT(GetTickCount() - start, 4000u);
}

TEST_F(Network, CloseWhileOpeningASlowStream) {
  Api().SetConfigA(handle_, 1105, Env("QV_MEDIA_COOKIE").c_str());
  Events().Clear();
  Api().OpenA(handle_, (Base() + "/slow/bars_net.mp4").c_str());
  PumpFor(150);
  DWORD start = GetTickCount();
  Api().Close(handle_);
  ASSERT_TRUE(PumpUntil([] { return Api().GetState(0) == 0 && !Events().states.empty() &&
                                    Events().states.back().second == 0; }, 5000));
  EXPECT_LT(GetTickCount() - start, 4000u);
  EXPECT_FALSE(Events().SawState(1, 5));
}

// The engine's reader itself, on a file far larger than its read-ahead window.
class HttpReaderTest : public ::testing::Test {
 protected:
  static constexpr long long kSize = 40ll * 1024 * 1024;  // past the cache cap: a jump back is gone
  static uint8_t ByteAt(long long i) { return static_cast<uint8_t>((i * 131) ^ (i >> 11)); }
  static void SetUpTestSuite() {
    // media_server.py serves build/netroot (see CMakeLists.txt); the file is made here.
    std::string dir = WindowsPath(std::string(QV_BINARY_DIR) + "/netroot");
    CreateDirectoryA(dir.c_str(), nullptr);
    HANDLE f = CreateFileA((dir + "\\big.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> chunk(1 << 20);
    for (long long at = 0; at < kSize; at += chunk.size()) {
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = ByteAt(at + static_cast<long long>(i));
      DWORD done = 0;
      WriteFile(f, chunk.data(), static_cast<DWORD>(chunk.size()), &done, nullptr);
    }
    CloseHandle(f);
  }
  std::wstring Url(const char* route) {
    std::string u = Base() + route + "big.bin";
    return std::wstring(u.begin(), u.end());
  }
  // Reads [pos, pos + n) and checks every byte.
  static bool ReadsRight(aplayer::HttpReader& r, long long pos, int n) {
    std::vector<uint8_t> buf(n);
    for (int got = 0; got < n;) {
      int k = r.Read(pos + got, buf.data() + got, n - got);
      if (k <= 0) return false;
      got += k;
    }
    for (int i = 0; i < n; ++i)
      if (buf[i] != ByteAt(pos + i)) return false;
    return true;
  }
};

TEST_F(HttpReaderTest, JumpsAheadWithARangeRequest) {
  aplayer::HttpReader reader(Url("/media/"), Env("QV_MEDIA_COOKIE"), nullptr, nullptr);
  size_t before = ServerLog().size();
  int status = 0;
  ASSERT_TRUE(reader.Connect(&status));
  EXPECT_EQ(status, 206);
  EXPECT_EQ(reader.Length(), kSize);
  ASSERT_TRUE(ReadsRight(reader, 0, 300000));
  // Far past the read-ahead window: one request starts at the block of the target.
  const long long target = 20ll * 1024 * 1024 + 12345;
  ASSERT_TRUE(ReadsRight(reader, target, 100000));
  ASSERT_TRUE(ReadsRight(reader, kSize - 1000, 1000));
  std::vector<uint8_t> tail(10);
  EXPECT_EQ(reader.Read(kSize, tail.data(), 10), 0) << "end of the resource";
  auto log = ServerLog();
  bool jumped = false;
  for (size_t i = before; i < log.size(); ++i) jumped |= log[i].first == target / 65536 * 65536;
  EXPECT_TRUE(jumped);
  aplayer::HttpReaderStats stats = reader.Stats();
  EXPECT_LE(stats.peakCachedBytes, aplayer::HttpReader::kCacheBytes + 65536) << "the cache stays bounded";
  EXPECT_LT(stats.requests, 20);
}

// A server that ignores Range answers every request with 200 and the whole file: the reader
// keeps that response and reads on through a jump ahead; only a jump back to bytes the cache
// let go asks again, once. No byte range comes more than twice.
TEST_F(HttpReaderTest, ServerIgnoringRangeIsReadForward) {
  long long before = ServedBytes("norange");
  aplayer::HttpReader reader(Url("/norange/"), "", nullptr, nullptr);
  int status = 0;
  ASSERT_TRUE(reader.Connect(&status));
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(reader.IgnoresRange());
  EXPECT_EQ(reader.Length(), kSize);
  ASSERT_TRUE(ReadsRight(reader, 0, 1 << 20));
  // Ahead: read on. Everything up to there went through the 32 MiB cache, the start is gone.
  ASSERT_TRUE(ReadsRight(reader, 38ll << 20, 1 << 20));
  EXPECT_EQ(reader.Stats().requests, 1);
  ASSERT_TRUE(ReadsRight(reader, 2ll << 20, 1 << 20));  // behind, evicted: asked again
  ASSERT_TRUE(ReadsRight(reader, 3ll << 20, 1 << 20));
  EXPECT_EQ(reader.Stats().requests, 2);
  EXPECT_LE(reader.Stats().peakCachedBytes, aplayer::HttpReader::kCacheBytes + 65536);
  reader.Abort();
  PumpFor(300);  // the server notices the closed connection
  long long bytes = ServedBytes("norange") - before;
  printf("server without Range: %lld bytes served for a %lld-byte file\n", bytes, kSize);
  EXPECT_LT(bytes, 2 * kSize);
}

TEST_F(HttpReaderTest, AbortEndsAWaitingRead) {
  aplayer::HttpReader reader(Url("/slow/"), Env("QV_MEDIA_COOKIE"), nullptr, nullptr);
  ASSERT_TRUE(reader.Connect(nullptr));
  std::thread aborter([&] {
    Sleep(300);
    reader.Abort();
  });
  // At 256 KiB/s this read would take over a minute.
  std::vector<uint8_t> buf(64 * 1024);
  DWORD start = GetTickCount();
  int result = 0;
  for (long long pos = 0; pos < kSize && result >= 0; pos += result > 0 ? result : 0) result = reader.Read(pos, buf.data(), 65536);
  aborter.join();
  EXPECT_EQ(result, -1);
  EXPECT_LT(GetTickCount() - start, 3000u);
}

}  // namespace