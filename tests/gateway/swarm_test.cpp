// The gateway with a BitTorrent client no one here wrote as the only seeder, on loopback:
// Transmission 3.00 (Debian's transmission-cli), which drops cancelled requests without the
// REJECT the fast extension requires, and aria2. DHT, LPD, PEX and port mapping are off and
// they listen on 127.0.0.1 only, so nothing leaves the machine.
#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

#include "gateway/gateway.h"
#include "gateway_client.h"
#include "scripted_peer.h"
#include "seeder.h"

extern char** environ;
namespace fs = std::filesystem;
using namespace qvgate;
using namespace qvgate_test;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A client's command line seeding `torrent` from `data` on 127.0.0.1:port. Nothing may leave
// the machine: no DHT, LPD, PEX, port mapping or trackers (the torrent names none).
// `limit`: KiB/s it uploads at most, 0 for no limit.
std::vector<std::string> TransmissionCommand(const std::string& dir, const std::string& torrent,
                                             const std::string& data, int port, int limit) {
  WriteFile(dir + "/config/settings.json",
            "{\"dht-enabled\": false, \"lpd-enabled\": false, \"pex-enabled\": false,\n"
            " \"port-forwarding-enabled\": false, \"bind-address-ipv4\": \"127.0.0.1\",\n"
            " \"bind-address-ipv6\": \"::1\", \"peer-port\": " + std::to_string(port) + ",\n"
            " \"blocklist-enabled\": false, \"ratio-limit-enabled\": false,\n"
            " \"idle-seeding-limit-enabled\": false, \"speed-limit-up-enabled\": false,\n"
            " \"rpc-enabled\": false}\n");
  std::vector<std::string> args = {"transmission-cli", "-g", dir + "/config", "-w", data, "-p", std::to_string(port),
                                   "-M", "-D", "-v"};
  if (limit > 0) args.insert(args.end(), {"-u", std::to_string(limit)});
  else args.push_back("-U");
  args.push_back(torrent);
  return args;
}
std::vector<std::string> Aria2Command(const std::string&, const std::string& torrent, const std::string& data,
                                      int port, int limit) {
  return {"aria2c", "--max-overall-upload-limit=" + std::to_string(limit) + "K", "--no-conf", "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false",
          "--enable-peer-exchange=false", "--interface=127.0.0.1", "--disable-ipv6=true",
          "--listen-port=" + std::to_string(port), "--seed-ratio=0.0", "--check-integrity=true",
          "--file-allocation=none", "--summary-interval=0", "--dir=" + data, torrent};
}

