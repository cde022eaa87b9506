/*
 * Seeds one in-memory file to a BitTorrent client over loopback, with fixed timing. The
 * constructor builds the info dictionary and its hash, and ConnectTo starts a thread where Run
 * dials the port and hands the socket to Serve, redialling after a short pause. Serve gathers
 * received bytes in a buffer, cuts them into messages, and puts block requests in a queue that it
 * empties as they fall due. The test's thread shares just the stop flag and the counters with that
 * thread while it runs, all atomic; the remaining fields are set before it starts.
 */
#include "scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <libtorrent/hasher.hpp>

namespace qvgate_test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kProtocol = "BitTorrent protocol";
enum Message : unsigned char {
  kChoke = 0, kUnchoke = 1, kInterested = 2, kRequest = 6, kPiece = 7, kCancel = 8,
  kHaveAll = 0x0E, kExtended = 20
};
const int kOurMetadataId = 3;  // what our extension handshake calls ut_metadata

std::string Sha1(const std::string& bytes) {
  lt::hasher h(bytes.data(), static_cast<int>(bytes.size()));
  lt::sha1_hash digest = h.final();
  return std::string(digest.data(), digest.size());
}

std::string BigEndian32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// Needs four bytes from `at`. Going through unsigned char keeps a byte such as 0xFF from being
// sign-extended over the higher bytes.
std::uint32_t Read32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}
std::string Str(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

// The integer after `key` in a bencoded dictionary ("...<key>i<n>e..."), or -1.
long long IntAfter(const std::string& dict, const std::string& key) {
  // The length prefix and the "i" are part of the search, so "piece" looks for "5:piecei" and
  // cannot match inside "12:piece lengthi".
  std::size_t at = dict.find(Str(key) + "i");
  if (at == std::string::npos) return -1;
  return std::atoll(dict.c_str() + at + Str(key).size() + 1);
}

struct Request {
  std::uint32_t index, begin, length;
  Clock::time_point due;
};

}  // namespace

struct ScriptedPeer::Impl {
  std::string bytes, info, hash, peerId;
  int pieceSize = 0, delayMs = 0;
  Mode mode = Mode::kServe;
  std::atomic<bool> stop{false};
  std::atomic<int> cancelled{0}, connections{0}, closed{0};
  std::thread thread;

  // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed by
  // the other side into a false return instead of a SIGPIPE that would kill the test.
  static bool SendAll(int fd, const std::string& data) {
    for (std::size_t sent = 0; sent < data.size();) {
      ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  // The length prefix counts the id byte too, so an empty payload such as HAVE ALL goes out with
  // length 1.
  static bool SendMessage(int fd, unsigned char id, const std::string& payload) {
    return SendAll(fd, BigEndian32(static_cast<std::uint32_t>(payload.size() + 1)) + static_cast<char>(id) + payload);
  }

  std::string Handshake() const {
    std::string reserved(8, '\0');
    reserved[5] = 0x10;  // extension protocol
    reserved[7] = 0x04;  // fast extension
    return static_cast<char>(19) + kProtocol + reserved + hash + peerId;
  }

  void Serve(int fd) {
    std::string in;
    bool greeted = false, unchoked = false;
    if (!SendAll(fd, Handshake())) return;
    long long theirMetadataId = -1;
    std::deque<Request> queue;
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      // The 10 ms limit lets the loop notice `stop` and send blocks that fall due while the other
      // side is silent.
      if (poll(&p, 1, 10) < 0) break;
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[65536];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          if (greeted) ++closed;
          break;
        }
        in.append(buffer, static_cast<std::size_t>(n));
      }
      if (!greeted) {
        if (in.size() < 68) continue;
        // The handshake is 68 bytes: 20 of length and protocol name, 8 reserved, 20 of hash, 20 of
        // peer id. The reserved bytes and the peer id are not compared.
        if (in.compare(0, 20, static_cast<char>(19) + kProtocol) != 0 || in.compare(28, 20, hash) != 0) break;
        in.erase(0, 68);
        std::string extended = static_cast<char>(0) + std::string("d1:md11:ut_metadatai") +
                               std::to_string(kOurMetadataId) + "ee13:metadata_sizei" + std::to_string(info.size()) + "ee";
        if (!SendMessage(fd, kExtended, extended) || !SendMessage(fd, kHaveAll, "")) break;
        greeted = true;
      }
      bool ok = true;
      // An incomplete message stays in `in` until later reads finish it; one read may also bring
      // several messages.
      while (ok && in.size() >= 4 && in.size() >= 4 + Read32(in, 0)) {
        std::uint32_t length = Read32(in, 0);
        std::string message = in.substr(4, length);
        in.erase(0, 4 + length);
        if (message.empty()) continue;  // keep-alive
        unsigned char id = static_cast<unsigned char>(message[0]);
        if (id == kInterested && !unchoked) {
          ok = SendMessage(fd, kUnchoke, "");
          unchoked = true;
        } else if (id == kRequest && message.size() == 13) {
          // One block per delay: a slow uplink, whatever the number of requests in flight.
          Clock::time_point after = queue.empty() ? Clock::now() : std::max(Clock::now(), queue.back().due);
          // With a delay of 100 ms, three requests arriving together on an empty queue fall due
          // after 100, 200 and 300 ms. Due times never decrease along the queue, so checking the
          // front is enough when sending.
          queue.push_back({Read32(message, 1), Read32(message, 5), Read32(message, 9),
                           after + std::chrono::milliseconds(delayMs)});
        } else if (id == kCancel && message.size() == 13) {
          for (auto it = queue.begin(); it != queue.end(); ++it) {
            // The length is not compared. Later requests keep their due times, so a cancelled
            // block leaves its gap in the schedule.
            if (it->index == Read32(message, 1) && it->begin == Read32(message, 5)) {
              queue.erase(it);  // and no REJECT: the fault under test
              ++cancelled;
              break;
            }
          }
        } else if (id == kExtended && message.size() >= 2) {
          std::string dict = message.substr(2);
          if (message[1] == 0) {
            theirMetadataId = IntAfter(dict, "ut_metadata");
          } else if (message[1] == kOurMetadataId && IntAfter(dict, "msg_type") == 0 && theirMetadataId > 0) {
            long long piece = IntAfter(dict, "piece");
            // For an info dictionary of 20000 bytes, piece 0 carries 16384 bytes, piece 1 the
            // remaining 3616, and piece 2 starts at 32768 and gets no answer.
            std::size_t from = static_cast<std::size_t>(piece) * 16384;
            if (piece < 0 || from >= info.size()) continue;
            // The reply carries the id the other side announced for ut_metadata, not ours, and the
            // raw metadata follows straight after the dictionary.
            std::string reply = static_cast<char>(theirMetadataId) + std::string("d8:msg_typei1e5:piecei") +
                                std::to_string(piece) + "e10:total_sizei" + std::to_string(info.size()) + "ee" +
                                info.substr(from, 16384);
            ok = SendMessage(fd, kExtended, reply);
          }
        }
      }
      if (!ok) break;
      // In kStall mode the queue is never served, yet requests still enter it, so cancels are
      // still found and counted.
      while (mode == Mode::kServe && !queue.empty() && queue.front().due <= Clock::now()) {
        Request r = queue.front();
        queue.pop_front();
        std::size_t at = static_cast<std::size_t>(r.index) * pieceSize + r.begin;
        if (at + r.length > bytes.size()) continue;
        ok = SendMessage(fd, kPiece, BigEndian32(r.index) + BigEndian32(r.begin) + bytes.substr(at, r.length));
        if (!ok) break;
      }
      if (!ok) break;
    }
    close(fd);
  }

  // Connects to the gateway as a client in a swarm would, and again a moment after each close.
  void Run(int port) {
    while (!stop) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ++connections;
        Serve(fd);
      } else {
        close(fd);
      }
      // Waits about half a second before redialling, in 50 ms steps so that destruction is not
      // held up for the whole pause.
      for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

