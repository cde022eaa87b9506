// Latency of a 64 KiB range at the start, middle and end of a file while the only seeder is
// throttled so that the whole file takes about 20 s; once with the pieces a reader needs
// boosted to top priority, once relying on the sequential download alone. Each measurement
// uses a fresh gateway (nothing cached).
// Usage: gateway_bench [seconds-for-the-whole-file]
//
// With "clients": per BitTorrent client from Debian's packages (Transmission, aria2,
// qBittorrent) seeding a 20 MiB file on loopback, unthrottled, and per transport of the
// gateway's own connections (TCP, uTP): the time to the file list and each 64 KiB range's
// latency, a fresh gateway and seeder per run.
// Usage: gateway_bench clients [runs]
//
// With "status": the cost of /status.json with a torrent of many files (default 30 000), alone
// and as a file list's time beside 128 pollers. Usage: gateway_bench status [files]
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "gateway/gateway.h"
#include "scripted_peer.h"
#include "seeder.h"
#include "third_party.h"
#include "web/cipher.h"
#include "web/text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::size_t kFileSize = 4 * 1024 * 1024;
const int kPieceSize = 64 * 1024;
const int kRange = 64 * 1024;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A gateway on loopback that knows only the seeder at `seederPort`.
qvgate::Settings BenchSettings(const std::string& downloadDir, int seederPort) {
  qvgate::Settings s;
  s.listenPort = 0;
  s.downloadDir = downloadDir;
  s.torrentListen = "127.0.0.1:0";
  s.dht = s.lsd = s.upnp = s.natpmp = s.trackers = false;
  s.peers = {"127.0.0.1:" + std::to_string(seederPort)};
  s.metadataTimeoutSeconds = 60;
  s.pieceTimeoutSeconds = 60;
  s.log = getenv("QVGATE_BENCH_LOG") != nullptr;
  return s;
}

