// qvgate: the magnet plug-in's file-list, resolution and transfer services over libtorrent.
#pragma once
#include <memory>
#include <string>

#include "gateway/settings.h"

namespace qvgate {

// Makes libtorrent keep file names as UTF-8 whatever the caller's locale. Runs by itself before
// main() in every program linking the gateway; a program starting threads earlier calls it first.
void UseUtf8FileNames();

class Gateway {
 public:
  explicit Gateway(Settings settings);
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Binds the HTTP port and starts serving on threads of its own. False (with a message) when
  // the port or the download folder cannot be had.
  bool Start(std::string& error);
  int Port() const;         // the bound HTTP port (useful with listen_port = 0)
  int TorrentPort() const;  // the BitTorrent listen port
  // Stops serving and removes nothing from disk. Safe to call twice.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qvgate