ScriptedPeer::ScriptedPeer(const std::string& name, const std::string& bytes, int pieceSize, int delayMs, Mode mode)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.bytes = bytes;
  m.pieceSize = pieceSize;
  m.delayMs = delayMs;
  m.mode = mode;
  std::string pieces;
  // `pieceSize` must be positive or this never ends. The last piece may be short: 40000 bytes in
  // pieces of 16384 give three hashes, the last over 7232 bytes.
  for (std::size_t at = 0; at < bytes.size(); at += static_cast<std::size_t>(pieceSize))
    pieces += Sha1(bytes.substr(at, static_cast<std::size_t>(pieceSize)));
  // Bencoding wants the keys in sorted order. The torrent's identity is the hash of exactly these
  // bytes, so any change here makes a different torrent.
  m.info = "d6:lengthi" + std::to_string(bytes.size()) + "e4:name" + Str(name) + "12:piece lengthi" +
           std::to_string(pieceSize) + "e6:pieces" + Str(pieces) + "e";
  m.hash = Sha1(m.info);
  // Two peers with one id would be taken for one peer connected twice.
  static std::atomic<int> count{0};
  // Eight characters of prefix and twelve digits make the 20 bytes a peer id must have, plus the
  // terminating zero.
  char id[21];
  std::snprintf(id, sizeof id, "-QV0001-%012d", ++count);
  m.peerId = id;
}

ScriptedPeer::~ScriptedPeer() {
  // The flag must be set before the join, since Run loops until it sees it, and the thread uses
  // Impl until it ends.
  impl_->stop = true;
  if (impl_->thread.joinable()) impl_->thread.join();
}

void ScriptedPeer::ConnectTo(int port) {
  Impl& m = *impl_;
  // Call this once per object: assigning over a thread that is still joinable ends the program.
  m.thread = std::thread([&m, port] { m.Run(port); });
}

std::string ScriptedPeer::InfoHashHex() const {
  std::ostringstream hex;
  for (unsigned char c : impl_->hash) hex << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
  return hex.str();
}
std::string ScriptedPeer::TorrentFile(const std::string& announce) const {
  // The info bytes go in unchanged, so clients reading this file arrive at the same hash.
  return "d" + (announce.empty() ? std::string() : Str("announce") + Str(announce)) + "4:info" + impl_->info + "e";
}
int ScriptedPeer::Cancelled() const { return impl_->cancelled; }
int ScriptedPeer::Connections() const { return impl_->connections; }
int ScriptedPeer::Closed() const { return impl_->closed; }

}  // namespace qvgate_test
