// qvgate's BitTorrent side: the libtorrent session, the torrents it holds, their pieces, the
// caps on disk and count, and the housekeeping. The HTTP routes (routes.cpp) ask it for
// metadata, files and bytes; nothing here knows about HTTP.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gateway/protocol.h"
#include "gateway/settings.h"
#include "gateway/status.h"

namespace qvgate {

struct Entry;  // one torrent held (torrents_impl.h)

// What a resolution or a transfer needs to know of a torrent whose metadata is in.
struct TorrentFile {
  std::string hex;
  int index = 0;
  std::int64_t size = 0;
  std::string name;  // inside the torrent
  bool real = false;   // exists and is no pad file
};

class Torrents {
 public:
  using LogFn = std::function<void(const std::string&)>;
  Torrents(const Settings& settings, LogFn log);
  ~Torrents();
  Torrents(const Torrents&) = delete;
  Torrents& operator=(const Torrents&) = delete;

  bool Start(std::string& error);
  void Interrupt();  // every wait ends now, nothing new is added
  void Stop();       // and the session ends; safe to call twice
  int ListenPort() const;

  // The torrent's real files (pad files left out), waiting at most metadata_timeout for the
  // metadata (the torrent is added when not held yet). False when none came.
  bool Files(const InfoHash& hash, std::vector<ListedFile>& files, std::shared_ptr<Entry>* entry = nullptr);
  // True when the torrent is held and its metadata is in: listing it waits for nothing.
  bool HasMetadata(const InfoHash& hash);
  // The client looks at this torrent now (a list, a resolution, a transfer): it is not evicted
  // until the client moves to another one or token_lifetime passes.
  void Watch(const std::string& client, const std::string& hex);
  // The file (index) of a held torrent whose metadata is in.
  TorrentFile File(const std::string& hex, int index);
  // Marks the file as wanted and starts its download, unless the torrents in use together
  // with it would pass the disk cap: then false, and nothing changes.
  bool Want(const std::shared_ptr<Entry>& entry, int index);
  // Streams bytes [first, first + length) of the file to `write`, raising the pieces ahead,
  // waiting at most piece_timeout for each. False when the bytes could not all be written.
  bool Stream(const std::string& hex, int index, std::int64_t first, std::int64_t length,
              const std::function<bool(const char*, std::size_t)>& write, const std::function<bool()>& clientGone);

  StatusReport Report();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qvgate