// The plug-in's steps against a started gateway: list (true when it answered), resolve the
// first file, fetch 64 KiB ranges of it.
class PluginSteps {
 public:
  PluginSteps(int port, const std::string& hex) : http_("127.0.0.1", port), hex_(hex) { http_.set_read_timeout(120); }
  bool List() {
    auto res = http_.Get(("/req_subBT/info_hash/" + hex_ + "/req_num/10/req_offset/0").c_str());
    return res && res->status == 200;
  }
  void Resolve() {
    auto res = http_.Get(("/hq.php?hash=" + hex_ + "&index=%200").c_str());
    std::string plain = res ? qv::PluginTextDecode(res->body, QV_CIPHER_KEY) : std::string();
    ftn_ = qv::TextBetween(plain, "ftn:", ";", 1, false);
    cookie_ = qv::TextBetween(plain, "cookie:", ";", 1, false);
  }
  // Seconds the range took; nothing when it did not come back as `expected` has it.
  std::optional<double> Range(std::size_t offset, const std::string& expected) {
    httplib::Headers headers = {{"Cookie", "FTN5K=" + cookie_},
                                {"Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + kRange - 1)}};
    auto start = Clock::now();
    auto res = http_.Get(("/ftn_handler/" + ftn_ + "?compressed=0&dtype=1&fname=m.mkv").c_str(), headers);
    double took = Seconds(Clock::now() - start);
    if (!res || res->status != 206 || res->body != expected.substr(offset, kRange)) {
      std::fprintf(stderr, "range at %zu failed (%d)\n", offset, res ? res->status : 0);
      return std::nullopt;
    }
    return took;
  }

 private:
  httplib::Client http_;
  std::string hex_, ftn_, cookie_;
};

// Resolves the file on a fresh gateway and times one range request; -1 on failure.
double MeasureRange(const std::string& dir, int seederPort, const std::string& hex, const std::string& expected,
                    std::size_t offset, bool boost, int run) {
  qvgate::Settings s = BenchSettings(dir + "/gateway-" + std::to_string(run), seederPort);
  s.boostPieces = boost;
  qvgate::Gateway gateway(s);
  std::string error;
  if (!gateway.Start(error)) {
    std::fprintf(stderr, "gateway: %s\n", error.c_str());
    return -1;
  }
  PluginSteps plugin(gateway.Port(), hex);
  if (!plugin.List()) return -1;
  plugin.Resolve();
  std::optional<double> took = plugin.Range(offset, expected);
  gateway.Stop();
  std::error_code ec;
  fs::remove_all(s.downloadDir, ec);
  return took.value_or(-1);
}

// One client, one transport: the file list, then 64 KiB ranges as a player seeks.
void MeasureClient(const std::string& dir, const qvgate_test::Client& client, bool utp, const std::string& torrent,
                   const std::string& hex, const std::string& bytes, int run) {
  std::string seedDir = dir + "/" + client.tag + "-" + std::to_string(run);
  {
    std::string data = seedDir + "/data";
    qvgate_test::WriteFile(data + "/movie.mkv", bytes);
    int port = qvgate_test::FreePort();
    qvgate_test::ThirdPartySeeder seeder(client, {seedDir, torrent, data, port, 0});
    // Each client checks the 20 MiB it seeds before it answers.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    qvgate::Settings s = BenchSettings(seedDir + "/gateway", port);
    s.outgoingUtp = utp;
    qvgate::Gateway gateway(s);
    std::string error;
    if (!gateway.Start(error)) {
      std::fprintf(stderr, "gateway: %s\n", error.c_str());
      return;
    }
    PluginSteps plugin(gateway.Port(), hex);
    auto start = Clock::now();
    bool listed = plugin.List();
    std::printf("  %-12s %-3s run %d: file list %6.2f s;", client.name, utp ? "uTP" : "TCP", run,
                listed ? Seconds(Clock::now() - start) : -1.0);
    plugin.Resolve();
    const std::pair<const char*, std::size_t> seeks[] = {
        {"middle", bytes.size() / 2}, {"start", 0}, {"end", bytes.size() - kRange}, {"3/4", bytes.size() * 3 / 4}};
    for (const auto& [where, offset] : seeks) {
      std::optional<double> took = plugin.Range(offset, bytes);
      if (took) std::printf(" %s %.2f s", where, *took);
      else std::printf(" %s FAILED", where);
    }
    std::printf("\n");
    std::fflush(stdout);
    gateway.Stop();
  }
  std::error_code ec;
  fs::remove_all(seedDir, ec);  // 40 MiB a run
}

int RunClients(int runs) {
  char pattern[] = "/tmp/qvgate-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  std::string dir = pattern;
  const std::string bytes = qvgate_test::NoiseBytes(20 * 1024 * 1024, 12);
  qvgate_test::ScriptedPeer maker("movie.mkv", bytes, 256 * 1024, 0, qvgate_test::ScriptedPeer::Mode::kServe);
  qvgate_test::WriteFile(dir + "/t.torrent", maker.TorrentFile());
  std::printf("20 MiB file, pieces of 256 KiB, seeder unthrottled on loopback; 64 KiB ranges in the order shown\n");
  int run = 0;
  // QVGATE_BENCH_CLIENT=<tag> measures one client only (transmission, aria2, qbittorrent).
  const char* only = getenv("QVGATE_BENCH_CLIENT");
  for (const qvgate_test::Client& client : qvgate_test::Clients())
    for (bool utp : {false, true})
      if (!only || std::string(only) == client.tag)
        for (int i = 0; i < runs; ++i) MeasureClient(dir, client, utp, dir + "/t.torrent", maker.InfoHashHex(), bytes, run++);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

// What the status costs with a torrent of many files: a reply's time alone, and a file list's
// time while 128 clients poll /status.json as fast as they are answered.
int RunStatus(int fileCount) {
  char pattern[] = "/tmp/qvgate-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  std::string dir = pattern;
  std::vector<qvgate_test::SeedFile> files;
  for (int i = 0; i < fileCount; ++i)
    files.push_back({"d" + std::to_string(i / 1000) + "/f" + std::to_string(i) + ".bin", std::string(100, 'x')});
  auto start = Clock::now();
  qvgate_test::Seeder seeder(dir + "/seed", "many", files, 16 * 1024);
  std::printf("%d files seeded in %.1f s\n", fileCount, Seconds(Clock::now() - start));
  qvgate::Settings s = BenchSettings(dir + "/gateway", seeder.Port());
  s.maxListEntries = 10;
  qvgate::Gateway gateway(s);
  std::string error;
  if (!gateway.Start(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  PluginSteps steps(gateway.Port(), seeder.InfoHashHex());
  if (!steps.List()) return 1;
  steps.Resolve();  // a resolved file: its progress is part of every report
  httplib::Client http("127.0.0.1", gateway.Port());
  auto timed = [&](const char* path) {
    auto began = Clock::now();
    auto res = http.Get(path);
    return res && res->status == 200 ? Seconds(Clock::now() - began) : -1.0;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the report's second
  std::printf("/status.json alone: %.1f ms made, %.1f ms from the cache\n", timed("/status.json") * 1000,
              timed("/status.json") * 1000);
  std::atomic<bool> done{false};
  std::atomic<long> answers{0};
  std::vector<std::thread> pollers;
  for (int i = 0; i < 128; ++i)
    pollers.emplace_back([&] {
      httplib::Client c("127.0.0.1", gateway.Port());
      while (!done)
        if (auto res = c.Get("/status.json"); res && res->status == 200) ++answers;
    });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::string list = "/req_subBT/info_hash/" + seeder.InfoHashHex() + "/req_num/10/req_offset/0";
  double worst = 0;
  for (int i = 0; i < 5; ++i) worst = std::max(worst, timed(list.c_str()));
  done = true;
  for (auto& t : pollers) t.join();
  std::printf("beside 128 pollers (%ld answers): a file list took at most %.1f ms of 5\n", answers.load(),
              worst * 1000);
  gateway.Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "clients") return RunClients(argc > 2 ? std::max(1, std::atoi(argv[2])) : 2);
  if (argc > 1 && std::string(argv[1]) == "status") return RunStatus(argc > 2 ? std::max(1, std::atoi(argv[2])) : 30000);
  double wholeSeconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  if (wholeSeconds <= 0) wholeSeconds = 20.0;
  char pattern[] = "/tmp/qvgate-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  std::string dir = pattern;
  std::string bytes = qvgate_test::NoiseBytes(kFileSize, 11);
  qvgate_test::Seeder seeder(dir + "/seed", "bench", {{"movie.mkv", bytes}}, kPieceSize);
  int limit = static_cast<int>(kFileSize / wholeSeconds);
  seeder.SetUploadLimit(limit);
  std::printf("file %zu bytes, pieces of %d, seeder throttled to %d B/s (whole file ~%.0f s)\n", kFileSize,
              kPieceSize, limit, wholeSeconds);
  struct Position {
    const char* name;
    std::size_t offset;
  } positions[] = {{"start", 0}, {"middle", kFileSize / 2}, {"end", kFileSize - kRange}};
  double results[2][3];
  int run = 0;
  // QVGATE_BENCH_MODES=1 measures only with boosted pieces, =2 only without.
  const char* modes = getenv("QVGATE_BENCH_MODES");
  for (int mode = 0; mode < 2; ++mode) {
    if (modes && std::atoi(modes) != mode + 1) {
      for (double& r : results[mode]) r = 0;
      continue;
    }
    for (int p = 0; p < 3; ++p) {
      results[mode][p] =
          MeasureRange(dir, seeder.Port(), seeder.InfoHashHex(), bytes, positions[p].offset, mode == 0, run++);
      std::printf("  %-18s %-6s %7.2f s\n", mode == 0 ? "boosted pieces" : "sequential only", positions[p].name,
                  results[mode][p]);
      std::fflush(stdout);
    }
  }
  std::printf("64 KiB range latency (s): position, boosted pieces, sequential only, ratio\n");
  for (int p = 0; p < 3; ++p)
    std::printf("  %-6s %7.2f %7.2f %7.1fx\n", positions[p].name, results[0][p], results[1][p],
                results[0][p] > 0 ? results[1][p] / results[0][p] : 0.0);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
