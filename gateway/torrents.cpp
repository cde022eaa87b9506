// Torrents: what the routes ask of the BitTorrent side. The session, the housekeeping and the
// reading of pieces live in files of their own (see torrents_impl.h).
#include "gateway/torrents.h"

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "gateway/torrents_impl.h"

namespace qvgate {
namespace {

namespace fs = std::filesystem;

}  // namespace

std::int64_t UnixNow() { return static_cast<std::int64_t>(std::time(nullptr)); }
std::int64_t UnixNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Each entry keeps its index in the torrent, not its position in the list: with files 0, 1 (pad)
// and 2, the list holds indices 0 and 2. The order is ascending, which the binary search in Row
// depends on.
std::vector<ListedFile> Torrents::Impl::RealFiles(const lt::torrent_info& info) {
  const lt::file_storage& files = info.files();
  std::vector<ListedFile> list;
  std::string root = info.name() + "/";
  for (lt::file_index_t i : files.file_range()) {
    if (files.pad_file_at(i)) continue;
    std::string path = files.file_path(i);
    // Paths in a multi-file torrent start with the torrent's own name, so in a torrent named Show,
    // "Show/a/1.mkv" is listed as "a/1.mkv". A single file has no such folder and keeps its path.
    if (files.num_files() > 1 && path.compare(0, root.size(), root) == 0) path = path.substr(root.size());
    list.push_back({path, static_cast<int>(i), files.file_size(i)});
  }
  return list;
}

// A snapshot of an entry, taken under mu so that Row can work without the lock. The shared
// pointers keep the entry and its file list alive even if the torrent is dropped from the map
// meanwhile.
struct Torrents::Impl::Held {
  std::shared_ptr<Entry> entry;
  std::string name;  // empty before the metadata
  std::shared_ptr<const std::vector<ListedFile>> files;
  std::int64_t size = 0;
  std::set<int> resolved;
  std::string failure;
  Clock::time_point lastUsed;
};

// Must be called without mu held, as it makes blocking calls into libtorrent. These throw once the
// handle is no longer valid, and Report then drops the row.
StatusTorrent Torrents::Impl::Row(const Held& h) {
  lt::torrent_status status = h.entry->handle.status();
  StatusTorrent row;
  row.hashHex = h.entry->hex;
  row.name = h.files ? h.name : status.name;
  row.size = h.size;
  row.peers = status.num_peers;
  row.seeds = status.num_seeds;
  row.downloadRate = status.download_payload_rate;
  row.uploadRate = status.upload_payload_rate;
  // Stays true when no file has been resolved, so a torrent with only its metadata shows as
  // seeding or idle, not as downloading.
  bool complete = true;
  if (h.files && !h.resolved.empty()) {
    std::vector<std::int64_t> progress;
    // At piece granularity only finished pieces count, which is cheaper to work out; the done
    // figure therefore moves in whole steps.
    h.entry->handle.file_progress(progress, lt::torrent_handle::piece_granularity);
    for (int index : h.resolved) {
      // The kept list is in index order.
      auto f = std::lower_bound(h.files->begin(), h.files->end(), index,
                                [](const ListedFile& file, int i) { return file.index < i; });
      if (f == h.files->end() || f->index != index) continue;
      const std::size_t at = static_cast<std::size_t>(index);
      StatusFile file{f->name, f->index, f->size, at < progress.size() ? progress[at] : 0};
      complete &= file.done >= file.size;
      row.files.push_back(file);
    }
  }
  std::string failure = h.failure;
  if (failure.empty() && status.errc) failure = status.errc.message();
  row.reason = failure;
  // The first match wins: a failure hides any other state, and uploading counts as seeding only
  // once all resolved files are complete.
  row.state = !failure.empty()                          ? TorrentState::kFailed
              : !h.files                                ? TorrentState::kFetchingMetadata
              : !complete                               ? TorrentState::kDownloading
              : status.is_seeding || row.uploadRate > 0 ? TorrentState::kSeeding
                                                        : TorrentState::kIdle;
  return row;
}

StatusReport Torrents::Impl::Report() {
  StatusReport report;
  report.version = QVGATE_VERSION;
  report.now = UnixNow();
  report.started = startedAt;
  report.diskUsed = diskUsed;
  report.diskCap = settings.maxDiskMb * 1024 * 1024;
  report.maxTorrents = settings.maxTorrents;
  std::vector<Held> held;
  {
    // Held just for the copying. The status calls wait for libtorrent's thread, and making them
    // under mu would stall every request that needs the lock.
    std::lock_guard<std::mutex> lock(mu);
    for (auto& [hex, entry] : entries)
      held.push_back({entry, entry->info ? entry->info->name() : std::string(), entry->files, entry->realSize,
                      entry->resolvedFiles, entry->failure, entry->lastUsed});
  }
  auto now = Clock::now();
  for (const Held& h : held) {
    try {
      StatusTorrent row = Row(h);
      // lastUsed is on the steady clock, which has no calendar time, so its age is subtracted from
      // the Unix time: used 30 s ago at 1000 gives 970.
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

Torrents::Torrents(const Settings& settings, LogFn log) : impl_(std::make_unique<Impl>(settings, std::move(log))) {}
Torrents::~Torrents() { Stop(); }

bool Torrents::Start(std::string& error) {
  Impl& t = *impl_;
  std::error_code fsError;
  fs::create_directories(t.settings.downloadDir, fsError);
  // The return value of create_directories is no use here, as it is also false when the folder
  // already exists.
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
    // The flag changes under mu so that a waiter between testing it and going to sleep cannot miss
    // the notification.
    std::lock_guard<std::mutex> lock(t.mu);
    t.stopping = true;
  }
  t.changed.notify_all();
}

void Torrents::Stop() {
  Impl& t = *impl_;
  Interrupt();
  // Covers a second call as well as a Start that failed or never ran, where there are no threads
  // to join.
  if (!t.started) return;
  t.started = false;
  // Both threads are joined before the session is destroyed, so neither can still be using it.
  if (t.houseThread.joinable()) t.houseThread.join();
  if (t.alertThread.joinable()) t.alertThread.join();
  t.session.reset();
}

int Torrents::ListenPort() const { return impl_->session ? impl_->session->listen_port() : 0; }

// On false, neither files nor held is touched. The caller may pass null for held.
bool Torrents::Files(const InfoHash& hash, std::vector<ListedFile>& files, std::shared_ptr<Entry>* held) {
  std::shared_ptr<Entry> entry = impl_->Acquire(hash);
  std::shared_ptr<const lt::torrent_info> info = entry ? impl_->WaitMetadata(entry) : nullptr;
  if (!info) return false;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    files = *entry->files;
  }
  if (held) *held = entry;
  return true;
}

bool Torrents::HasMetadata(const InfoHash& hash) {
  std::shared_ptr<Entry> entry = impl_->Find(HashToHex(hash));
  std::lock_guard<std::mutex> lock(impl_->mu);
  return entry && entry->info && !entry->removed;
}

void Torrents::Watch(const std::string& client, const std::string& hex) {
  Impl& t = *impl_;
  // Bounded: only real torrents are watched (a resolution needs metadata), one per client; the
  // client seen longest ago goes first.
  constexpr std::size_t kMaxWatchers = 1000;
  const auto now = Clock::now();
  std::lock_guard<std::mutex> lock(t.mu);
  if (auto it = t.entries.find(hex); it != t.entries.end()) it->second->lastUsed = now;
  // Overwrites the client's former watch, so moving to another torrent releases the previous one,
  // and each call renews the expiry.
  t.watching[client] = {hex, now + std::chrono::seconds(t.settings.tokenLifetimeSeconds)};
  // A call adds at most one client, so erasing one is enough to return from 1001 to 1000. All
  // expiries use the same lifetime, hence the earliest belongs to the client seen longest ago.
  if (t.watching.size() > kMaxWatchers)
    t.watching.erase(std::min_element(t.watching.begin(), t.watching.end(),
                                      [](const auto& a, const auto& b) { return a.second.until < b.second.until; }));
}

// An unknown torrent, missing metadata, an index out of range or a pad file all give the default
// result, with real false.
TorrentFile Torrents::File(const std::string& hex, int index) {
  TorrentFile file;
  std::shared_ptr<Entry> entry = impl_->Find(hex);
  if (!entry) return file;
  std::shared_ptr<const lt::torrent_info> info;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    info = entry->info;
  }
  if (!info || index < 0 || index >= info->num_files() || info->files().pad_file_at(lt::file_index_t(index)))
    return file;
  lt::file_index_t at(index);
  file.hex = hex;
  file.index = index;
  file.size = info->files().file_size(at);
  file.name = std::string(info->files().file_name(at));
  file.real = true;
  return file;
}

// The index is not checked here; it must be one that File reports as real.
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
      // A set, so a file both resolved and wanted counts once: resolved {1, 2}, wanted {2} and
      // index 3 add the full sizes of 1, 2 and 3, whatever is already downloaded.
      std::set<int> files = e->resolvedFiles;
      files.insert(e->wantedFiles.begin(), e->wantedFiles.end());
      if (self) files.insert(index);
      for (int f : files) committed += e->info->files().file_size(lt::file_index_t(f));
    }
    if (committed > cap) {
      t.Log("resolution of %s #%d refused: the torrents in use would pass max_disk_mb", entry->hex.c_str(), index);
      return false;
    }
    // Recorded under the same lock as the sum, so two simultaneous calls cannot both claim the
    // last free room.
    entry->resolvedFiles.insert(index);
    entry->lastUsed = Clock::now();
  }
  // Switched on here, not in the transfer: the priority change completes asynchronously.
  entry->handle.file_priority(lt::file_index_t(index), lt::default_priority);
  entry->handle.set_flags(lt::torrent_flags::sequential_download);
  t.ConnectPeers(entry->handle);
  return true;
}

StatusReport Torrents::Report() { return impl_->Report(); }

}  // namespace qvgate
