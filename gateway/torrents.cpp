#include "gateway/torrents.h"

#include "gateway/gateway.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "gateway/protocol.h"
#include "gateway/status.h"

namespace qvgate {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

}  // namespace

struct CachedPiece {
  boost::shared_array<char> data;
  int size = 0;
  std::uint64_t lastUse = 0;
};

// One torrent the gateway holds. Fields are guarded by Impl::mu.
struct Entry {
  InfoHash hash{};
  std::string hex;
  lt::torrent_handle handle;
  std::shared_ptr<const lt::torrent_info> info;  // set once the metadata is in
  bool removed = false;
  Clock::time_point lastUsed = Clock::now();
  Clock::time_point lastReconnect = Clock::now();
  int streams = 0;  // transfers in progress
  int waiters = 0;  // requests waiting for metadata or a piece
  std::set<int> wantedFiles;
  std::set<int> resolvedFiles;  // shown on the status page
  std::string failure;          // why the last wait failed; cleared by the next success
  std::int64_t stampedUse = -1;  // last use written to the folder's time (housekeeping only)
  std::map<int, int> boosts;     // piece -> streams that raised it to top priority
  // Per connected peer: payload bytes received and since when (housekeeping only).
  std::map<lt::tcp::endpoint, std::pair<std::int64_t, std::chrono::steady_clock::time_point>> peerProgress;
  std::map<int, CachedPiece> pieces;
  std::set<int> reading;  // read_piece asked, alert not yet in
  std::int64_t cachedBytes = 0;
  bool capped = false;  // at the disk cap: only pieces a reader waits for are fetched
};

namespace {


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

struct ClosablePeer : lt::peer_plugin {
  ClosablePeer(lt::peer_connection_handle pc, std::string hex, std::shared_ptr<PeerCloser> closer)
      : pc_(std::move(pc)), hex_(std::move(hex)), closer_(std::move(closer)) {}
  void tick() override {
    try {  // on libtorrent's thread: nothing may leave it
      if (closer_->Take({hex_, pc_.remote()}))
        pc_.disconnect(lt::errors::timed_out_no_request, lt::operation_t::bittorrent);
    } catch (const std::exception&) {
      // The connection is going anyway.
    }
  }
  lt::peer_connection_handle pc_;
  std::string hex_;
  std::shared_ptr<PeerCloser> closer_;
};

struct ClosableTorrent : lt::torrent_plugin {
  ClosableTorrent(std::string hex, std::shared_ptr<PeerCloser> closer) : hex_(std::move(hex)), closer_(std::move(closer)) {}
  std::shared_ptr<lt::peer_plugin> new_connection(lt::peer_connection_handle const& pc) override {
    return std::make_shared<ClosablePeer>(pc, hex_, closer_);
  }
  std::string hex_;
  std::shared_ptr<PeerCloser> closer_;
};


// Run before main(), while the program has one thread: setenv is not safe beside others.
[[maybe_unused]] const bool kUtf8FileNames = (UseUtf8FileNames(), true);

const std::string kTrashPrefix = ".removing-";

std::int64_t UnixNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Bytes a folder takes on disk (allocated blocks: the downloads are sparse), links not followed.
std::int64_t DiskBytes(const fs::path& folder) {
  std::int64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += static_cast<std::int64_t>(st.st_blocks) * 512;
  }
  return total;
}

}  // namespace

