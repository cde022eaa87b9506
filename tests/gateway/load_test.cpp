// Many idle and slow connections at once: a player-like client's stream keeps its rate, the
// status page answers, connections over the caps are closed, memory and descriptors stay
// bounded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "gateway/gateway.h"
#include "gateway_client.h"
#include "seeded_gateway.h"
#include "seeder.h"

namespace fs = std::filesystem;
using namespace qvgate;
using namespace qvgate_test;

namespace {

// Gateway, seeder and test clients share this process, so the figure covers them all.
long ResidentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The listing's own descriptor is counted too, which cancels out when two counts are subtracted.
long OpenDescriptors() {
  long n = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

// Seconds to fetch the whole file, checked byte for byte.
double Fetch(int port, const Resolution& r, const std::string& expected) {
  // A fresh client each time, so connecting is part of the measured time.
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(60);
  auto start = Clock::now();
  auto res = c.Get(TransferPath(r.ftn).c_str(), CookieFor(r));
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_TRUE(res && res->status == 200 && res->body == expected);
  return took;
}

TEST(GatewayLoad, StreamKeepsItsRateUnderIdleAndSlowConnections) {
  if (RaiseDescriptorLimit() < 4096) GTEST_SKIP() << "needs 4096 descriptors";
  SeededGateway g("pair", {{"a.mkv", NoiseBytes(2 << 20, 31)}, {"b.mkv", NoiseBytes(2 << 20, 32)}}, [](Settings& s) {
    s.maxConnections = 1200;
    s.maxConnectionsPerClient = 128;
    s.headerTimeoutSeconds = 120;  // the slow ones must still be there when the stream runs
  });
  ASSERT_TRUE(g.Ready());
  g.seeder->SetUploadLimit(1 << 20);
  const int port = g.port;
  const std::string &a = g.files[0].bytes, &b = g.files[1].bytes;
  const Resolution ra = g.resolved[0], rb = g.resolved[1];
  const double alone = Fetch(port, ra, a);

  const long residentBefore = ResidentKiB(), fdsBefore = OpenDescriptors();
  std::vector<int> idle, slow, over;
  for (int i = 0; i < 1000; ++i) idle.push_back(ConnectFrom(port, "127.0.0." + std::to_string(2 + i / 125)));
  for (int i = 0; i < 50; ++i) slow.push_back(ConnectFrom(port, "127.0.0.10"));
  for (int i = 0; i < 200; ++i) over.push_back(ConnectFrom(port, "127.0.0.11"));
  for (int fd : idle) ASSERT_GE(fd, 0);
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    const std::string request = "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    for (std::size_t at = 0; !done; ++at) {
      for (int fd : slow) send(fd, request.data() + std::min(at, request.size() - 1), 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  // The status page keeps answering while the stream runs.
  std::atomic<double> slowestStatus{0};
  std::atomic<int> statusAnswers{0}, statusFailures{0};
  std::thread status([&] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10);
    while (!done) {
      auto start = Clock::now();
      auto res = c.Get("/status.json");
      if (res && res->status == 200) {
        ++statusAnswers;
      } else {
        ++statusFailures;
      }
      slowestStatus = std::max(slowestStatus.load(), std::chrono::duration<double>(Clock::now() - start).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  const double loaded = Fetch(port, rb, b);
  const long resident = ResidentKiB(), fds = OpenDescriptors();
  done = true;
  trickle.join();
  status.join();

  // Connections past the per-client cap were closed at once.
  int closed = 0;
  for (int fd : over) {
    pollfd p{fd, POLLIN, 0};
    char c;
    if (fd < 0 || (poll(&p, 1, 0) > 0 && recv(fd, &c, 1, MSG_DONTWAIT) <= 0)) ++closed;
  }
  std::printf("2 MiB alone %.2f s, beside 1250 connections %.2f s; status answered %d times, slowest %.2f s\n", alone,
              loaded, statusAnswers.load(), slowestStatus.load());
  std::printf("resident +%ld KiB, descriptors %ld -> %ld; %d of 200 over the per-client cap closed\n",
              resident - residentBefore, fdsBefore, fds, closed);
  EXPECT_LT(loaded, 2 * alone + 3) << "the stream lost its rate";
  // Every ask answered (within the client's 10 s): the slowest is printed, not judged, as it
  // mostly measures how busy the machine is.
  EXPECT_GE(statusAnswers.load(), 1);
  EXPECT_EQ(statusFailures.load(), 0);
  EXPECT_GE(closed, 200 - 128);
  // Both ends of each connection live in this process: two descriptors per connection kept.
  EXPECT_LT(fds - fdsBefore, 2 * 1200 + 200 + 64);
  EXPECT_LT(resident - residentBefore, 128 * 1024) << "KiB for 1250 connections";
  for (auto* list : {&idle, &slow, &over})
    for (int fd : *list)
      if (fd >= 0) close(fd);
}

// Connections from many addresses up to the cap and beyond, replaced as fast as they are
// closed: a new client's status request, a flooding address's own status request and the
// player's stream are still served (an older connection that has sent no request makes room).
TEST(GatewayLoad, ConnectionFloodLeavesRoomForNewClients) {
  if (RaiseDescriptorLimit() < 4096) GTEST_SKIP() << "needs 4096 descriptors";
  SeededGateway g("flooded", {{"flooded.mkv", NoiseBytes(2 << 20, 33)}}, [](Settings& s) {
    s.maxConnections = 300;
    s.maxConnectionsPerClient = 64;
    s.headerTimeoutSeconds = 60;
  });
  ASSERT_TRUE(g.Ready());
  g.seeder->SetUploadLimit(1 << 20);
  const int port = g.port;
  const std::string& bytes = g.files[0].bytes;
  const Resolution r = g.resolved[0];

  // Ten addresses keep 64 connections each open, sending nothing, and open a new one for each
  // that is closed: twice the cap.
  std::atomic<bool> done{false};
  std::atomic<int> opened{0};
  std::thread flood([&] {
    std::vector<std::vector<int>> held(10);
    while (!done) {
      for (int k = 0; k < 10; ++k) {
        auto& mine = held[static_cast<std::size_t>(k)];
        mine.erase(std::remove_if(mine.begin(), mine.end(),
                                  [](int fd) {
                                    pollfd p{fd, POLLIN, 0};
                                    char c;
                                    if (poll(&p, 1, 0) > 0 && recv(fd, &c, 1, MSG_DONTWAIT) <= 0) return close(fd), true;
                                    return false;
                                  }),
                   mine.end());
        while (mine.size() < 64 && !done) {
          int fd = ConnectFrom(port, "127.0.0." + std::to_string(2 + k));
          if (fd < 0) break;
          mine.push_back(fd);
          ++opened;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (auto& mine : held)
      for (int fd : mine) close(fd);
  });
  while (opened < 640) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  struct Ask {
    const char* who;
    const char* from;
  } asks[] = {{"a new client", "127.0.0.30"}, {"a flooding address", "127.0.0.2"}, {"the player", "127.0.0.1"}};
  for (const Ask& a : asks) EXPECT_EQ(RawGet(port, a.from, "/status.json").status, 200) << a.who;
  const double took = Fetch(port, r, bytes);
  for (const Ask& a : asks) EXPECT_EQ(RawGet(port, a.from, "/status.json").status, 200) << a.who;
  done = true;
  flood.join();
  std::printf("%d flood connections; the 2 MiB stream took %.2f s beside them\n", opened.load(), took);
}

}  // namespace
