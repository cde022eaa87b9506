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
#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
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

// Resolves the file on a fresh gateway and times one range request; -1 on failure.
double MeasureRange(const std::string& dir, int seederPort, const std::string& hex, const std::string& expected,
                    std::size_t offset, bool boost, int run) {
  qvgate::Settings s;
  s.listenPort = 0;
  s.downloadDir = dir + "/gateway-" + std::to_string(run);
  s.torrentListen = "127.0.0.1:0";
  s.dht = s.lsd = s.upnp = s.natpmp = s.trackers = false;
  s.peers = {"127.0.0.1:" + std::to_string(seederPort)};
  s.boostPieces = boost;
  s.pieceTimeoutSeconds = 60;
  s.log = getenv("QVGATE_BENCH_LOG") != nullptr;
  qvgate::Gateway gateway(s);
  std::string error;
  if (!gateway.Start(error)) {
    std::fprintf(stderr, "gateway: %s\n", error.c_str());
    return -1;
  }
  httplib::Client client("127.0.0.1", gateway.Port());
  client.set_read_timeout(120);
  if (!client.Get(("/req_subBT/info_hash/" + hex + "/req_num/10/req_offset/0").c_str())) return -1;
  auto resolved = client.Get(("/hq.php?hash=" + hex + "&index=%200").c_str());
  if (!resolved) return -1;
  std::string plain = qv::PluginTextDecode(resolved->body, QV_CIPHER_KEY);
  std::string ftn = qv::TextBetween(plain, "ftn:", ";", 1, false);
  std::string cookie = qv::TextBetween(plain, "cookie:", ";", 1, false);
  httplib::Headers headers = {{"Cookie", "FTN5K=" + cookie},
                              {"Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + kRange - 1)}};
  auto start = Clock::now();
  auto res = client.Get(("/ftn_handler/" + ftn + "?compressed=0&dtype=1&fname=m.mkv").c_str(), headers);
  double took = Seconds(Clock::now() - start);
  gateway.Stop();
  std::error_code ec;
  fs::remove_all(s.downloadDir, ec);
  if (!res || res->status != 206 || res->body != expected.substr(offset, kRange)) {
    std::fprintf(stderr, "range at %zu failed (%d)\n", offset, res ? res->status : 0);
    return -1;
  }
  return took;
}

// One client, one transport: the file list, then 64 KiB ranges as a player seeks.
void MeasureClient(const std::string& dir, const qvgate_test::Client& client, bool utp, const std::string& torrent,
                   const std::string& hex, const std::string& bytes, int run) {
  std::string seedDir = dir + "/" + client.tag + "-" + std::to_string(run);
  std::string data = seedDir + "/data";
  qvgate_test::WriteFile(data + "/movie.mkv", bytes);
  int port = qvgate_test::FreePort();
  qvgate_test::ThirdPartySeeder seeder(client, {seedDir, torrent, data, port, 0});
  // Each client checks the 20 MiB it seeds before it answers.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  qvgate::Settings s;
  s.listenPort = 0;
  s.downloadDir = seedDir + "/gateway";
  s.torrentListen = "127.0.0.1:0";
  s.dht = s.lsd = s.upnp = s.natpmp = s.trackers = false;
  s.peers = {"127.0.0.1:" + std::to_string(port)};
  s.outgoingUtp = utp;
  s.log = getenv("QVGATE_BENCH_LOG") != nullptr;
  s.metadataTimeoutSeconds = 60;
  s.pieceTimeoutSeconds = 60;
  qvgate::Gateway gateway(s);
  std::string error;
  if (!gateway.Start(error)) {
    std::fprintf(stderr, "gateway: %s\n", error.c_str());
    return;
  }
  httplib::Client http("127.0.0.1", gateway.Port());
  http.set_read_timeout(120);
  auto start = Clock::now();
  auto list = http.Get(("/req_subBT/info_hash/" + hex + "/req_num/10/req_offset/0").c_str());
  double listSeconds = Seconds(Clock::now() - start);
  std::printf("  %-12s %-3s run %d: file list %6.2f s;", client.name, utp ? "uTP" : "TCP", run,
              list && list->status == 200 ? listSeconds : -1.0);
  auto resolved = http.Get(("/hq.php?hash=" + hex + "&index=%200").c_str());
  std::string plain = resolved ? qv::PluginTextDecode(resolved->body, QV_CIPHER_KEY) : std::string();
  std::string ftn = qv::TextBetween(plain, "ftn:", ";", 1, false);
  std::string cookie = qv::TextBetween(plain, "cookie:", ";", 1, false);
  const std::pair<const char*, std::size_t> seeks[] = {
      {"middle", bytes.size() / 2}, {"start", 0}, {"end", bytes.size() - kRange}, {"3/4", bytes.size() * 3 / 4}};
  for (const auto& [where, offset] : seeks) {
    httplib::Headers headers = {{"Cookie", "FTN5K=" + cookie},
                                {"Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + kRange - 1)}};
    auto began = Clock::now();
    auto res = http.Get(("/ftn_handler/" + ftn + "?compressed=0&dtype=1&fname=m.mkv").c_str(), headers);
    bool ok = res && res->status == 206 && res->body == bytes.substr(offset, kRange);
    std::printf(" %s %.2f s%s", where, Seconds(Clock::now() - began), ok ? "" : " (FAILED)");
  }
  std::printf("\n");
  std::fflush(stdout);
  gateway.Stop();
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

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "clients") return RunClients(argc > 2 ? std::max(1, std::atoi(argv[2])) : 2);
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