void UseUtf8FileNames() {
  // libtorrent keeps file names as UTF-8 only when LANG ends in ".UTF-8"; otherwise it turns
  // every non-ASCII character into '.', so names collide and a two-character name is "..".
  const char* lang = std::getenv("LANG");
  const std::string value = lang ? lang : "", suffix = ".UTF-8";
  if (value.size() >= suffix.size() && value.compare(value.size() - suffix.size(), suffix.size(), suffix) == 0) return;
  setenv("LANG", "C.UTF-8", 1);
}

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

  // ---- BitTorrent side --------------------------------------------------------------------

  void ResolvePeers() {
    for (const std::string& text : settings.peers) {
      std::size_t colon = text.rfind(':');
      if (colon == std::string::npos) {
        Log("peer '%s' has no port; ignored", text.c_str());
        continue;
      }
      std::string host = text.substr(0, colon), service = text.substr(colon + 1);
      if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
      addrinfo hints{};
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
        Log("peer '%s' cannot be resolved; ignored", text.c_str());
        continue;
      }
      lt::tcp::endpoint endpoint;
      std::memcpy(endpoint.data(), found->ai_addr, found->ai_addrlen);
      endpoint.resize(found->ai_addrlen);
      peers.push_back(endpoint);
      freeaddrinfo(found);
    }
  }

  void StartSession() {
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, settings.torrentListen);
    pack.set_bool(lt::settings_pack::enable_dht, settings.dht);
    pack.set_bool(lt::settings_pack::enable_lsd, settings.lsd);
    pack.set_bool(lt::settings_pack::enable_upnp, settings.upnp);
    pack.set_bool(lt::settings_pack::enable_natpmp, settings.natpmp);
    pack.set_int(lt::settings_pack::alert_mask, lt::alert_category::status | lt::alert_category::error |
                                                    lt::alert_category::storage |
                                                    lt::alert_category::piece_progress);
    // request_queue_time stays at libtorrent's 3 s of the peer's rate. A one-second pipeline, kept
    // short for piece deadlines, held a peer that answers on a 500 ms pulse (Transmission) to
    // two blocks at a time: a 256 KiB piece took 4 s.
    // A torrent listed but not yet resolved wants nothing, and libtorrent would drop its
    // seeds as redundant and then refuse to reconnect them for a minute: the stream would
    // wait for peers it has just lost.
    pack.set_bool(lt::settings_pack::close_redundant_connections, false);
    pack.set_int(lt::settings_pack::min_reconnect_time, 2);
    // One connection per peer address, unless several known clients share one (a seedbox,
    // the tests' loopback swarm); and no connecting to a peer's privileged port on anyone's
    // say-so (the DHT or a tracker could point the gateway at any service).
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, settings.multipleConnectionsPerAddress);
    pack.set_bool(lt::settings_pack::no_connect_privileged_ports, true);
    // Several transfers of one file may read the same piece at once.
    pack.set_int(lt::settings_pack::alert_queue_size, 10000);
    // A fast peer would otherwise be handed runs of whole pieces ahead of the one a reader
    // waits for.
    pack.set_int(lt::settings_pack::whole_pieces_threshold, 0);
    // A first uTP attempt that gives up after 3 s and then sits half-open at the other end
    // (one connection per address there) held the file list back for half a minute.
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, settings.outgoingUtp);
    lt::session_params params(std::move(pack));
    session = std::make_unique<lt::session>(std::move(params));
  }

  std::shared_ptr<Entry> Find(const std::string& hex) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = entries.find(hex);
    return it == entries.end() ? nullptr : it->second;
  }

  void ConnectPeers(const lt::torrent_handle& handle) {
    for (const auto& peer : peers) handle.connect_peer(peer);
  }

  // The torrent for `hash`, added from its magnet form when the gateway does not hold it yet.
  std::shared_ptr<Entry> Acquire(const InfoHash& hash) {
    std::string hex = HashToHex(hash);
    {
      std::lock_guard<std::mutex> lock(mu);
      if (stopping) return nullptr;
      auto it = entries.find(hex);
      if (it != entries.end()) {
        it->second->lastUsed = Clock::now();
        return it->second;
      }
    }
    lt::add_torrent_params params;
    lt::sha1_hash v1;
    std::memcpy(v1.data(), hash.data(), hash.size());
    params.info_hashes = lt::info_hash_t(v1);
    params.save_path = (fs::path(settings.downloadDir) / hex).string();
    if (settings.trackers) params.trackers = settings.trackerList;
    // Added paused and not auto-managed, then resumed: an auto-managed torrent starts on the
    // session's next tick, and peers connecting before that are turned away.
    params.flags &= ~lt::torrent_flags::auto_managed;
    params.flags |= lt::torrent_flags::paused;
    // Nothing is downloaded until a file is asked for. Set at the start: turning files off only
    // after the metadata arrives races with the first blocks and can fail the part file.
    params.flags |= lt::torrent_flags::default_dont_download;
    auto closer_ = closer;
    params.extensions.push_back([hex, closer_](const lt::torrent_handle&, lt::client_data_t) {
      return std::make_shared<ClosableTorrent>(hex, closer_);
    });
    lt::error_code ec;
    lt::torrent_handle handle = session->add_torrent(std::move(params), ec);
    if (ec) {
      Log("cannot add %s: %s", hex.c_str(), ec.message().c_str());
      return nullptr;
    }
    auto entry = std::make_shared<Entry>();
    entry->hash = hash;
    entry->hex = hex;
    entry->handle = handle;
    {
      std::lock_guard<std::mutex> lock(mu);
      auto it = entries.find(hex);
      if (it != entries.end()) return it->second;  // another request added it meanwhile
      entries[hex] = entry;
    }
    handle.resume();
    ConnectPeers(handle);
    if (auto info = handle.torrent_file()) OnMetadata(entry, info);  // already known to the session
    Log("added %s", hex.c_str());
    return entry;
  }

  void OnMetadata(const std::shared_ptr<Entry>& entry, std::shared_ptr<const lt::torrent_info> info) {
    std::set<int> wanted;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (entry->info) return;
      entry->info = info;
      wanted = entry->wantedFiles;
    }
    for (int index : wanted) entry->handle.file_priority(lt::file_index_t(index), lt::default_priority);
    SetFailure(*entry, "");
    changed.notify_all();
    Log("metadata of %s: %d files", entry->hex.c_str(), info->num_files());
  }

  // Waits, bounded, for the torrent's metadata.
  std::shared_ptr<const lt::torrent_info> WaitMetadata(const std::shared_ptr<Entry>& entry) {
    auto deadline = Clock::now() + std::chrono::seconds(settings.metadataTimeoutSeconds);
    std::unique_lock<std::mutex> lock(mu);
    ++entry->waiters;
    changed.wait_until(lock, deadline, [&] { return entry->info || entry->removed || stopping; });
    --entry->waiters;
    entry->lastUsed = Clock::now();
    if (!entry->info && !entry->removed && !stopping)
      entry->failure = "no metadata from the swarm within " + std::to_string(settings.metadataTimeoutSeconds) + " s";
    return entry->removed ? nullptr : entry->info;
  }

  std::shared_ptr<Entry> EntryOf(const lt::torrent_handle& handle) {
    lt::sha1_hash v1 = handle.info_hashes().v1;
    InfoHash hash;
    std::memcpy(hash.data(), v1.data(), hash.size());
    return Find(HashToHex(hash));
  }

  void AlertLoop() {
    std::vector<lt::alert*> alerts;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (stopping) return;
      }
      session->wait_for_alert(std::chrono::milliseconds(200));
      session->pop_alerts(&alerts);
      bool wake = false;
      for (lt::alert* a : alerts) {
        try {
          wake |= OnAlert(a);
        } catch (const std::exception& e) {
          Log("alert %s: %s", a->what(), e.what());
        }
      }
      if (wake) changed.notify_all();
    }
  }

  // True when waiting requests should look again.
  bool OnAlert(lt::alert* a) {
    if (auto* m = lt::alert_cast<lt::metadata_received_alert>(a)) {
      if (auto entry = EntryOf(m->handle)) OnMetadata(entry, m->handle.torrent_file());
    } else if (auto* r = lt::alert_cast<lt::read_piece_alert>(a)) {
      auto entry = EntryOf(r->handle);
      if (!entry) return false;
      std::lock_guard<std::mutex> lock(mu);
      int piece = static_cast<int>(r->piece);
      entry->reading.erase(piece);
      if (r->error) {
        Log("reading piece %d of %s failed: %s", piece, entry->hex.c_str(), r->error.message().c_str());
      } else if (!entry->pieces.count(piece)) {
        entry->pieces[piece] = CachedPiece{r->buffer, r->size, ++useCounter};
        entry->cachedBytes += r->size;
        TrimCache(*entry);
      }
      return true;
    } else if (lt::alert_cast<lt::piece_finished_alert>(a)) {
      return true;
    } else if (auto* e = lt::alert_cast<lt::torrent_error_alert>(a)) {
      Log("torrent error: %s", e->message().c_str());
      if (auto entry = EntryOf(e->handle)) SetFailure(*entry, e->error.message());
    } else if (auto* f = lt::alert_cast<lt::file_error_alert>(a)) {
      Log("file error: %s", f->message().c_str());
      // The operation and the error, not the file's path on this server.
      if (auto entry = EntryOf(f->handle))
        SetFailure(*entry, std::string(lt::operation_name(f->op)) + ": " + f->error.message());
    }
    return false;
  }

  void SetFailure(Entry& entry, const std::string& why) {
    std::lock_guard<std::mutex> lock(mu);
    entry.failure = why;
  }

  // Keeps the entry's piece cache under its byte limit, oldest use out first. Caller holds mu.
  void TrimCache(Entry& entry) {
    const std::int64_t limit = settings.pieceCacheMb * 1024 * 1024;
    while (entry.cachedBytes > limit && entry.pieces.size() > 1) {
      auto oldest = std::min_element(entry.pieces.begin(), entry.pieces.end(),
                                     [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
      entry.cachedBytes -= oldest->second.size;
      entry.pieces.erase(oldest);
    }
  }

  // Removes the torrent and its files. Waiting requests see `removed` and give up.
  void Remove(const std::shared_ptr<Entry>& entry, const char* why) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (entry->removed) return;
      entry->removed = true;
      entries.erase(entry->hex);
      entry->pieces.clear();
      entry->cachedBytes = 0;
    }
    session->remove_torrent(entry->handle, lt::session::delete_files);
    changed.notify_all();
    Log("removed %s (%s)", entry->hex.c_str(), why);
  }

  // The folders of the download folder named by an info hash that no torrent of this run
  // holds: earlier runs' downloads. Their time is their last use (see StampLastUse).
  struct Use {
    std::shared_ptr<Entry> entry;  // null for an earlier run's folder
    std::string hex;
    std::int64_t bytes;
    std::int64_t lastUse;  // Unix time
    bool busy;
  };
  void AddEarlierFolders(const std::set<std::string>& current, std::vector<Use>& uses) {
    std::error_code ec;
    std::set<std::string> seen;
    for (fs::directory_iterator it(settings.downloadDir, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      struct stat st;
      if (lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      if (name.rfind(kTrashPrefix, 0) == 0 && ParseInfoHash(name.substr(kTrashPrefix.size()))) {
        fs::remove_all(it->path(), ec);  // a removal cut short by a stop
        ec.clear();
        continue;
      }
      auto hash = ParseInfoHash(name);
      if (!hash || HashToHex(*hash) != name || current.count(name)) continue;
      seen.insert(name);
      FolderSize& size = earlierFolders[name];
      if (size.stamp != st.st_mtime || size.bytes == 0) size = {st.st_mtime, DiskBytes(it->path())};
      if (size.bytes == 0) {
        fs::remove(it->path(), ec);  // what a removed torrent leaves; kept if anything is in it
        ec.clear();
        continue;
      }
      uses.push_back({nullptr, name, size.bytes, st.st_mtime, false});
    }
    for (auto it = earlierFolders.begin(); it != earlierFolders.end();)
      it = seen.count(it->first) ? std::next(it) : earlierFolders.erase(it);
  }

  // An earlier run's folder goes by rename first, so a torrent added again meanwhile never
  // finds half its files; the deletion itself runs outside the lock.
  void RemoveEarlierFolder(const std::string& hex) {
    fs::path folder = fs::path(settings.downloadDir) / hex, trash = fs::path(settings.downloadDir) / (kTrashPrefix + hex);
    std::error_code ec;
    {
      std::lock_guard<std::mutex> lock(mu);
      lt::sha1_hash v1;
      InfoHash hash = *ParseInfoHash(hex);
      std::memcpy(v1.data(), hash.data(), hash.size());
      if (entries.count(hex) || session->find_torrent(v1).is_valid()) return;
      fs::rename(folder, trash, ec);
    }
    if (ec) {
      Log("cannot remove %s: %s", folder.c_str(), ec.message().c_str());
      return;
    }
    fs::remove_all(trash, ec);
    earlierFolders.erase(hex);
    Log("removed %s of an earlier run (disk cap)", hex.c_str());
  }

  // The torrent's folder keeps its last use as its time, for the runs after this one.
  void StampLastUse(Entry& entry, std::int64_t lastUse) {
    if (entry.stampedUse == lastUse) return;
    timespec times[2] = {{lastUse, 0}, {lastUse, 0}};
    std::string folder = (fs::path(settings.downloadDir) / entry.hex).string();
    if (utimensat(AT_FDCWD, folder.c_str(), times, 0) == 0) entry.stampedUse = lastUse;
  }

  // A peer holding our requests that sends nothing for peer_stall_timeout seconds is let go
  // while the torrent has someone else to ask: other connected peers, known ones not connected,
  // or configured ones (connected again). A request the peer dropped after a cancel, without
  // the REJECT the fast extension requires, is never asked again on that connection, and the
  // stall recovery skips it; a new connection starts clean.
  void WatchPeers(Entry& entry, const lt::torrent_status& status, Clock::time_point now,
                  std::set<PeerCloser::Key>& toClose) {
    std::vector<lt::peer_info> connected;
    entry.handle.get_peer_info(connected);
    const bool others = status.num_peers > 1 || status.list_peers > status.num_peers || !peers.empty();
    const auto patience = std::chrono::seconds(settings.peerStallSeconds);
    std::map<lt::tcp::endpoint, std::pair<std::int64_t, Clock::time_point>> progress;
    for (const lt::peer_info& peer : connected) {
      auto known = entry.peerProgress.find(peer.ip);
      std::pair<std::int64_t, Clock::time_point> p{peer.total_download, now};
      if (known != entry.peerProgress.end() && known->second.first == peer.total_download &&
          peer.download_queue_length > 0) {
        p.second = known->second.second;
        if (now - p.second >= patience && others) {
          toClose.insert({entry.hex, peer.ip});
          Log("%s: letting %s go: %d requests unanswered for %d s", entry.hex.c_str(),
              peer.ip.address().to_string().c_str(), peer.download_queue_length, settings.peerStallSeconds);
          p.second = now;
        }
      }
      progress[peer.ip] = p;
    }
    entry.peerProgress = std::move(progress);
  }

  void Housekeeping() {
    auto now = Clock::now();
    const std::int64_t wallNow = UnixNow();
    std::vector<std::shared_ptr<Entry>> all;
    {
      std::lock_guard<std::mutex> lock(mu);
      for (auto& [hex, entry] : entries) all.push_back(entry);
    }
    // Disk use, then the least recently used idle torrents and earlier runs' folders go
    // until it fits.
    std::vector<Use> uses;
    std::set<std::string> current;
    std::set<PeerCloser::Key> toClose;
    for (auto& entry : all) {
      lt::torrent_status status = entry->handle.status();
      if (status.errc) {
        // A disk error pauses the torrent; try again rather than stall its readers for good.
        Log("%s: %s; resuming", entry->hex.c_str(), status.errc.message().c_str());
        entry->handle.clear_error();
        entry->handle.resume();
      }
      bool waiting;
      {
        std::lock_guard<std::mutex> lock(mu);
        waiting = entry->waiters > 0;
      }
      // No peers, or a reader waiting without a seed: after a file-priority change a torrent
      // that wanted nothing may have let its seeds go.
      if ((status.num_peers == 0 || (waiting && status.num_seeds == 0)) &&
          now - entry->lastReconnect > std::chrono::seconds(5)) {
        entry->lastReconnect = now;  // only this thread touches it after creation
        // After three refused connects libtorrent never tries a peer again, and a peer it knows
        // is not added anew: a seedbox that was down when the torrent started would stay
        // unused for good. With nobody connected, forgetting the list loses nothing; the
        // trackers and the DHT fill it again.
        if (status.num_peers == 0 && waiting) {
          entry->handle.clear_peers();
          entry->handle.force_reannounce();
          if (settings.dht) entry->handle.force_dht_announce();
        }
        ConnectPeers(entry->handle);
      }
      WatchPeers(*entry, status, now, toClose);
      std::unique_lock<std::mutex> lock(mu);
      std::int64_t lastUse = wallNow - std::chrono::duration_cast<std::chrono::seconds>(now - entry->lastUsed).count();
      uses.push_back({entry, entry->hex, status.total_done, lastUse, entry->streams > 0 || entry->waiters > 0});
      current.insert(entry->hex);
      lock.unlock();
      StampLastUse(*entry, lastUse);
    }
    closer->Replace(std::move(toClose));
    AddEarlierFolders(current, uses);
    std::int64_t total = 0;
    for (const Use& use : uses) total += use.bytes;
    std::stable_sort(uses.begin(), uses.end(), [](const Use& a, const Use& b) { return a.lastUse < b.lastUse; });
    const std::int64_t cap = settings.maxDiskMb * 1024 * 1024;
    std::size_t count = all.size();
    for (const Use& use : uses) {
      bool overDisk = total > cap, overCount = count > static_cast<std::size_t>(settings.maxTorrents);
      if (!overDisk && !overCount) break;
      if (use.busy || (!use.entry && !overDisk)) continue;
      if (use.entry) {
        Remove(use.entry, overDisk ? "disk cap" : "torrent cap");
        --count;
      } else {
        RemoveEarlierFolder(use.hex);
      }
      total -= use.bytes;
    }
    diskUsed = total;
    HoldAtCap(all, total > cap, total < cap - cap / 10);
  }

  // At the cap with nothing left to evict, the torrents in use fetch only the pieces their
  // readers wait for (they stay raised); below it again, their files download as before.
  void HoldAtCap(const std::vector<std::shared_ptr<Entry>>& all, bool over, bool roomAgain) {
    for (const auto& entry : all) {
      std::unique_lock<std::mutex> lock(mu);
      if (entry->removed || !entry->info) continue;
      if (over && !entry->capped) {
        entry->capped = true;
        std::vector<lt::download_priority_t> priorities(static_cast<std::size_t>(entry->info->num_pieces()),
                                                        lt::dont_download);
        for (const auto& [piece, count] : entry->boosts) priorities[static_cast<std::size_t>(piece)] = lt::top_priority;
        lock.unlock();
        entry->handle.unset_flags(lt::torrent_flags::sequential_download);
        entry->handle.prioritize_pieces(priorities);
        Log("%s: disk cap reached; only pieces being read are fetched", entry->hex.c_str());
      } else if (roomAgain && entry->capped) {
        entry->capped = false;
        std::set<int> files = entry->resolvedFiles;
        files.insert(entry->wantedFiles.begin(), entry->wantedFiles.end());
        std::vector<int> boosted;
        for (const auto& [piece, count] : entry->boosts) boosted.push_back(piece);
        lock.unlock();
        for (int f : files) entry->handle.file_priority(lt::file_index_t(f), lt::default_priority);
        for (int p : boosted) entry->handle.piece_priority(lt::piece_index_t(p), lt::top_priority);
        entry->handle.set_flags(lt::torrent_flags::sequential_download);
      }
    }
  }

  void HouseLoop() {
    std::unique_lock<std::mutex> lock(mu);
    while (!stopping) {
      // On a clock, not on every finished piece: a pass reads the download folder.
      if (changed.wait_for(lock, std::chrono::seconds(2), [this] { return stopping; })) break;
      lock.unlock();
      try {
        Housekeeping();
      } catch (const std::exception& e) {
        Log("housekeeping: %s", e.what());  // a torrent removed under us; the next pass goes on
      }
      lock.lock();
    }
  }

  // ---- reading pieces ----------------------------------------------------------------------

  // The pieces from `piece` on that a reader is about to need get top priority, so a seek is
  // served before the sequential download gets there. (Not piece deadlines: libtorrent then
  // cancels requests in flight, and a peer that drops a cancel without the REJECT of the fast
  // extension leaves those blocks stuck on its connection.) Pieces this stream raised and has
  // left behind go back to normal priority unless another stream still wants them; the
  // sequential download fetches them in order. piece < 0 lets go of them all.
  void Boost(Entry& entry, std::set<int>& mine, int piece, int lastPiece) {
    std::set<int> window;
    if (settings.boostPieces && piece >= 0)
      for (int k = 0; k <= settings.readaheadPieces && piece + k <= lastPiece; ++k)
        if (!entry.handle.have_piece(lt::piece_index_t(piece + k))) window.insert(piece + k);
    // Under the lock, so that one stream's lowering cannot overtake another's raising.
    std::lock_guard<std::mutex> lock(mu);
    for (int p : window)
      if (!mine.count(p) && entry.boosts[p]++ == 0) entry.handle.piece_priority(lt::piece_index_t(p), lt::top_priority);
    for (int p : mine) {
      if (window.count(p) || --entry.boosts[p] > 0) continue;
      entry.boosts.erase(p);
      if (!entry.removed)
        entry.handle.piece_priority(lt::piece_index_t(p), entry.capped ? lt::dont_download : lt::default_priority);
    }
    mine = std::move(window);
  }

  // The piece's bytes, waiting for the download and the read, bounded by the piece timeout;
  // null on time-out, removal, shut-down or when the client has gone.
  std::shared_ptr<CachedPiece> GetPiece(const std::shared_ptr<Entry>& entry, int piece, const std::function<bool()>& clientGone) {
    auto deadline = Clock::now() + std::chrono::seconds(settings.pieceTimeoutSeconds);
    lt::piece_index_t index(piece);
    std::unique_lock<std::mutex> lock(mu);
    ++entry->waiters;
    std::shared_ptr<CachedPiece> result;
    for (;;) {
      if (entry->removed || stopping) break;
      auto it = entry->pieces.find(piece);
      if (it != entry->pieces.end()) {
        it->second.lastUse = ++useCounter;
        result = std::make_shared<CachedPiece>(it->second);
        break;
      }
      bool asked = entry->reading.count(piece) != 0;
      lock.unlock();
      // Read through libtorrent, not from the file: a finished piece may still sit in its
      // write queue.
      if (!asked && entry->handle.have_piece(index)) {
        lock.lock();
        if (!entry->reading.count(piece) && !entry->pieces.count(piece)) {
          entry->reading.insert(piece);
          entry->handle.read_piece(index);
        }
        lock.unlock();
      }
      bool gone = clientGone();
      lock.lock();
      if (gone) break;
      if (Clock::now() >= deadline) {
        entry->failure = "piece " + std::to_string(piece) + " not received within " +
                         std::to_string(settings.pieceTimeoutSeconds) + " s";
        break;
      }
      changed.wait_for(lock, std::chrono::milliseconds(100));
    }
    --entry->waiters;
    entry->lastUsed = Clock::now();
    if (result) entry->failure.clear();
    return result;
  }

  std::vector<ListedFile> RealFiles(const lt::torrent_info& info) {
    const lt::file_storage& files = info.files();
    std::vector<ListedFile> list;
    std::string root = info.name() + "/";
    for (lt::file_index_t i : files.file_range()) {
      if (files.pad_file_at(i)) continue;
      std::string path = files.file_path(i);
      if (files.num_files() > 1 && path.compare(0, root.size(), root) == 0) path = path.substr(root.size());
      list.push_back({path, static_cast<int>(i), files.file_size(i)});
    }
    return list;
  }


  StatusTorrent Row(const Entry& entry, const std::shared_ptr<const lt::torrent_info>& info,
                    const std::set<int>& resolved, std::string failure) {
    lt::torrent_status status = entry.handle.status();
    StatusTorrent row;
    row.hashHex = entry.hex;
    row.name = info ? info->name() : status.name;
    row.peers = status.num_peers;
    row.seeds = status.num_seeds;
    row.downloadRate = status.download_payload_rate;
    row.uploadRate = status.upload_payload_rate;
    bool complete = true;
    if (info) {
      std::vector<std::int64_t> progress;
      if (!resolved.empty()) entry.handle.file_progress(progress, lt::torrent_handle::piece_granularity);
      for (const ListedFile& f : RealFiles(*info)) {
        row.size += f.size;
        if (!resolved.count(f.index)) continue;
        std::size_t at = static_cast<std::size_t>(f.index);
        StatusFile file{f.name, f.index, f.size, at < progress.size() ? progress[at] : 0};
        complete &= file.done >= file.size;
        row.files.push_back(file);
      }
    }
    if (failure.empty() && status.errc) failure = status.errc.message();
    row.reason = failure;
    row.state = !failure.empty()                          ? TorrentState::kFailed
                : !info                                   ? TorrentState::kFetchingMetadata
                : !complete                               ? TorrentState::kDownloading
                : status.is_seeding || row.uploadRate > 0 ? TorrentState::kSeeding
                                                          : TorrentState::kIdle;
    return row;
  }

  StatusReport Report() {
    StatusReport report;
    report.version = QVGATE_VERSION;
    report.now = UnixNow();
    report.started = startedAt;
    report.diskUsed = diskUsed;
    report.diskCap = settings.maxDiskMb * 1024 * 1024;
    report.maxTorrents = settings.maxTorrents;
    struct Held {
      std::shared_ptr<Entry> entry;
      std::shared_ptr<const lt::torrent_info> info;
      std::set<int> resolved;
      std::string failure;
      Clock::time_point lastUsed;
    };
    std::vector<Held> held;
    {
      std::lock_guard<std::mutex> lock(mu);
      for (auto& [hex, entry] : entries)
        held.push_back({entry, entry->info, entry->resolvedFiles, entry->failure, entry->lastUsed});
    }
    auto now = Clock::now();
    for (const Held& h : held) {
      try {
        StatusTorrent row = Row(*h.entry, h.info, h.resolved, h.failure);
        row.lastUse = report.now - std::chrono::duration_cast<std::chrono::seconds>(now - h.lastUsed).count();
        report.torrents.push_back(std::move(row));
      } catch (const std::exception&) {
        // Removed while we looked: it is not held any more.
      }
    }
    std::sort(report.torrents.begin(), report.torrents.end(),
              [](const StatusTorrent& a, const StatusTorrent& b) { return a.lastUse > b.lastUse; });
    return report;
  }

};

Torrents::Torrents(const Settings& settings, LogFn log) : impl_(std::make_unique<Impl>(settings, std::move(log))) {}
Torrents::~Torrents() { Stop(); }

bool Torrents::Start(std::string& error) {
  Impl& t = *impl_;
  std::error_code fsError;
  fs::create_directories(t.settings.downloadDir, fsError);
  if (fsError || !fs::is_directory(t.settings.downloadDir)) {
    error = "cannot create the download folder " + t.settings.downloadDir;
    return false;
  }
  t.ResolvePeers();
  t.StartSession();
  t.startedAt = UnixNow();
  t.started = true;
  t.alertThread = std::thread([&t] { t.AlertLoop(); });
  t.houseThread = std::thread([&t] { t.HouseLoop(); });
  return true;
}

void Torrents::Interrupt() {
  Impl& t = *impl_;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    t.stopping = true;
  }
  t.changed.notify_all();
}

