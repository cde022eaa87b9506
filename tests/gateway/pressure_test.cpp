// Clients that try to crowd out the player: floods of unknown info hashes from several
// addresses, readers that hold stream slots without reading, clients that half-close. The
// player's torrent, its files and its stream must come through.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "gateway/gateway.h"
#include "gateway/protocol.h"
#include "gateway_client.h"
#include "seeded_gateway.h"
#include "seeder.h"

namespace fs = std::filesystem;
using namespace qvgate;
using namespace qvgate_test;

namespace {

std::string Range(SeededGateway& g, const Resolution& r, std::int64_t first, std::int64_t last) {
  httplib::Headers headers = CookieFor(r);
  headers.emplace("Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last));
  auto res = g.client->Get(TransferPath(r.ftn).c_str(), headers);
  return res && res->status == 206 ? res->body : std::string();
}

// Info hashes no swarm has, from four addresses as fast as the gateway answers, while the
// player streams and then sits between two ranges: the torrents that never get metadata go,
// the watched one and its files stay.
TEST(GatewayPressure, MetadataFloodNeverRemovesTheWatchedTorrent) {
  SeededGateway b("watched", {{"watched.mkv", NoiseBytes(1 << 20, 77)}}, [](Settings& s) {
    s.maxTorrents = 3;
    s.metadataTimeoutSeconds = 2;
  });
  ASSERT_TRUE(b.Ready());
  b.seeder->SetUploadLimit(256 * 1024);  // the whole file takes about four seconds
  const Resolution r = b.resolved[0];
  const std::string& bytes = b.files[0].bytes;
  const std::string hex = b.seeder->InfoHashHex();
  const int port = b.port;

  std::atomic<bool> stop{false};
  std::atomic<int> asked{0};
  std::vector<std::thread> flood;
  for (int k = 0; k < 4; ++k)
    flood.emplace_back([&, k] {
      const std::string from = "127.0.0." + std::to_string(2 + k);
      for (std::uint32_t i = 0; !stop; ++i) {
        InfoHash h{};
        h.fill(static_cast<std::uint8_t>(0x40 + k));
        std::memcpy(h.data(), &i, sizeof i);
        RawReply reply = RawGet(port, from, ListPath(HashToHex(h), 10, 0));
        ++asked;
        if (reply.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));  // 503: a moment
      }
    });
  auto whole = std::async(std::launch::async, [&] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60);
    auto res = c.Get(TransferPath(r.ftn).c_str(), CookieFor(r));
    return res && res->status == 200 ? res->body : std::string();
  });
  EXPECT_TRUE(whole.get() == bytes) << "the stream was cut";
  // Between two ranges the torrent is idle: several housekeeping passes (every 2 s) go by.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  EXPECT_FALSE(StatusRow(StatusOf(*b.client), hex).empty()) << "the watched torrent was removed";
  EXPECT_TRUE(Range(b, r, 1000, 1999) == bytes.substr(1000, 1000));
  stop = true;
  for (auto& t : flood) t.join();
  std::printf("%d flood requests\n", asked.load());
  EXPECT_TRUE(fs::exists(b.downloads / hex / "watched" / "watched.mkv"));
  // The cap still holds: the flood's torrents went.
  std::size_t held = 99;
  for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until && held > 3;) {
    const auto status = StatusOf(*b.client);
    auto rows = status.get_child_optional("torrents");
    held = rows ? rows->size() : 99;
    if (held > 3) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_LE(held, 3u);
}

// A client that half-closes after its request gets the whole file. Then two addresses hold
// every stream slot with transfers they never read; the player's range must still be served
// (a stalled transfer gives its slot up).
TEST(GatewayPressure, SlotHogsYieldAndHalfClosedClientsGetTheWholeTransfer) {
  SeededGateway b("hogged", {{"hogged.mkv", NoiseBytes(3 << 20, 78)}}, [](Settings& s) {
    s.maxStreams = 2;
    s.maxStreamsPerClient = 2;
    s.streamYieldSeconds = 1;
  });
  ASSERT_TRUE(b.Ready());
  const Resolution r = b.resolved[0];
  const std::string& bytes = b.files[0].bytes;
  const int port = b.port;
  // Straight after the resolution: the transfer waits for pieces still coming, its client long
  // done sending.
  RawReply whole = RawGet(port, "127.0.0.4", TransferPath(r.ftn), "Cookie: FTN5K=" + r.cookie + "\r\n", true);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body.size(), bytes.size());
  EXPECT_TRUE(whole.body == bytes) << "the half-closed client's transfer differs";

  const std::string request = "GET " + TransferPath(r.ftn) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: FTN5K=" +
                              r.cookie + "\r\n\r\n";
  std::vector<int> hogs;
  for (const char* from : {"127.0.0.2", "127.0.0.3"}) {
    int fd = ConnectFrom(port, from);
    ASSERT_GE(fd, 0);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    hogs.push_back(fd);  // and never read
  }
  int inUse = 0;
  for (auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until && inUse < 2;) {
    inUse = StatusOf(*b.client).get<int>("streams.in_use", 0);
    if (inUse < 2) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(inUse, 2) << "the hogs did not take the slots";

  // As a player does on 503: ask again after the Retry-After, for a while.
  httplib::Headers headers = CookieFor(r);
  headers.emplace("Range", "bytes=1000000-1065535");
  int status = 0;
  std::string body;
  for (auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until;) {
    auto range = b.client->Get(TransferPath(r.ftn).c_str(), headers);
    status = range ? range->status : 0;
    body = range ? range->body : std::string();
    if (status != 503) break;
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(range->get_header_value("Retry-After", 0))));
  }
  EXPECT_EQ(status, 206) << "the hogs kept the player out";
  EXPECT_TRUE(body == bytes.substr(1000000, 65536));

  for (int fd : hogs) close(fd);
}

}  // namespace
