// The libtorrent session: its settings, the torrents added from their info hash, the metadata
// they wait for, the alerts that wake the waits, and the peers that stall.
#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>

#include "gateway/gateway.h"
#include "gateway/torrents_impl.h"

namespace qvgate {
namespace {

namespace fs = std::filesystem;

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
  ClosableTorrent(std::string hex, std::shared_ptr<PeerCloser> closer)
      : hex_(std::move(hex)), closer_(std::move(closer)) {}
  std::shared_ptr<lt::peer_plugin> new_connection(lt::peer_connection_handle const& pc) override {
    return std::make_shared<ClosablePeer>(pc, hex_, closer_);
  }
  std::string hex_;
  std::shared_ptr<PeerCloser> closer_;
};

// Run before main(), while the program has one thread: setenv is not safe beside others.
[[maybe_unused]] const bool kUtf8FileNames = (UseUtf8FileNames(), true);

}  // namespace

void UseUtf8FileNames() {
  // libtorrent keeps file names as UTF-8 only when LANG ends in ".UTF-8"; otherwise it turns
  // every non-ASCII character into '.', so names collide and a two-character name is "..".
  const char* lang = std::getenv("LANG");
  const std::string value = lang ? lang : "", suffix = ".UTF-8";
  if (value.size() >= suffix.size() && value.compare(value.size() - suffix.size(), suffix.size(), suffix) == 0) return;
  setenv("LANG", "C.UTF-8", 1);
}

void Torrents::Impl::ResolvePeers() {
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

void Torrents::Impl::StartSession() {
  lt::settings_pack pack;
  pack.set_str(lt::settings_pack::listen_interfaces, settings.torrentListen);
  pack.set_bool(lt::settings_pack::enable_dht, settings.dht);
  pack.set_bool(lt::settings_pack::enable_lsd, settings.lsd);
  pack.set_bool(lt::settings_pack::enable_upnp, settings.upnp);
  pack.set_bool(lt::settings_pack::enable_natpmp, settings.natpmp);
  pack.set_int(lt::settings_pack::alert_mask, lt::alert_category::status | lt::alert_category::error |
                                                  lt::alert_category::storage | lt::alert_category::piece_progress);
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

std::shared_ptr<Entry> Torrents::Impl::Find(const std::string& hex) {
  std::lock_guard<std::mutex> lock(mu);
  auto it = entries.find(hex);
  return it == entries.end() ? nullptr : it->second;
}

void Torrents::Impl::ConnectPeers(const lt::torrent_handle& handle) {
  for (const auto& peer : peers) handle.connect_peer(peer);
}

// The torrent for `hash`, added from its magnet form when the gateway does not hold it yet.
std::shared_ptr<Entry> Torrents::Impl::Acquire(const InfoHash& hash) {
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

void Torrents::Impl::OnMetadata(const std::shared_ptr<Entry>& entry, std::shared_ptr<const lt::torrent_info> info) {
  std::set<int> wanted;
  auto files = std::make_shared<const std::vector<ListedFile>>(RealFiles(*info));
  std::int64_t size = 0;
  for (const ListedFile& f : *files) size += f.size;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (entry->info) return;
    entry->info = info;
    entry->files = files;
    entry->realSize = size;
    wanted = entry->wantedFiles;
  }
  for (int index : wanted) entry->handle.file_priority(lt::file_index_t(index), lt::default_priority);
  SetFailure(*entry, "");
  changed.notify_all();
  Log("metadata of %s: %d files", entry->hex.c_str(), info->num_files());
}

// Waits, bounded, for the torrent's metadata.
std::shared_ptr<const lt::torrent_info> Torrents::Impl::WaitMetadata(const std::shared_ptr<Entry>& entry) {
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

std::shared_ptr<Entry> Torrents::Impl::EntryOf(const lt::torrent_handle& handle) {
  lt::sha1_hash v1 = handle.info_hashes().v1;
  InfoHash hash;
  std::memcpy(hash.data(), v1.data(), hash.size());
  return Find(HashToHex(hash));
}

void Torrents::Impl::AlertLoop() {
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
bool Torrents::Impl::OnAlert(lt::alert* a) {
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

void Torrents::Impl::SetFailure(Entry& entry, const std::string& why) {
  std::lock_guard<std::mutex> lock(mu);
  entry.failure = why;
}

// A peer holding our requests that sends nothing for peer_stall_timeout seconds is let go
// while the torrent has someone else to ask: other connected peers, known ones not connected,
// or configured ones (connected again). A request the peer dropped after a cancel, without
// the REJECT the fast extension requires, is never asked again on that connection, and the
// stall recovery skips it; a new connection starts clean.
void Torrents::Impl::WatchPeers(Entry& entry, const lt::torrent_status& status, Clock::time_point now,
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

}  // namespace qvgate
