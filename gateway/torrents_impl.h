// Inside Torrents: the state the session (torrent_session.cpp), the housekeeping
// (housekeeping.cpp) and the reading of pieces (piece_reader.cpp) share. Only those files and
// torrents.cpp include it.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gateway/protocol.h"
#include "gateway/settings.h"
#include "gateway/status.h"
#include "gateway/torrents.h"

namespace qvgate {

using Clock = std::chrono::steady_clock;

struct CachedPiece {
  boost::shared_array<char> data;
  int size = 0;
  std::uint64_t lastUse = 0;
};

// One torrent the gateway holds. Fields are guarded by Torrents::Impl::mu.
struct Entry {
  InfoHash hash{};
  std::string hex;
  lt::torrent_handle handle;
  std::shared_ptr<const lt::torrent_info> info;  // set once the metadata is in
  // Kept with it: the real files (pad files left out) and their total, so that neither a list
  // nor the status walks a large torrent's files again.
  std::shared_ptr<const std::vector<ListedFile>> files;
  std::int64_t realSize = 0;
  bool removed = false;
  Clock::time_point lastUsed = Clock::now();
  Clock::time_point lastReconnect = Clock::now();
  int streams = 0;  // transfers in progress
  int waiters = 0;  // requests waiting for metadata or a piece
  std::set<int> wantedFiles;
  std::set<int> resolvedFiles;   // shown on the status page
  std::string failure;           // why the last wait failed; cleared by the next success
  std::int64_t stampedUse = -1;  // last use written to the folder's time (housekeeping only)
  std::map<int, int> boosts;     // piece -> streams that raised it to top priority
  // Per connected peer: payload bytes received and since when (housekeeping only).
  std::map<lt::tcp::endpoint, std::pair<std::int64_t, Clock::time_point>> peerProgress;
  std::map<int, CachedPiece> pieces;
  std::set<int> reading;  // read_piece asked, alert not yet in
  std::int64_t cachedBytes = 0;
  bool capped = false;  // at the disk cap: only pieces a reader waits for are fetched
};

// Connections the housekeeping chose to close. libtorrent's handle has no call for closing one
// peer; a peer plugin has, and looks here at its next tick (on libtorrent's own thread).
class PeerCloser {
 public:
  using Key = std::pair<std::string, lt::tcp::endpoint>;  // torrent (hex), remote end
  void Replace(std::set<Key> keys) {
    std::lock_guard<std::mutex> lock(mu_);
    pending_ = std::move(keys);
  }
  bool Take(const Key& key) {
    std::lock_guard<std::mutex> lock(mu_);
    return pending_.erase(key) > 0;
  }

 private:
  std::mutex mu_;
  std::set<Key> pending_;
};

std::int64_t UnixNow();
std::int64_t UnixNowMs();

struct Torrents::Impl {
  Settings settings;
  LogFn logLine;
  std::unique_ptr<lt::session> session;
  std::vector<lt::tcp::endpoint> peers;

  std::mutex mu;
  std::condition_variable changed;  // metadata, a finished piece, a piece read, a removal
  std::unordered_map<std::string, std::shared_ptr<Entry>> entries;  // by hex hash
  std::shared_ptr<PeerCloser> closer = std::make_shared<PeerCloser>();
  std::atomic<std::int64_t> diskUsed{0};  // as the last housekeeping pass counted it
  std::int64_t startedAt = 0;             // Unix time
  struct FolderSize {
    std::int64_t stamp = 0, bytes = 0;
  };
  std::map<std::string, FolderSize> earlierFolders;  // housekeeping only
  std::uint64_t useCounter = 0;
  bool stopping = false;
  // The torrent each client looks at now (its last list, resolution or transfer), until its
  // tokens would have expired: never evicted meanwhile.
  struct Watched {
    std::string hex;
    Clock::time_point until;
  };
  std::map<std::string, Watched> watching;  // by client address

  std::thread alertThread, houseThread;
  bool started = false;

  Impl(Settings s, LogFn log) : settings(std::move(s)), logLine(std::move(log)) {}

  void Log(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (logLine) logLine(line);
  }

  // ---- the session, its alerts and peers (torrent_session.cpp) ----------------------------
  void ResolvePeers();
  void StartSession();
  std::shared_ptr<Entry> Find(const std::string& hex);
  void ConnectPeers(const lt::torrent_handle& handle);
  std::shared_ptr<Entry> Acquire(const InfoHash& hash);
  void OnMetadata(const std::shared_ptr<Entry>& entry, std::shared_ptr<const lt::torrent_info> info);
  std::shared_ptr<const lt::torrent_info> WaitMetadata(const std::shared_ptr<Entry>& entry);
  std::shared_ptr<Entry> EntryOf(const lt::torrent_handle& handle);
  void AlertLoop();
  bool OnAlert(lt::alert* a);
  void SetFailure(Entry& entry, const std::string& why);
  void WatchPeers(Entry& entry, const lt::torrent_status& status, Clock::time_point now,
                  std::set<PeerCloser::Key>& toClose);

  // ---- caps, eviction and earlier runs' folders (housekeeping.cpp) -------------------------
  struct Use {
    std::shared_ptr<Entry> entry;  // null for an earlier run's folder
    std::string hex;
    std::int64_t bytes;
    std::int64_t lastUse;  // Unix time in milliseconds
    bool busy;
    bool metadata;                // earlier runs' folders count as having it
    Clock::time_point lastUsed;  // as seen when the pass looked
  };
  // Streamed, waited for, or watched by a client. Caller holds mu.
  bool InUse(const Entry& entry, Clock::time_point now) const;
  // Removes the torrent and its files unless it is in use or was used after `seenLastUsed`;
  // waiting requests see `removed` and give up.
  bool Remove(const std::shared_ptr<Entry>& entry, const char* why, Clock::time_point seenLastUsed);
  void AddEarlierFolders(const std::set<std::string>& current, std::vector<Use>& uses);
  void RemoveEarlierFolder(const std::string& hex);
  void StampLastUse(Entry& entry, std::int64_t lastUse);
  void Housekeeping();
  void HoldAtCap(const std::vector<std::shared_ptr<Entry>>& all, bool over, bool roomAgain);
  void HouseLoop();

  // ---- reading pieces for streams (piece_reader.cpp) ---------------------------------------
  void TrimCache(Entry& entry);
  void Boost(Entry& entry, std::set<int>& mine, int piece, int lastPiece);
  std::shared_ptr<CachedPiece> GetPiece(const std::shared_ptr<Entry>& entry, int piece,
                                        const std::function<bool()>& clientGone);

  // ---- what the routes and the status page read (torrents.cpp) -----------------------------
  std::vector<ListedFile> RealFiles(const lt::torrent_info& info);
  struct Held;  // what Report copies of an entry under the lock
  StatusTorrent Row(const Held& held);
  StatusReport Report();
};

}  // namespace qvgate
