// A BitTorrent peer of our own for the gateway's tests, scripted so that a fault shows without
// a third party's timing. It seeds one file of a v1 torrent from memory: handshake, extension
// handshake, fast extension (HAVE ALL), metadata (ut_metadata), and one block sent every
// `delayMs` while requests wait. Like Transmission 3.00 it drops a cancelled request silently, without the
// REJECT the fast extension requires. A stalling peer takes requests and never answers them.
#pragma once
#include <atomic>
#include <memory>
#include <string>

namespace qvgate_test {

class ScriptedPeer {
 public:
  enum class Mode { kServe, kStall };
  ScriptedPeer(const std::string& name, const std::string& bytes, int pieceSize, int delayMs, Mode mode);
  ~ScriptedPeer();
  // Connects to a BitTorrent port (the gateway's), as a peer in a swarm would, and connects
  // again a moment after each close, until destroyed. (The gateway's own connections would
  // open with an encrypted handshake, which this peer does not speak.)
  void ConnectTo(int port);
  std::string InfoHashHex() const;
  // The v1 torrent it seeds, for other clients to seed too; with `announce`, it names that tracker.
  std::string TorrentFile(const std::string& announce = "") const;
  int Cancelled() const;    // requests cancelled (and dropped without a word)
  int Connections() const;  // connections accepted so far
  int Closed() const;       // connections the other side closed after the handshakes

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qvgate_test
