// qvgate's routes: the plug-in's file list, resolution and transfer, and the status page, on
// the HTTP server (http_server.cpp) over the torrents (torrents.cpp).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "gateway/gateway.h"
#include "gateway/http_server.h"
#include "gateway/protocol.h"
#include "gateway/quota.h"
#include "gateway/status.h"
#include "gateway/stream_slots.h"
#include "gateway/torrents.h"
#include "web/cipher.h"

namespace qvgate {
namespace {

using Clock = std::chrono::steady_clock;

// Tokens held at once, and by one client: a client resolving in a loop pushes out its own
// tokens, not the player's.
constexpr std::size_t kMaxTokens = 10000;
constexpr int kMaxTokensPerClient = 1000;

// The type comes from what follows the last dot, in lower case: "Film.MKV" gives "mkv" and
// video/x-matroska. A name with no dot, or an extension outside the table, falls back to
// application/octet-stream.
std::string ContentTypeFor(const std::string& name) {
  std::size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  // Taken as unsigned char because tolower is undefined for negative values, which UTF-8 bytes
  // become where char is signed.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::map<std::string, std::string> types = {
      {"mp4", "video/mp4"},        {"m4v", "video/mp4"},       {"mkv", "video/x-matroska"},
      {"webm", "video/webm"},      {"avi", "video/x-msvideo"}, {"wmv", "video/x-ms-wmv"},
      {"flv", "video/x-flv"},      {"mov", "video/quicktime"}, {"ts", "video/mp2t"},
      {"mp3", "audio/mpeg"},       {"m4a", "audio/mp4"},       {"aac", "audio/aac"},
      {"flac", "audio/flac"},      {"wav", "audio/wav"},       {"ogg", "audio/ogg"},
      {"srt", "application/x-subrip"}};
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}
// Starts behind the leading slash and keeps empty parts, so "/a/b" gives a and b, "/a/" gives a
// and an empty part, and "/" gives one empty part. Route's part counts rely on this: a trailing
// slash makes one part more and no longer matches.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t at = 1;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

}  // namespace

// Owned by Gateway through a unique_ptr. The callbacks given to the torrents and the server hold a
// plain pointer to it, so both must be stopped before it goes. settings stands first because the
// members after it are built from it.
struct Gateway::Impl {
  Settings settings;
  Torrents torrents;
  std::unique_ptr<HttpServer> server;
  StreamSlots streams;
  Quota metadataWaits;

  // What a resolution granted: one file of one torrent until expiry. The client is kept for the
  // per-client count; TokenAllows does not compare it.
  struct Token {
    std::string hex;
    int index = 0;
    Clock::time_point expiry;
    std::string client;
  };
  std::mutex tokenMu;
  std::unordered_map<std::string, Token> tokens;
  // Tokens held per client, in step with tokens: the counts add up to tokens.size(), and a client
  // whose count falls to zero loses its entry. Guarded by tokenMu like tokens.
  std::map<std::string, int> tokensByClient;
  bool started = false;

  explicit Impl(Settings s)
      : settings(std::move(s)),
        torrents(settings, [this](const std::string& line) { Log(line); }),
        streams(settings.maxStreams, settings.maxStreamsPerClient, std::chrono::seconds(settings.streamYieldSeconds)),
        metadataWaits(settings.maxMetadataWaits, std::min(settings.maxMetadataWaitsPerClient, settings.maxMetadataWaits)) {}

