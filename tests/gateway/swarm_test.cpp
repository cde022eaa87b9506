// The gateway in a loopback swarm of BitTorrent programs no one here wrote, from Debian's
// packages: Transmission 3.00 (which drops cancelled requests without the REJECT the fast
// extension requires), aria2 and qBittorrent as seeders, opentracker as the tracker. DHT, LPD,
// PEX and port mapping are off and everything listens on 127.0.0.1, so nothing leaves the machine.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <sstream>

#include <libtorrent/create_torrent.hpp>
#include <libtorrent/torrent_info.hpp>

#include "gateway/gateway.h"
#include "gateway_client.h"
#include "scripted_peer.h"
#include "seeder.h"
#include "third_party.h"

namespace fs = std::filesystem;
using namespace qvgate;
using namespace qvgate_test;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A torrent of one file made by our scripted peer (which stays unconnected), written with its
// data for the clients to seed.
struct TestTorrent {
  std::string name, bytes, hex, file;
};
TestTorrent MakeTorrent(const std::string& dir, const std::string& name, std::size_t size, unsigned seed,
                        const std::string& announce = "") {
  TestTorrent t{name, NoiseBytes(size, seed), "", dir + "/t.torrent"};
  ScriptedPeer maker(name, t.bytes, 64 * 1024, 0, ScriptedPeer::Mode::kServe);
  t.hex = maker.InfoHashHex();
  WriteFile(t.file, maker.TorrentFile(announce));
  return t;
}

Settings SwarmSettings(const std::string& dir, std::vector<int> seederPorts) {
  Settings s = TestSettings(dir, 0);
  s.peers.clear();
  for (int port : seederPorts) s.peers.push_back("127.0.0.1:" + std::to_string(port));
  s.metadataTimeoutSeconds = 60;
  // A stall shows as a range cut short. Transmission unchokes a new peer at its next rechoke
  // (every 10 s), so the first piece may take that long.
  s.pieceTimeoutSeconds = 15;
  s.log = getenv("QVGATE_TEST_LOG") != nullptr;
  return s;
}

// The whole file fetched on a thread of its own, as a player streams it.
std::future<std::string> StreamWhole(int gatewayPort, const Resolution& r) {
  return std::async(std::launch::async, [gatewayPort, r] {
    httplib::Client c("127.0.0.1", gatewayPort);
    c.set_read_timeout(90);
    auto res = c.Get(TransferPath(r.ftn).c_str(), CookieFor(r));
    return res ? res->body : std::string();
  });
}

// A gateway started with `s`, and an HTTP client of it (none when it did not start).
struct RunningGateway {
  explicit RunningGateway(const Settings& s) : gateway(s) {
    if (!gateway.Start(error)) return;
    client = std::make_unique<httplib::Client>("127.0.0.1", gateway.Port());
    client->set_read_timeout(90);
  }
  Gateway gateway;
  std::string error;
  std::unique_ptr<httplib::Client> client;
};

// The torrent's one file listed and resolved, as the plug-in does; no cookie when it failed.
Resolution ListAndResolve(httplib::Client& client, const TestTorrent& t) {
  auto entries = ListFiles(client, t.hex);
  EXPECT_EQ(entries.size(), 1u) << "no file list";
  if (entries.size() != 1u) return {};
  EXPECT_EQ(qv::UrlDecode(entries[0].name), t.name);
  return ResolveFile(client, t.hex, entries[0].index);
}

// A v1 torrent of two episodes under one folder (no pad files: older clients would want them
// on disk), its data written under `data` for the clients to seed.
struct Episodes {
  std::string hex, file;
  std::vector<SeedFile> files;  // paths inside the torrent's folder
};
Episodes MakeEpisodes(const std::string& dir, const std::string& data) {
  Episodes e{"", dir + "/episodes.torrent",
             {{"e01.mkv", NoiseBytes(2 * 1024 * 1024, 51)}, {"e02.mkv", NoiseBytes(2 * 1024 * 1024, 52)}}};
  lt::file_storage storage;
  for (const SeedFile& f : e.files) {
    WriteFile(data + "/episodes/" + f.path, f.bytes);
    storage.add_file("episodes/" + f.path, static_cast<std::int64_t>(f.bytes.size()));
  }
  lt::create_torrent maker(storage, 64 * 1024, lt::create_torrent::v1_only);
  lt::set_piece_hashes(maker, data);
  std::vector<char> buffer;
  lt::bencode(std::back_inserter(buffer), maker.generate());
  WriteFile(e.file, std::string(buffer.begin(), buffer.end()));
  std::ostringstream hex;
  hex << lt::torrent_info(buffer, lt::from_span).info_hashes().v1;
  e.hex = hex.str();
  return e;
}

class GatewaySwarm : public ::testing::TestWithParam<Client> {};

