// The caps: disk use counted from the download folder (this run's torrents and earlier runs'
// folders), the least recently used idle torrents removed beyond max_disk_mb or max_torrents,
// and torrents held to the pieces being read when nothing idle is left to remove.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "gateway/torrents_impl.h"

namespace qvgate {
namespace {

namespace fs = std::filesystem;

const std::string kTrashPrefix = ".removing-";

// Bytes a folder takes on disk (allocated blocks: the downloads are sparse), links not followed.
std::int64_t DiskBytes(const fs::path& folder) {
  std::int64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      total += static_cast<std::int64_t>(st.st_blocks) * 512;
  }
  return total;
}

}  // namespace

bool Torrents::Impl::InUse(const Entry& entry, Clock::time_point now) const {
  if (entry.streams > 0 || entry.waiters > 0) return true;
  for (const auto& [client, watched] : watching)
    if (watched.hex == entry.hex && watched.until > now) return true;
  return false;
}

bool Torrents::Impl::Remove(const std::shared_ptr<Entry>& entry, const char* why, Clock::time_point seenLastUsed) {
  {
    std::lock_guard<std::mutex> lock(mu);
    if (entry->removed) return false;
    // Checked again here: a request may have taken the torrent up since the pass looked.
    if (InUse(*entry, Clock::now()) || entry->lastUsed != seenLastUsed) return false;
    entry->removed = true;
    entries.erase(entry->hex);
    entry->pieces.clear();
    entry->cachedBytes = 0;
  }
  session->remove_torrent(entry->handle, lt::session::delete_files);
  changed.notify_all();
  Log("removed %s (%s)", entry->hex.c_str(), why);
  return true;
}

// The folders of the download folder named by an info hash that no torrent of this run
// holds: earlier runs' downloads. Their time is their last use (see StampLastUse).
void Torrents::Impl::AddEarlierFolders(const std::set<std::string>& current, std::vector<Use>& uses) {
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
    uses.push_back(
        {nullptr, name, size.bytes, st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000, false, true, {}});
  }
  for (auto it = earlierFolders.begin(); it != earlierFolders.end();)
    it = seen.count(it->first) ? std::next(it) : earlierFolders.erase(it);
}

// An earlier run's folder goes by rename first, so a torrent added again meanwhile never
// finds half its files; the deletion itself runs outside the lock.
void Torrents::Impl::RemoveEarlierFolder(const std::string& hex) {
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
void Torrents::Impl::StampLastUse(Entry& entry, std::int64_t lastUse) {
  if (entry.stampedUse == lastUse) return;
  timespec times[2] = {{lastUse, 0}, {lastUse, 0}};
  std::string folder = (fs::path(settings.downloadDir) / entry.hex).string();
  if (utimensat(AT_FDCWD, folder.c_str(), times, 0) == 0) entry.stampedUse = lastUse;
}

void Torrents::Impl::Housekeeping() {
  auto now = Clock::now();
  const std::int64_t wallNowMs = UnixNowMs();
  std::vector<std::shared_ptr<Entry>> all;
  {
    std::lock_guard<std::mutex> lock(mu);
    for (auto& [hex, entry] : entries) all.push_back(entry);
    for (auto it = watching.begin(); it != watching.end();)
      it = it->second.until <= now ? watching.erase(it) : std::next(it);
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
    // In milliseconds: two torrents used within the same second must still go oldest first.
    std::int64_t lastUse =
        wallNowMs - std::chrono::duration_cast<std::chrono::milliseconds>(now - entry->lastUsed).count();
    uses.push_back({entry, entry->hex, status.total_done, lastUse, InUse(*entry, now), entry->info != nullptr,
                    entry->lastUsed});
    current.insert(entry->hex);
    lock.unlock();
    StampLastUse(*entry, lastUse / 1000);
  }
  closer->Replace(std::move(toClose));
  AddEarlierFolders(current, uses);
  std::int64_t total = 0;
  for (const Use& use : uses) total += use.bytes;
  // Torrents that never got their metadata go first (a flood of unknown hashes costs nothing
  // then), then the least recently used.
  std::stable_sort(uses.begin(), uses.end(), [](const Use& a, const Use& b) {
    return a.metadata != b.metadata ? !a.metadata : a.lastUse < b.lastUse;
  });
  const std::int64_t cap = settings.maxDiskMb * 1024 * 1024;
  std::size_t count = all.size();
  for (const Use& use : uses) {
    bool overDisk = total > cap, overCount = count > static_cast<std::size_t>(settings.maxTorrents);
    if (!overDisk && !overCount) break;
    if (use.busy || (!use.entry && !overDisk)) continue;
    if (use.entry) {
      if (!Remove(use.entry, overDisk ? "disk cap" : "torrent cap", use.lastUsed)) continue;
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
void Torrents::Impl::HoldAtCap(const std::vector<std::shared_ptr<Entry>>& all, bool over, bool roomAgain) {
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

void Torrents::Impl::HouseLoop() {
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

}  // namespace qvgate
