// The gateway's status page and its JSON twin: what it holds, fetches and serves. Plain data
// in, text out. Torrent and file names come from the swarm, so everything is escaped here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qvgate {

enum class TorrentState { kFetchingMetadata, kDownloading, kSeeding, kIdle, kFailed };

struct StatusFile {  // a file someone resolved
  std::string name;  // UTF-8, path inside the torrent
  int index = 0;
  std::int64_t size = 0, done = 0;
};

struct StatusTorrent {
  std::string name;  // UTF-8; empty before the metadata
  std::string hashHex;
  std::int64_t size = 0;  // all files; 0 before the metadata
  std::vector<StatusFile> files;
  int peers = 0, seeds = 0;
  std::int64_t downloadRate = 0, uploadRate = 0;  // bytes per second
  TorrentState state = TorrentState::kIdle;
  std::string reason;             // why it failed
  std::int64_t lastUse = 0;       // Unix time
};

struct StatusReport {
  std::string version;
  std::int64_t now = 0;      // Unix time
  std::int64_t started = 0;  // Unix time
  std::int64_t diskUsed = 0, diskCap = 0;  // bytes
  int streams = 0, maxStreams = 0;
  int maxTorrents = 0;
  int refreshSeconds = 5;
  std::string basePath;  // what the page's own links start with ("/k/<key>" behind a key)
  std::vector<StatusTorrent> torrents;
};

std::string StatusJson(const StatusReport& report);
std::string StatusPage(const StatusReport& report);

// Tenths of a percent, rounded down, so 100 % means every byte is there.
double ProgressPercent(std::int64_t done, std::int64_t total);
// Bytes that are not valid UTF-8 become U+FFFD, so the JSON and the page stay well-formed.
std::string ValidUtf8(const std::string& bytes);

}  // namespace qvgate