  void Log(const std::string& line) {
    if (!settings.log) return;
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);  // many threads log
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::fprintf(stderr, "%s qvgate: %s\n", stamp, line.c_str());
  }

  // ---- tokens ------------------------------------------------------------------------------

  void DropToken(std::unordered_map<std::string, Token>::iterator it) {
    // Caller holds tokenMu and passes a valid iterator, not end(). The count goes first, since
    // erasing the token destroys the client string read here.
    if (--tokensByClient[it->second.client] <= 0) tokensByClient.erase(it->second.client);
    tokens.erase(it);
  }

  // The soonest to expire of one client's tokens (any client's when empty).
  std::unordered_map<std::string, Token>::iterator Soonest(const std::string& client) {
    // Caller holds tokenMu. A linear scan, run only when a cap is reached; gives end() if the
    // client holds no token.
    auto best = tokens.end();
    for (auto it = tokens.begin(); it != tokens.end(); ++it)
      if ((client.empty() || it->second.client == client) && (best == tokens.end() || it->second.expiry < best->second.expiry))
        best = it;
    return best;
  }

  // Makes room and stores the new token under one lock, so that two resolutions at once cannot
  // both take the last place.
  std::string IssueToken(const std::string& hex, int index, const std::string& client) {
    std::string token = MakeToken();
    std::lock_guard<std::mutex> lock(tokenMu);
    auto now = Clock::now();
    for (auto it = tokens.begin(); it != tokens.end();) {
      // The successor is taken before the drop: erasing from an unordered_map invalidates only the
      // iterator of the erased element.
      auto next = std::next(it);
      if (it->second.expiry <= now) DropToken(it);
      it = next;
    }
    // Expired tokens are gone by now, so only live ones count against the caps. A client at 1000
    // drops to 999 and is back at 1000 with the new one; the total does not grow, so the overall
    // cap needs no check on this branch.
    if (tokensByClient[client] >= kMaxTokensPerClient) {
      DropToken(Soonest(client));
    } else if (tokens.size() >= kMaxTokens) {
      // Full: the client holding the most gives one up.
      auto most = std::max_element(tokensByClient.begin(), tokensByClient.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
      DropToken(Soonest(most->first));
    }
    // The lifetime runs from the resolution; using the token in a transfer does not extend it.
    tokens[token] = Token{hex, index, now + std::chrono::seconds(settings.tokenLifetimeSeconds), client};
    ++tokensByClient[client];
    return token;
  }

  bool TokenAllows(const HttpRequest& req, const std::string& hex, int file) {
    auto now = Clock::now();
    std::lock_guard<std::mutex> lock(tokenMu);
    // A player may send several cookies of this name, for instance from earlier resolutions; one
    // that fits this file is enough.
    for (const std::string& value : CookieValues(req.Values("Cookie"), "FTN5K")) {
      auto it = tokens.find(value);
      // Expiry is tested here too, because expired tokens stay in the map until the next
      // IssueToken clears them.
      if (it != tokens.end() && it->second.expiry > now && it->second.hex == hex && it->second.index == file)
        return true;
    }
    return false;
  }

  // ---- routes ------------------------------------------------------------------------------

  void Route(const HttpRequest& req, HttpResponse& res) {
    const std::vector<std::string> parts = Split(req.path);
    // "/req_subBT/info_hash/H/req_num/N/req_offset/O" splits into exactly seven parts, with the
    // values at 2, 4 and 6. The access key is already off the path here.
    if (parts.size() == 7 && parts[0] == "req_subBT" && parts[1] == "info_hash" && parts[3] == "req_num" &&
        parts[5] == "req_offset")
      return HandleFileList(req, parts[2], parts[4], parts[6], res);
    if (req.path == "/hq.php") return HandleResolve(req, res);
    if (parts.size() == 2 && parts[0] == "ftn_handler") return HandleTransfer(req, parts[1], res);
    if (req.path == "/") return HandleStatusPage(res);
    if (req.path == "/status.json") return HandleStatusJson(res);
    res.status = 404;
    res.body = "not found\n";
  }

  // A request that may wait for a torrent's metadata takes a wait slot; one whose metadata is
  // in waits for nothing and takes none, so waits for other torrents never hold it up.
  bool TakeWaitSlot(const std::string& client, const InfoHash& hash, Quota::Slot& slot) {
    // True with an empty slot means no wait is expected; false means the caller must not go on to
    // torrents.Files. The callers reset the slot once Files returns, which does nothing to an
    // empty one.
    if (torrents.HasMetadata(hash)) return true;
    slot = metadataWaits.Take(client);
    return slot != nullptr;
  }

  void HandleFileList(const HttpRequest& req, const std::string& hashText, const std::string& numText,
                      const std::string& offsetText, HttpResponse& res) {
    auto hash = ParseInfoHash(hashText);
    auto num = ParseCount(numText);
    auto offset = ParseCount(offsetText);
    std::string hex = hash ? HashToHex(*hash) : std::string();
    res.contentType = "application/json; charset=utf-8";
    // The empty list is set before any check, so each early return below still carries a body the
    // plug-in can parse. The hash in it is empty when the request's hash did not parse.
    res.body = FileListReply(hex, {}, 0);
    if (!hash || !num || !offset) return;
    Quota::Slot slot;
    if (!TakeWaitSlot(req.client, *hash, slot)) {
      res.status = 503;
      res.headers.emplace_back("Retry-After", "5");
      return;
    }
    std::vector<ListedFile> all;
    const bool found = torrents.Files(*hash, all);
    // Given back as soon as the wait is over, so that building the page does not keep another
    // client from waiting.
    slot.reset();
    if (!found) {
      Log("file list of " + hex + ": no metadata");
      return;
    }
    torrents.Watch(req.client, hex);
    std::vector<ListedFile> page;
    std::int64_t take = std::min<std::int64_t>(*num, settings.maxListEntries);
    // With 120 files, offset 100 and num 50, entries 100 to 119 are listed and the total is still
    // given as 120. The size test comes first: a huge offset ends the loop before offset + take is
    // computed, so that sum cannot overflow.
    for (std::int64_t i = *offset; i < static_cast<std::int64_t>(all.size()) && i < *offset + take; ++i)
      page.push_back(all[static_cast<std::size_t>(i)]);
    res.body = FileListReply(hex, page, all.size());
  }

  void Reply(HttpResponse& res, const std::string& plain) { res.body = qv::PluginTextEncode(plain, settings.cipherKey); }

  void HandleResolve(const HttpRequest& req, HttpResponse& res) {
    auto hash = ParseInfoHash(req.Param("hash"));
    auto index = ParseCount(req.Param("index"));  // "%20<index>": the space is allowed
    // The refusal is the reply until the last line replaces it, so every return in between refuses
    // in the form the plug-in reads.
    Reply(res, RefusalText());
    // The upper bound also keeps the later narrowing to int in range.
    if (!hash || !index || *index > 1000000) return;
    Quota::Slot slot;
    if (!TakeWaitSlot(req.client, *hash, slot)) return;
    std::vector<ListedFile> files;
    std::shared_ptr<Entry> entry;
    const bool found = torrents.Files(*hash, files, &entry);
    slot.reset();
    const std::string hex = HashToHex(*hash);
    const int file = static_cast<int>(*index);
    TorrentFile target = found ? torrents.File(hex, file) : TorrentFile();
    // Want is asked only for a real file, so entry has been filled by Files when it is passed on.
    // A token is issued only after both hold; a refused request uses up none of the client's
    // share.
    if (!target.real || !torrents.Want(entry, file)) {
      Log("resolution of " + hex + " #" + std::to_string(file) + " refused");
      return;
    }
    torrents.Watch(req.client, hex);
    std::string token = IssueToken(hex, file, req.client);
    Log("resolved " + hex + " #" + std::to_string(file));
    Reply(res, ResolutionText(MakeFileId(*hash, file), token, target.size));
  }

  void HandleTransfer(const HttpRequest& req, const std::string& id, HttpResponse& res) {
    InfoHash hash;
    int index = 0;
    TorrentFile file;
    // hash is filled only when the id parses, and is read only then. A malformed id and an unknown
    // file both end in the 404 below.
    if (ParseFileId(id, hash, index)) file = torrents.File(HashToHex(hash), index);
    if (!file.real) {
      res.status = 404;
      res.body = "unknown file\n";
      return;
    }
    if (!TokenAllows(req, file.hex, index)) {
      res.status = 403;
      res.body = "forbidden\n";
      return;
    }
    torrents.Watch(req.client, file.hex);
    // One range at most: anything else is served whole, as a server may do.
    const std::vector<std::string> rangeHeaders = req.Values("Range");
    // Two Range headers leave the default kNone, and the whole file goes out with status 200.
    ByteRange range = rangeHeaders.size() == 1 ? ParseRange(rangeHeaders[0], file.size) : ByteRange();
    res.headers.emplace_back("Accept-Ranges", "bytes");
    // Answered before a stream slot is asked for, as there is no body to send.
    if (range.kind == ByteRange::kUnsatisfiable) {
      res.status = 416;
      res.headers.emplace_back("Content-Range", "bytes */" + std::to_string(file.size));
      return;
    }
    // All taken: a transfer whose client stalls gives its slot up, which takes up to
    // stream_yield_seconds to show.
    StreamSlots::Ticket slot =
        streams.Take(req.client, std::chrono::seconds(settings.streamYieldSeconds) + std::chrono::seconds(2));
    // Take may have held this worker for the whole wait given above; still no slot means the
    // client is told to come back.
    if (!slot) {
      res.status = 503;
      res.headers.emplace_back("Retry-After", "2");
      res.body = "busy\n";
      return;
    }
    std::int64_t first = 0, length = file.size;
    if (range.kind == ByteRange::kSatisfiable) {
      // Both ends are inclusive: 200 to 299 of a 1000-byte file is 100 bytes, sent as "bytes
      // 200-299/1000".
      first = range.first;
      length = range.last - range.first + 1;
      res.status = 206;
      res.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                    std::to_string(range.last) + "/" + std::to_string(file.size));
    }
    res.contentType = ContentTypeFor(file.name);
    res.streamLength = length;
    // The slot goes with the body: given back when the stream ends, fails or is never run.
    res.stream = [this, slot, file, first, length](BodyWriter& out) {
      // An empty file has no byte to wait for and counts as complete. Stream works out its last
      // piece from first + length - 1, which for length 0 would lie before the file.
      if (length == 0) return true;
      // Weak, because the writer keeps the abort function: a strong copy there could hold the slot
      // after the body is gone.
      std::weak_ptr<StreamSlots::Stream> weak = slot;
      out.AbortWhen([weak] {
        auto s = weak.lock();
        return s && s->yield.load();
      });
      return torrents.Stream(
          file.hex, file.index, first, length,
          [&out, &slot](const char* data, std::size_t n) {
            // The two marks enclose the blocking write, which tells time spent on the client apart
            // from time spent waiting for a piece.
            slot->WriteBegins();
            const bool ok = out.Write(data, n);
            slot->WriteEnds();
            return ok;
          },
          [&out, &slot] {
            // Runs on each round of GetPiece's wait, about every 100 ms, and not at all when the
            // piece is already cached.
            slot->Waits();
            if (out.StoppedSending()) slot->halfClosed = true;
            // Any of the three makes GetPiece return null and Stream return false, which ends the
            // connection since the promised length was not sent.
            return out.ClientGone() || slot->yield || slot->GoneQuiet(std::chrono::seconds(2));
          });
    };
  }

  // Kept for a second: pollers of the status (an open page, scripts) cost one report a second
  // however many they are.
  std::mutex reportMu;
  std::optional<StatusReport> report;
  Clock::time_point reportTime;

  StatusReport Report() {
    StatusReport out;
    {
      // Held while the report is made, so pollers arriving together wait for that one instead of
      // each making their own.
      std::lock_guard<std::mutex> lock(reportMu);
      const auto now = Clock::now();
      if (!report || now - reportTime >= std::chrono::seconds(1)) {
        report = torrents.Report();
        reportTime = now;
      }
      out = *report;
    }
    // Filled in on the copy, outside the lock: the stream count is current even when the rest is
    // up to a second old.
    out.streams = streams.InUse();
    out.maxStreams = settings.maxStreams;
    if (!settings.accessKey.empty()) out.basePath = "/k/" + settings.accessKey;
    return out;
  }

  void HandleStatusPage(HttpResponse& res) {
    // Names come from strangers: the page may run no script and load nothing at all.
    res.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    res.headers.emplace_back("Cache-Control", "no-store");
    res.contentType = "text/html; charset=utf-8";
    res.body = StatusPage(Report());
    res.quietLog = true;  // an open page asks every few seconds
  }

  void HandleStatusJson(HttpResponse& res) {
    res.headers.emplace_back("Cache-Control", "no-store");
    res.contentType = "application/json; charset=utf-8";
    res.body = StatusJson(Report());
    res.quietLog = true;
  }

  // ---- start and stop ----------------------------------------------------------------------

  // Idle connections cost a descriptor each: the soft limit goes up to the hard one, and the
  // connection cap stays below what is left for torrents and files.
  int ConnectionCap() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return settings.maxConnections;
    if (limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
      // Read back rather than assumed, so a refused raise leaves the old limit in the calculation.
      getrlimit(RLIMIT_NOFILE, &limit);
    }
    // 512 descriptors are set aside. A limit of 1024 leaves room for 512 connections; one of 516
    // leaves 4, which the floor lifts to 8.
    const long long room = static_cast<long long>(limit.rlim_cur) - 512;
    return static_cast<int>(std::max<long long>(8, std::min<long long>(settings.maxConnections, room)));
  }

  bool Start(std::string& error) {
    AccessPolicy policy;
    // Both checks come before anything is bound or started, and error holds the message when one
    // fails.
    if (!MakeAccessPolicy(settings, policy, error) || !ListenIsSafe(settings.listenAddress, policy, error)) return false;
    HttpLimits limits;
    limits.headerSeconds = settings.headerTimeoutSeconds;
    limits.idleSeconds = settings.keepAliveSeconds;
    limits.requestsPerConnection = settings.keepAliveRequests;
    limits.maxConnections = ConnectionCap();
    limits.maxConnectionsPerClient = settings.maxConnectionsPerClient;
    // Waits (metadata, pieces) are capped below the workers, so quick routes always find one.
    limits.workers = std::max(settings.httpThreads, settings.maxStreams + settings.maxMetadataWaits + 4);
    server = std::make_unique<HttpServer>(
        limits, policy, [this](const HttpRequest& req, HttpResponse& res) { Route(req, res); },
        [this](const std::string& line) { Log(line); });
    // The address is bound first, so one that cannot be had fails before the torrent session
    // starts. If the session then fails, the server is stopped again.
    if (!server->Start(settings.listenAddress, settings.listenPort, error)) return false;
    if (!torrents.Start(error)) {
      server->Stop();
      return false;
    }
    // Set only once both run, so Stop after a failed Start has nothing to do.
    started = true;
    Log("listening on " + settings.listenAddress + ":" + std::to_string(server->Port()) + ", downloads in " +
        settings.downloadDir);
    return true;
  }

  void Stop() {
    // Makes a second call harmless: the destructor calls Stop again after an explicit one.
    if (!started) return;
    started = false;
    torrents.Interrupt();  // routes waiting for the swarm give up
    server->Stop();
    // Last, because routes still use the torrents until the server has stopped.
    torrents.Stop();
  }
};

Gateway::Gateway(Settings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}
Gateway::~Gateway() { Stop(); }
bool Gateway::Start(std::string& error) { return impl_->Start(error); }
// 0 until Start has created the server.
int Gateway::Port() const { return impl_->server ? impl_->server->Port() : 0; }
int Gateway::TorrentPort() const { return impl_->torrents.ListenPort(); }
void Gateway::Stop() { impl_->Stop(); }

}  // namespace qvgate