// From the magnet link to the first picture, as the player asks: the file list, then the first
// range of the first episode, then (switching episodes) the first range of the second. The
// times are printed per client, not judged; the bytes are checked.
TEST_P(GatewaySwarm, FirstRangeOfEachEpisode) {
  const Client& c = GetParam();
  std::string dir = TempDir(c.tag);
  ASSERT_FALSE(dir.empty());
  Episodes e = MakeEpisodes(dir, dir + "/seed/data");
  int port = FreePort();
  ThirdPartySeeder seeder(c, {dir + "/seed", e.file, dir + "/seed/data", port, 0});
  ASSERT_TRUE(seeder.Started()) << c.name << " (Debian package " << c.package << ") did not start";
  // Timed from a seeder that is up, as a user's swarm is: not its start-up.
  ASSERT_TRUE(WaitUntilListening(port, 30)) << c.name << " does not listen; see " << dir << "/seed/seeder.log";
  RunningGateway running(SwarmSettings(dir, {port}));
  ASSERT_TRUE(running.client) << running.error;
  httplib::Client& client = *running.client;

  auto start = Clock::now();
  auto entries = ListFiles(client, e.hex);
  const double list = Seconds(Clock::now() - start);
  ASSERT_EQ(entries.size(), 2u) << "see " << dir << "/seed/seeder.log";
  double first[2] = {0, 0};
  for (std::size_t k = 0; k < 2; ++k) {
    const PatternEntry& entry = entries[k];
    const SeedFile& f = qv::UrlDecode(entry.name) == e.files[0].path ? e.files[0] : e.files[1];
    auto began = Clock::now();
    Resolution r = ResolveFile(client, e.hex, entry.index);
    httplib::Headers headers = CookieFor(r);
    headers.emplace("Range", "bytes=0-65535");
    auto res = client.Get(TransferPath(r.ftn).c_str(), headers);
    first[k] = Seconds(Clock::now() - began);
    ASSERT_TRUE(res) << f.path;
    EXPECT_EQ(res->status, 206) << f.path;
    EXPECT_TRUE(res->body == f.bytes.substr(0, 65536)) << f.path << ": " << res->body.size() << " bytes";
  }
  std::printf("%s: file list %.2f s, first range %.2f s (picture after %.2f s), second episode's first range %.2f s\n",
              c.name, list, first[0], list + first[0], first[1]);
  running.gateway.Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// File list, seeks at the start, middle and end, and the whole file, byte for byte.
TEST_P(GatewaySwarm, ClientAsTheOnlySeeder) {
  const Client& c = GetParam();
  std::string dir = TempDir(c.tag);
  ASSERT_FALSE(dir.empty());
  TestTorrent t = MakeTorrent(dir, u8"传输 test.mkv", 2 * 1024 * 1024, 41);
  const std::int64_t size = static_cast<std::int64_t>(t.bytes.size());
  WriteFile(dir + "/seed/data/" + t.name, t.bytes);
  int port = FreePort();
  ThirdPartySeeder seeder(c, {dir + "/seed", t.file, dir + "/seed/data", port, 0});
  ASSERT_TRUE(seeder.Started()) << c.name << " (Debian package " << c.package << ") did not start";

  RunningGateway running(SwarmSettings(dir, {port}));
  ASSERT_TRUE(running.client) << running.error;
  Gateway& gateway = running.gateway;
  httplib::Client& client = *running.client;
  auto start = Clock::now();
  Resolution r = ListAndResolve(client, t);
  ASSERT_FALSE(r.cookie.empty()) << "see " << dir << "/seed/seeder.log";
  std::printf("%s: file listed and resolved after %.2f s\n", c.name, Seconds(Clock::now() - start));

  const std::pair<const char*, std::int64_t> seeks[] = {{"start", 0}, {"middle", size / 2}, {"end", size - 65536}};
  for (const auto& [where, first] : seeks) {
    httplib::Headers headers = CookieFor(r);
    headers.emplace("Range", "bytes=" + std::to_string(first) + "-" + std::to_string(first + 65535));
    auto began = Clock::now();
    auto res = client.Get(TransferPath(r.ftn).c_str(), headers);
    ASSERT_TRUE(res) << where;
    EXPECT_EQ(res->status, 206) << where;
    EXPECT_TRUE(res->body == t.bytes.substr(static_cast<std::size_t>(first), 65536))
        << where << ": " << res->body.size() << " bytes";
    std::printf("%s: 64 KiB at the %s: %.2f s\n", c.name, where, Seconds(Clock::now() - began));
  }
  auto whole = client.Get(TransferPath(r.ftn).c_str(), CookieFor(r));
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->body == t.bytes) << whole->body.size() << " of " << t.bytes.size() << " bytes";
  gateway.Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

INSTANTIATE_TEST_SUITE_P(Clients, GatewaySwarm, ::testing::ValuesIn(Clients()),
                         [](const ::testing::TestParamInfo<Client>& info) { return std::string(info.param.tag); });

// Two seeders of the stream, Transmission uploading at 512 KiB/s, aria2 at 64. Half the file
// in (so much in 20 s only with Transmission sending), Transmission either quits (its
// connection closes) or freezes (SIGSTOP: the connection stays open and the requests it holds
// never complete until libtorrent calls the peer snubbed after 20 s, beyond the piece
// time-out); the stream must go on from aria2. When Transmission quits, aria2 comes up only
// then: a configured peer that was down at the start (libtorrent gives up on it after three
// refused connects) must be tried again.
struct PairCase {
  const char* tag;
  bool freeze;       // else quit
  bool aria2Late;    // aria2 starts when Transmission fails
};
class GatewaySwarmPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(GatewaySwarmPair, OneSeederFailsMidStream) {
  const PairCase& p = GetParam();
  std::string dir = TempDir("pair");
  ASSERT_FALSE(dir.empty());
  TestTorrent t = MakeTorrent(dir, "pair.mkv", 3 * 1024 * 1024, 42);
  WriteFile(dir + "/t/data/pair.mkv", t.bytes);
  WriteFile(dir + "/a/data/pair.mkv", t.bytes);
  int transmissionPort = FreePort(), aria2Port = FreePort();
  auto transmission = std::make_unique<ThirdPartySeeder>(
      ClientNamed("transmission"), SeedJob{dir + "/t", t.file, dir + "/t/data", transmissionPort, 512});
  ASSERT_TRUE(transmission->Started());
  std::unique_ptr<ThirdPartySeeder> aria2;
  auto startAria2 = [&] {
    aria2 = std::make_unique<ThirdPartySeeder>(ClientNamed("aria2"),
                                               SeedJob{dir + "/a", t.file, dir + "/a/data", aria2Port, 64});
    ASSERT_TRUE(aria2->Started());
  };
  if (!p.aria2Late) startAria2();

  Settings s = SwarmSettings(dir, {transmissionPort, aria2Port});
  s.peerStallSeconds = 3;
  RunningGateway running(s);
  ASSERT_TRUE(running.client) << running.error;
  Gateway& gateway = running.gateway;
  httplib::Client& client = *running.client;
  Resolution r = ListAndResolve(client, t);
  ASSERT_FALSE(r.cookie.empty());
  auto whole = StreamWhole(gateway.Port(), r);
  std::int64_t done = 0;
  const std::int64_t half = static_cast<std::int64_t>(t.bytes.size() / 2);
  // aria2 alone would give less in 20 s; when it is not up yet, only Transmission can send.
  const auto window = std::chrono::seconds(p.aria2Late ? 45 : 20);
  for (auto until = Clock::now() + window; Clock::now() < until && done < half;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    done = StatusRow(StatusOf(client), t.hex).get<std::int64_t>("done_bytes", 0);
  }
  ASSERT_GE(done, half) << "Transmission did not send enough";
  ASSERT_LT(done, static_cast<std::int64_t>(t.bytes.size())) << "the stream ended before a seeder could fail";
  if (p.aria2Late) startAria2();
  if (p.freeze) transmission->Signal(SIGSTOP);
  else transmission.reset();
  std::string body = whole.get();
  EXPECT_TRUE(body == t.bytes) << body.size() << " of " << t.bytes.size() << " bytes";
  gateway.Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

INSTANTIATE_TEST_SUITE_P(Transmission, GatewaySwarmPair,
                         ::testing::Values(PairCase{"freezes", true, false}, PairCase{"quits", false, true}),
                         [](const ::testing::TestParamInfo<PairCase>& info) { return std::string(info.param.tag); });

// No configured peer: the gateway and the seeder find each other through opentracker, named
// in the gateway's settings (a bare info hash carries no tracker) and in the seeder's torrent.
TEST(GatewaySwarmTracker, SeederFoundThroughOpentracker) {
  std::string dir = TempDir("tracker");
  ASSERT_FALSE(dir.empty());
  const std::string name = "tracked.mkv";
  const std::string bytes = NoiseBytes(2 * 1024 * 1024, 43);
  std::string hex = ScriptedPeer(name, bytes, 64 * 1024, 0, ScriptedPeer::Mode::kServe).InfoHashHex();
  Tracker tracker(dir + "/tracker", {hex});
  ASSERT_TRUE(tracker.Started() && tracker.WaitUntilListening(10))
      << "opentracker (Debian package opentracker) did not start; see " << dir << "/tracker/tracker.log";
  TestTorrent t = MakeTorrent(dir, name, bytes.size(), 43, tracker.AnnounceUrl());
  ASSERT_EQ(t.hex, hex);
  WriteFile(dir + "/seed/data/" + name, t.bytes);
  ThirdPartySeeder seeder(ClientNamed("aria2"), {dir + "/seed", t.file, dir + "/seed/data", FreePort(), 0});
  ASSERT_TRUE(seeder.Started());

  Settings s = SwarmSettings(dir, {});
  s.trackers = true;
  s.trackerList = {tracker.AnnounceUrl()};
  RunningGateway running(s);
  ASSERT_TRUE(running.client) << running.error;
  Gateway& gateway = running.gateway;
  httplib::Client& client = *running.client;
  Resolution r = ListAndResolve(client, t);
  ASSERT_FALSE(r.cookie.empty()) << "nothing found through the tracker";
  std::string body = StreamWhole(gateway.Port(), r).get();
  EXPECT_TRUE(body == t.bytes) << body.size() << " of " << t.bytes.size() << " bytes";
  gateway.Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