void Torrents::Stop() {
  Impl& t = *impl_;
  Interrupt();
  if (!t.started) return;
  t.started = false;
  if (t.houseThread.joinable()) t.houseThread.join();
  if (t.alertThread.joinable()) t.alertThread.join();
  t.session.reset();
}

int Torrents::ListenPort() const { return impl_->session ? impl_->session->listen_port() : 0; }

bool Torrents::Files(const InfoHash& hash, std::vector<ListedFile>& files, std::shared_ptr<Entry>* held) {
  std::shared_ptr<Entry> entry = impl_->Acquire(hash);
  std::shared_ptr<const lt::torrent_info> info = entry ? impl_->WaitMetadata(entry) : nullptr;
  if (!info) return false;
  files = impl_->RealFiles(*info);
  if (held) *held = entry;
  return true;
}

TorrentFile Torrents::File(const std::string& hex, int index) {
  TorrentFile file;
  std::shared_ptr<Entry> entry = impl_->Find(hex);
  if (!entry) return file;
  std::shared_ptr<const lt::torrent_info> info;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    info = entry->info;
  }
  if (!info || index < 0 || index >= info->num_files() || info->files().pad_file_at(lt::file_index_t(index))) return file;
  lt::file_index_t at(index);
  file.hex = hex;
  file.index = index;
  file.size = info->files().file_size(at);
  file.name = std::string(info->files().file_name(at));
  file.real = true;
  return file;
}

