// Reading pieces for streams: the pieces ahead of a reader raised, each piece waited for
// (bounded by piece_timeout), read back through libtorrent and kept in a small cache, and
// written out in chunks.
#include <algorithm>
#include <libtorrent/alert_types.hpp>

#include "gateway/torrents_impl.h"

namespace qvgate {

// Keeps the entry's piece cache under its byte limit, oldest use out first. Caller holds mu.
void Torrents::Impl::TrimCache(Entry& entry) {
  const std::int64_t limit = settings.pieceCacheMb * 1024 * 1024;
  while (entry.cachedBytes > limit && entry.pieces.size() > 1) {
    auto oldest = std::min_element(entry.pieces.begin(), entry.pieces.end(),
                                   [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
    entry.cachedBytes -= oldest->second.size;
    entry.pieces.erase(oldest);
  }
}

// The pieces from `piece` on that a reader is about to need get top priority, so a seek is
// served before the sequential download gets there. (Not piece deadlines: libtorrent then
// cancels requests in flight, and a peer that drops a cancel without the REJECT of the fast
// extension leaves those blocks stuck on its connection.) Pieces this stream raised and has
// left behind go back to normal priority unless another stream still wants them; the
// sequential download fetches them in order. piece < 0 lets go of them all.
void Torrents::Impl::Boost(Entry& entry, std::set<int>& mine, int piece, int lastPiece) {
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
std::shared_ptr<CachedPiece> Torrents::Impl::GetPiece(const std::shared_ptr<Entry>& entry, int piece,
                                                      const std::function<bool()>& clientGone) {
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

}  // namespace qvgate
