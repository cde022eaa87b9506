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
#include "seeder.h"

namespace fs = std::filesystem;
using namespace qvgate;
using namespace qvgate_test;

namespace {

int Connect(int port, const std::string& from) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{}, remote{};
  local.sin_family = remote.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  remote.sin_port = htons(static_cast<unsigned short>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

long ResidentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

long OpenDescriptors() {
  long n = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

// Seconds to fetch the whole file, checked byte for byte.
double Fetch(int port, const Resolution& r, const std::string& expected) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(60);
  auto start = Clock::now();
  auto res = c.Get(TransferPath(r.ftn).c_str(), CookieFor(r));
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_TRUE(res && res->status == 200 && res->body == expected);
  return took;
}

TEST(GatewayLoad, StreamKeepsItsRateUnderIdleAndSlowConnections) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 4096) GTEST_SKIP() << "needs 4096 descriptors, has " << limit.rlim_cur;

  const std::string dir = TempDir("load");
  const std::string a = NoiseBytes(2 << 20, 31), b = NoiseBytes(2 << 20, 32);
  Seeder seeder(dir + "/seed", "pair", {{"a.mkv", a}, {"b.mkv", b}}, 64 * 1024);
  seeder.SetUploadLimit(1 << 20);
  Settings s = TestSettings(dir, seeder.Port());
  s.maxConnections = 1200;
  s.maxConnectionsPerClient = 128;
  s.headerTimeoutSeconds = 120;  // the slow ones must still be there when the stream runs
  Gateway gateway(s);
  std::string error;
  ASSERT_TRUE(gateway.Start(error)) << error;
  const int port = gateway.Port();
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30);
  auto entries = ListFiles(client, seeder.InfoHashHex());
  ASSERT_EQ(entries.size(), 2u);
  Resolution ra = ResolveFile(client, seeder.InfoHashHex(), entries[0].index);
  Resolution rb = ResolveFile(client, seeder.InfoHashHex(), entries[1].index);
  const double alone = Fetch(port, ra, a);

  const long residentBefore = ResidentKiB(), fdsBefore = OpenDescriptors();
  std::vector<int> idle, slow, over;
  for (int i = 0; i < 1000; ++i) idle.push_back(Connect(port, "127.0.0." + std::to_string(2 + i / 125)));
  for (int i = 0; i < 50; ++i) slow.push_back(Connect(port, "127.0.0.10"));
  for (int i = 0; i < 200; ++i) over.push_back(Connect(port, "127.0.0.11"));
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
  gateway.Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Connections from many addresses up to the cap and beyond, replaced as fast as they are
// closed: a new client's status request, a flooding address's own status request and the
// player's stream are still served (an older connection that has sent no request makes room).
TEST(GatewayLoad, ConnectionFloodLeavesRoomForNewClients) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 4096) GTEST_SKIP() << "needs 4096 descriptors, has " << limit.rlim_cur;

  const std::string dir = TempDir("connflood");
  const std::string bytes = NoiseBytes(2 << 20, 33);
  Seeder seeder(dir + "/seed", "flooded", {{"flooded.mkv", bytes}}, 64 * 1024);
  seeder.SetUploadLimit(1 << 20);
  Settings s = TestSettings(dir, seeder.Port());
  s.maxConnections = 300;
  s.maxConnectionsPerClient = 64;
  s.headerTimeoutSeconds = 60;
  Gateway gateway(s);
  std::string error;
  ASSERT_TRUE(gateway.Start(error)) << error;
  const int port = gateway.Port();
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30);
  auto entries = ListFiles(client, seeder.InfoHashHex());
  ASSERT_EQ(entries.size(), 1u);
  Resolution r = ResolveFile(client, seeder.InfoHashHex(), entries[0].index);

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
  gateway.Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