bool Torrents::Want(const std::shared_ptr<Entry>& entry, int index) {
  Impl& t = *impl_;
  const std::int64_t cap = t.settings.maxDiskMb * 1024 * 1024;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    if (entry->removed || !entry->info) return false;
    // What the torrents in use will take once their files are in, this one with the new
    // file; idle torrents and earlier runs' folders do not count: they go first under the cap.
    std::int64_t committed = 0;
    for (const auto& [hex, e] : t.entries) {
      const bool self = e == entry;
      if (!e->info || (!self && e->streams == 0 && e->waiters == 0)) continue;
      std::set<int> files = e->resolvedFiles;
      files.insert(e->wantedFiles.begin(), e->wantedFiles.end());
      if (self) files.insert(index);
      for (int f : files) committed += e->info->files().file_size(lt::file_index_t(f));
    }
    if (committed > cap) {
      t.Log("resolution of %s #%d refused: the torrents in use would pass max_disk_mb", entry->hex.c_str(), index);
      return false;
    }
    entry->resolvedFiles.insert(index);
    entry->lastUsed = Clock::now();
  }
  // Switched on here, not in the transfer: the priority change completes asynchronously.
  entry->handle.file_priority(lt::file_index_t(index), lt::default_priority);
  entry->handle.set_flags(lt::torrent_flags::sequential_download);
  t.ConnectPeers(entry->handle);
  return true;
}

