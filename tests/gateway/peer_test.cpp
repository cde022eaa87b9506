// The gateway against scripted peers of our own: one that drops cancelled requests without the
// REJECT the fast extension requires (as Transmission 3.00 does), and one that takes requests
// and never answers them.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <future>
#include <thread>

#include "gateway/gateway.h"
#include "gateway_client.h"
#include "scripted_peer.h"
#include "seeder.h"

namespace fs = std::filesystem;
using namespace qvgate;
using namespace qvgate_test;

namespace {

// Lists and resolves the torrent's one file; the transfer path and the cookie.
std::pair<std::string, httplib::Headers> OpenOnly(httplib::Client& client, const std::string& hex) {
  auto entries = ListFiles(client, hex);
  EXPECT_EQ(entries.size(), 1u);
  if (entries.size() != 1u) return {};
  Resolution r = ResolveFile(client, hex, entries[0].index);
  return {TransferPath(r.ftn), CookieFor(r)};
}

// Seeks as a player makes them (the middle, the start, the index at the end), then the whole
// file: every byte as the source has it. With piece deadlines the seeks made libtorrent cancel
// requests in flight; the peer dropped them, the blocks stayed queued and the stream stalled
// until the piece time-out.
TEST(GatewayScriptedPeer, EveryRangeComesFromAPeerThatDropsCancels) {
  std::string dir = TempDir("dropper");
  ASSERT_FALSE(dir.empty());
  const std::string bytes = NoiseBytes(2 * 1024 * 1024, 31);
  const std::int64_t size = static_cast<std::int64_t>(bytes.size());
  ScriptedPeer peer("dropper.mkv", bytes, 32 * 1024, 10, ScriptedPeer::Mode::kServe);
  Settings s = TestSettings(dir, 0);
  s.peers.clear();
  s.metadataTimeoutSeconds = 10;
  s.pieceTimeoutSeconds = 15;
  Gateway gateway(s);
  std::string error;
  ASSERT_TRUE(gateway.Start(error)) << error;
  peer.ConnectTo(gateway.TorrentPort());
  httplib::Client client("127.0.0.1", gateway.Port());
  client.set_read_timeout(60);
  auto [path, cookie] = OpenOnly(client, peer.InfoHashHex());
  ASSERT_FALSE(path.empty());

  const std::pair<std::int64_t, std::int64_t> ranges[] = {
      {size / 2, size / 2 + 65535}, {0, 65535}, {size - 65536, size - 1}, {size / 4 + 100, size / 4 + 40000}};
  for (const auto& [first, last] : ranges) {
    httplib::Headers headers = cookie;
    headers.emplace("Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last));
    auto res = client.Get(path.c_str(), headers);
    ASSERT_TRUE(res) << "range from " << first << " did not come; requests dropped after a cancel: " << peer.Cancelled();
    EXPECT_EQ(res->status, 206);
    EXPECT_TRUE(res->body == bytes.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1)))
        << "range " << first << "-" << last << ": " << res->body.size() << " bytes";
  }
  auto whole = client.Get(path.c_str(), cookie);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->body == bytes) << whole->body.size() << " of " << bytes.size() << " bytes";
  std::printf("cancelled requests the peer dropped: %d\n", peer.Cancelled());
  gateway.Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Two seeders of the same torrent, one of which takes requests and never answers: the gateway
// closes that connection and the stream goes on from the other.
TEST(GatewayScriptedPeer, StalledPeerIsReplacedWhileTheStreamGoes) {
  std::string dir = TempDir("stalled");
  ASSERT_FALSE(dir.empty());
  const std::string bytes = NoiseBytes(2 * 1024 * 1024, 32);
  ScriptedPeer stalled("two.mkv", bytes, 32 * 1024, 0, ScriptedPeer::Mode::kStall);
  ScriptedPeer good("two.mkv", bytes, 32 * 1024, 60, ScriptedPeer::Mode::kServe);  // ~8 s for the file
  ASSERT_EQ(stalled.InfoHashHex(), good.InfoHashHex());
  Settings s = TestSettings(dir, 0);
  s.peers.clear();
  s.metadataTimeoutSeconds = 10;
  s.pieceTimeoutSeconds = 30;
  s.peerStallSeconds = 1;
  Gateway gateway(s);
  std::string error;
  ASSERT_TRUE(gateway.Start(error)) << error;
  stalled.ConnectTo(gateway.TorrentPort());
  good.ConnectTo(gateway.TorrentPort());
  httplib::Client client("127.0.0.1", gateway.Port());
  client.set_read_timeout(60);
  auto [path, cookie] = OpenOnly(client, good.InfoHashHex());
  ASSERT_FALSE(path.empty());
  auto whole = std::async(std::launch::async, [&] {
    httplib::Client c("127.0.0.1", gateway.Port());
    c.set_read_timeout(60);
    auto res = c.Get(path.c_str(), cookie);
    return res ? res->body : std::string();
  });
  // Once the file is in, libtorrent closes seed-to-seed connections anyway: the stalled peer
  // must go while the stream still runs and the good one stays.
  bool letGoWhileStreaming = false;
  while (whole.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
    letGoWhileStreaming |= stalled.Closed() > 0 && good.Closed() == 0;
  std::string body = whole.get();
  EXPECT_TRUE(body == bytes) << body.size() << " of " << bytes.size() << " bytes";
  EXPECT_TRUE(letGoWhileStreaming) << "the stalled peer was not let go during the stream";
  gateway.Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