// The client seeding, stopped when destroyed; its output goes to dir/seeder.log.
class ThirdPartySeeder {
 public:
  ThirdPartySeeder(const std::string& dir, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir + "/seeder.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ThirdPartySeeder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

struct Client {
  const char* name;
  const char* tag;      // the test's name
  const char* package;  // Debian's
  std::vector<std::string> (*command)(const std::string&, const std::string&, const std::string&, int, int);
};
const Client kClients[] = {
    {"Transmission", "transmission", "transmission-cli", TransmissionCommand},
    {"aria2", "aria2", "aria2", Aria2Command},
};

class GatewaySwarm : public ::testing::TestWithParam<Client> {};

// File list, seeks at the start, middle and end, and the whole file, byte for byte.
TEST_P(GatewaySwarm, ClientAsTheOnlySeeder) {
  const Client& c = GetParam();
  std::string dir = TempDir(c.tag);
  ASSERT_FALSE(dir.empty());
  const std::string bytes = NoiseBytes(2 * 1024 * 1024, 41);
  const std::int64_t size = static_cast<std::int64_t>(bytes.size());
  ScriptedPeer torrent(u8"传输 test.mkv", bytes, 64 * 1024, 0, ScriptedPeer::Mode::kServe);  // not connected
  WriteFile(dir + "/data/" + u8"传输 test.mkv", bytes);
  WriteFile(dir + "/t.torrent", torrent.TorrentFile());
  int port = FreePort();
  ThirdPartySeeder seeder(dir, c.command(dir, dir + "/t.torrent", dir + "/data", port, 0));
  ASSERT_TRUE(seeder.Started()) << c.name << " (Debian package " << c.package << ") did not start";

  Settings s = TestSettings(dir, port);
  s.metadataTimeoutSeconds = 60;
  // A stall shows as a range cut short. Transmission unchokes a new peer at its next rechoke
  // (every 10 s), so the first piece may take that long; with piece deadlines the seeks took
  // 20 s here.
  s.pieceTimeoutSeconds = 15;
  s.log = getenv("QVGATE_TEST_LOG") != nullptr;
  Gateway gateway(s);
  std::string error;
  ASSERT_TRUE(gateway.Start(error)) << error;
  httplib::Client client("127.0.0.1", gateway.Port());
  client.set_read_timeout(90);
  auto start = Clock::now();
  auto entries = ListFiles(client, torrent.InfoHashHex());
  ASSERT_EQ(entries.size(), 1u) << "no file list; see " << dir << "/seeder.log";
  EXPECT_EQ(qv::UrlDecode(entries[0].name), u8"传输 test.mkv");
  std::printf("%s: file list after %.2f s\n", c.name, Seconds(Clock::now() - start));
  Resolution r = ResolveFile(client, torrent.InfoHashHex(), entries[0].index);
  ASSERT_FALSE(r.cookie.empty());

  const std::pair<const char*, std::int64_t> seeks[] = {{"start", 0}, {"middle", size / 2}, {"end", size - 65536}};
  for (const auto& [where, first] : seeks) {
    httplib::Headers headers = CookieFor(r);
    headers.emplace("Range", "bytes=" + std::to_string(first) + "-" + std::to_string(first + 65535));
    auto began = Clock::now();
    auto res = client.Get(TransferPath(r.ftn).c_str(), headers);
    ASSERT_TRUE(res) << where;
    EXPECT_EQ(res->status, 206) << where;
    EXPECT_TRUE(res->body == bytes.substr(static_cast<std::size_t>(first), 65536))
        << where << ": " << res->body.size() << " bytes";
    std::printf("%s: 64 KiB at the %s: %.2f s\n", c.name, where, Seconds(Clock::now() - began));
  }
  auto whole = client.Get(TransferPath(r.ftn).c_str(), CookieFor(r));
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->body == bytes) << whole->body.size() << " of " << bytes.size() << " bytes";
  gateway.Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Two seeders, each uploading at 256 KiB/s; Transmission stops mid-stream and aria2 carries on.
TEST(GatewaySwarmPair, OneSeederStopsMidStream) {
  std::string dir = TempDir("pair");
  ASSERT_FALSE(dir.empty());
  const std::string bytes = NoiseBytes(4 * 1024 * 1024, 42);
  ScriptedPeer torrent("pair.mkv", bytes, 64 * 1024, 0, ScriptedPeer::Mode::kServe);  // not connected
  WriteFile(dir + "/t.torrent", torrent.TorrentFile());
  WriteFile(dir + "/t/data/pair.mkv", bytes);
  WriteFile(dir + "/a/data/pair.mkv", bytes);
  int transmissionPort = FreePort(), aria2Port = FreePort();
  auto transmission = std::make_unique<ThirdPartySeeder>(
      dir + "/t", TransmissionCommand(dir + "/t", dir + "/t.torrent", dir + "/t/data", transmissionPort, 256));
  ThirdPartySeeder aria2(dir + "/a", Aria2Command(dir + "/a", dir + "/t.torrent", dir + "/a/data", aria2Port, 256));
  ASSERT_TRUE(transmission->Started() && aria2.Started());

  Settings s = TestSettings(dir, transmissionPort);
  s.peers.push_back("127.0.0.1:" + std::to_string(aria2Port));
  s.metadataTimeoutSeconds = 60;
  s.pieceTimeoutSeconds = 15;
  Gateway gateway(s);
  std::string error;
  ASSERT_TRUE(gateway.Start(error)) << error;
  httplib::Client client("127.0.0.1", gateway.Port());
  client.set_read_timeout(90);
  auto entries = ListFiles(client, torrent.InfoHashHex());
  ASSERT_EQ(entries.size(), 1u);
  Resolution r = ResolveFile(client, torrent.InfoHashHex(), entries[0].index);
  auto whole = std::async(std::launch::async, [&] {
    httplib::Client c("127.0.0.1", gateway.Port());
    c.set_read_timeout(90);
    auto res = c.Get(TransferPath(r.ftn).c_str(), CookieFor(r));
    return res ? res->body : std::string();
  });
  // Mid-stream: a quarter of the file in, both seeders connected.
  std::int64_t done = 0;
  int peers = 0;
  for (auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until && done < 1024 * 1024;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto row = StatusRow(StatusOf(client), torrent.InfoHashHex());
    done = row.get<std::int64_t>("done_bytes", 0);
    peers = std::max(peers, row.get<int>("peers", 0));
  }
  EXPECT_EQ(peers, 2);
  ASSERT_LT(done, static_cast<std::int64_t>(bytes.size())) << "the stream ended before a seeder could stop";
  transmission.reset();
  std::string body = whole.get();
  EXPECT_TRUE(body == bytes) << body.size() << " of " << bytes.size() << " bytes";
  gateway.Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

INSTANTIATE_TEST_SUITE_P(Clients, GatewaySwarm, ::testing::ValuesIn(kClients),
                         [](const ::testing::TestParamInfo<Client>& info) { return std::string(info.param.tag); });

}  // namespace