bool Torrents::Stream(const std::string& hex, int index, std::int64_t first, std::int64_t length,
                      const std::function<bool(const char*, std::size_t)>& write,
                      const std::function<bool()>& clientGone) {
  Impl& t = *impl_;
  std::shared_ptr<Entry> entry = t.Find(hex);
  if (!entry) return false;
  std::shared_ptr<const lt::torrent_info> info;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    info = entry->info;
  }
  if (!info) return false;
  // Counted as a reader from here to the end whatever happens, its raised pieces let go.
  struct Reader {
    Impl& t;
    std::shared_ptr<Entry> entry;
    std::set<int> boosted;
    Reader(Impl& t_, std::shared_ptr<Entry> e, int file) : t(t_), entry(std::move(e)) {
      std::lock_guard<std::mutex> lock(t.mu);
      ++entry->streams;
      entry->lastUsed = Clock::now();
      entry->wantedFiles.insert(file);
    }
    ~Reader() {
      try {
        t.Boost(*entry, boosted, -1, -1);
      } catch (const std::exception&) {
        // The torrent went meanwhile: nothing left to lower.
      }
      std::lock_guard<std::mutex> lock(t.mu);
      --entry->streams;
      entry->lastUsed = Clock::now();
    }
  } reader(t, entry, index);
  const lt::file_storage& files = info->files();
  lt::file_index_t fileIndex(index);
  const std::int64_t fileStart = files.file_offset(fileIndex);
  const int pieceLength = info->piece_length();
  // Boosts go no further than the range asks for: more would compete with the piece the
  // reader is waiting for.
  const int lastPiece = static_cast<int>((fileStart + first + length - 1) / pieceLength);
  const int firstPiece = static_cast<int>((fileStart + first) / pieceLength);
  bool capped;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    capped = entry->capped;
  }
  if (!capped && entry->handle.file_priority(fileIndex) == lt::dont_download) {
    // Normally switched on by the resolution already.
    entry->handle.file_priority(fileIndex, lt::default_priority);
    entry->handle.set_flags(lt::torrent_flags::sequential_download);
  }
  t.Boost(*entry, reader.boosted, firstPiece, lastPiece);
  int lastBoost = firstPiece;
  const std::int64_t kChunk = 64 * 1024;
  for (std::int64_t sent = 0; sent < length;) {
    const std::int64_t absolute = fileStart + first + sent;
    const int piece = static_cast<int>(absolute / pieceLength);
    if (piece != lastBoost) {
      t.Boost(*entry, reader.boosted, piece, lastPiece);
      lastBoost = piece;
    }
    std::shared_ptr<CachedPiece> data = t.GetPiece(entry, piece, clientGone);
    if (!data) return false;
    const std::int64_t inPiece = absolute - static_cast<std::int64_t>(piece) * pieceLength;
    if (inPiece >= data->size) return false;
    // The piece is written in chunks: a reader that stops holds at most one.
    for (std::int64_t at = inPiece; at < data->size && sent < length;) {
      const std::int64_t n = std::min({kChunk, data->size - at, length - sent});
      if (!write(data->data.get() + at, static_cast<std::size_t>(n))) return false;
      at += n;
      sent += n;
    }
  }
  return true;
}

StatusReport Torrents::Report() { return impl_->Report(); }

}  // namespace qvgate
