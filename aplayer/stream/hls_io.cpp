/*
 * Answers the hls demuxer's requests for data: each name it opens is looked up in the session,
 * fetched over HTTP and wrapped in an AVIOContext that reads from a Source. Playlists and keys are
 * read whole into memory, playlists being rewritten first, while segments stream from their reader
 * and are decrypted on the way if asked. Attach installs the callbacks, so it has to run before
 * the demuxer opens the format. Closing a segment reports its arrival time to the session, which
 * chooses the variant of later segments by it. Open readers are listed under a lock for Abort,
 * which may come from another thread.
 */
#include "aplayer/stream/hls_io.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/aes.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>

#include "aplayer/core/gbk.h"

namespace aplayer {

namespace {

constexpr int kBuffer = 64 * 1024;
// Fetch refuses a longer reply, so an error page sent in place of a key is not read in at any
// length.
constexpr std::size_t kMaxKeyBytes = 1024;
// A playlist, key or segment that cannot be had is asked again after these pauses.
constexpr int kRetryMs[] = {300, 800, 1600};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 hex digits (an optional 0x before them) into 16 bytes.
bool Hex16(const char* text, uint8_t out[16]) {
  if (!text) return false;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  for (int i = 0; i < 16; ++i) {
    // The low digit is looked at only when the high one is valid, so a text that ends early is not
    // read past its terminator.
    int hi = HexDigit(text[2 * i]), lo = hi < 0 ? -1 : HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  // Exactly 32 digits: a longer text is refused as well.
  return text[32] == '\0';
}

}  // namespace

// The first line alone does not decide, since plain M3U song lists open with it too: one of the
// HLS tags must also lie within the bytes given. A byte order mark is skipped, and a negative size
// counts as no data.
bool LooksLikeHls(const uint8_t* data, int size) {
  std::string head(reinterpret_cast<const char*>(data), static_cast<std::size_t>(std::max(size, 0)));
  if (head.compare(0, 3, "\xEF\xBB\xBF") == 0) head.erase(0, 3);
  if (head.compare(0, 7, "#EXTM3U") != 0) return false;
  return head.find("#EXT-X-STREAM-INF:") != std::string::npos || head.find("#EXT-X-TARGETDURATION:") != std::string::npos ||
         head.find("#EXT-X-MEDIA-SEQUENCE:") != std::string::npos;
}

// What one AVIOContext of ours reads: bytes in memory (playlists, keys) or a reader (segments),
// decrypted when the demuxer asked through its crypto prefix.
struct HlsIo::Source {
  // Read looks at the owner's abort flag on every call, so the HlsIo has to outlive its sources.
  HlsIo* owner = nullptr;
  std::string memory;
  std::unique_ptr<HttpReader> reader;
  // Position in the raw bytes; with a cipher that is the encrypted side, while plainAt counts in
  // the decrypted piece.
  long long pos = 0;
  // Segments of the stand-in variant: what the throughput is measured on.
  bool measured = false;
  // Shared with the callback inside the reader, which writes to it, so it stays alive for
  // whichever of the two goes last.
  std::shared_ptr<Arrival> arrival;
  double seconds = 0;
  // Bytes handed out from the reader, added to the owner's finished total on Close.
  long long bytes = 0;
  // AES-128-CBC: the cipher, the chaining block and the plain bytes not handed out yet; the
  // last block waits for the end, which says how much padding to take off.
  AVAES* aes = nullptr;
  uint8_t iv[16] = {};
  std::string pending;  // cipher bytes not decrypted yet
  std::string plain;
  std::size_t plainAt = 0;
  bool cipherEnded = false;

  ~Source() { av_free(aes); }

  // Gives the number of bytes, 0 at the end, or a negative value when the reader fails. A position
  // past the end of the memory, which Seek permits, reads as the end.
  int ReadRaw(uint8_t* buffer, int size) {
    if (!reader) {
      if (pos >= static_cast<long long>(memory.size())) return 0;
      int n = static_cast<int>(std::min<long long>(size, static_cast<long long>(memory.size()) - pos));
      std::memcpy(buffer, memory.data() + pos, static_cast<std::size_t>(n));
      pos += n;
      return n;
    }
    int n = reader->Read(pos, buffer, size);
    if (n > 0) {
      pos += n;
      bytes += n;
    }
    return n;
  }

  // Works in pieces of up to 16384 cipher bytes. For a segment of 20000 bytes the first round
  // decrypts 16368 and holds 16 back; the second adds 3616, decrypts all 3632 that are left and
  // takes off the padding. Gives 0 once everything is handed out and -1 on a failed read or a
  // length that is not whole blocks.
  int ReadPlain(uint8_t* buffer, int size) {
    while (plainAt >= plain.size() && !cipherEnded) {
      // Whole blocks, one held back until the next read shows whether it is the last.
      uint8_t cipher[16 * 1024];
      int got = 0;
      // The reader may return less than asked for, so the piece is filled until it is full or the
      // data ends; a short read alone is not taken for the end.
      while (got < static_cast<int>(sizeof cipher)) {
        int n = ReadRaw(cipher + got, static_cast<int>(sizeof cipher) - got);
        if (n < 0) return -1;
        if (n == 0) {
          cipherEnded = true;
          break;
        }
        got += n;
      }
      pending.append(reinterpret_cast<char*>(cipher), static_cast<std::size_t>(got));
      std::size_t usable = pending.size() / 16 * 16;
      if (!cipherEnded && usable >= 16) usable -= 16;
      if (cipherEnded && pending.size() % 16) return -1;  // not whole blocks: not this cipher
      plain.assign(usable, '\0');
      if (usable) {
        // The call also updates iv to the last cipher block, which chains the next round to this
        // one.
        av_aes_crypt(aes, reinterpret_cast<uint8_t*>(&plain[0]), reinterpret_cast<const uint8_t*>(pending.data()),
                     static_cast<int>(usable / 16), iv, 1);
      }
      pending.erase(0, usable);
      plainAt = 0;
      if (cipherEnded && !plain.empty()) {
        // The last byte tells how many padding bytes there are. A value outside 1 to 16 is no
        // padding, and the data is then left whole.
        unsigned pad = static_cast<unsigned char>(plain.back());
        if (pad >= 1 && pad <= 16 && pad <= plain.size()) plain.resize(plain.size() - pad);
      }
    }
    if (plainAt >= plain.size()) return 0;
    int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(size), plain.size() - plainAt));
    std::memcpy(buffer, plain.data() + plainAt, static_cast<std::size_t>(n));
    plainAt += static_cast<std::size_t>(n);
    return n;
  }

  // FFmpeg expects AVERROR_EOF at the end, not 0, and a real error code for a failure, so the
  // counts of the two readers are translated here.
  static int Read(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<Source*>(opaque);
    if (self->owner->aborted_) return AVERROR_EXIT;
    int n = self->aes ? self->ReadPlain(buffer, size) : self->ReadRaw(buffer, size);
    return n > 0 ? n : n == 0 ? AVERROR_EOF : AVERROR(EIO);
  }

  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<Source*>(opaque);
    long long length = self->reader ? self->reader->Length() : static_cast<long long>(self->memory.size());
    // With a cipher the plain length is unknown until the padding has been seen, so no size is
    // given.
    if (whence & AVSEEK_SIZE) return self->aes ? -1 : length;
    if (self->aes) return -1;  // a cipher chain reads forward only
    whence &= ~AVSEEK_FORCE;
    long long target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? self->pos + offset
                       : whence == SEEK_END ? length + offset : -1;
    if (target < 0) return AVERROR(EINVAL);
    self->pos = target;
    return target;
  }
};

HlsIo::HlsIo(const std::wstring& url, const std::string& cookie, HttpReader::ReceivedFn received,
             HttpReader::StallFn stall, int maxHeight)
    : cookie_(cookie), received_(std::move(received)), stall_(std::move(stall)),
      session_(qv::WideToUtf8(url), maxHeight) {}

HlsIo::~HlsIo() { Abort(); }

// The flag is set before the lock is taken, and Connect checks it again under the lock before
// listing a reader. A reader being opened at this moment is therefore either aborted here or
// dropped there.
void HlsIo::Abort() {
  aborted_ = true;
  std::lock_guard<std::mutex> g(lock_);
  for (HttpReader* r : open_) r->Abort();
}

// Sleeps in steps of 50 ms, so an abort ends a long pause early. False means aborted.
bool HlsIo::Wait(int ms) {
  for (int waited = 0; waited < ms && !aborted_; waited += 50) Sleep(50);
  return !aborted_;
}

// Tries up to four times, with pauses of 300, 800 and 1600 ms between. The reader returned is
// still listed in open_ as a bare pointer: the caller must take it out under the lock before
// destroying it, or Abort would call into freed memory.
std::unique_ptr<HttpReader> HlsIo::Connect(const std::string& address, std::shared_ptr<Arrival> arrival) {
  for (int attempt = 0;; ++attempt) {
    if (aborted_) return nullptr;
    // Bytes of transfers already finished, so the progress callback gets a running total: 5000
    // done and 200 arrived here reports 5200.
    long long base = doneBytes_;
    // Set anew for each attempt, so failed tries and their pauses do not make the link look slow.
    if (arrival) arrival->started = GetTickCount64();
    auto received = [this, base, arrival](long long got) {
      if (arrival) {
        arrival->bytes = got;
        arrival->lastAt = GetTickCount64();
      }
      if (received_) received_(base + got);
    };
    std::unique_ptr<HttpReader> reader(new HttpReader(qv::Utf8ToWide(address), cookie_, received, stall_));
    {
      std::lock_guard<std::mutex> g(lock_);
      if (aborted_) return nullptr;
      open_.push_back(reader.get());
    }
    int status = 0;
    bool ok = reader->Connect(&status);
    if (ok) return reader;
    {
      std::lock_guard<std::mutex> g(lock_);
      open_.erase(std::remove(open_.begin(), open_.end(), reader.get()), open_.end());
    }
    // Not there (404, 410): asking again does not help.
    if (status == 404 || status == 410 || attempt >= static_cast<int>(std::size(kRetryMs))) return nullptr;
    if (!Wait(kRetryMs[attempt])) return nullptr;
  }
}

bool HlsIo::Fetch(const std::string& address, std::string* body, std::size_t cap) {
  std::unique_ptr<HttpReader> reader = Connect(address);
  if (!reader) return false;
  body->clear();
  // The length must be known and within the cap before anything is read.
  bool ok = reader->Length() >= 0 && static_cast<std::size_t>(reader->Length()) <= cap;
  uint8_t chunk[16 * 1024];
  while (ok && body->size() < cap) {
    int n = reader->Read(static_cast<long long>(body->size()), chunk, sizeof chunk);
    if (n < 0) ok = false;
    if (n <= 0) break;
    body->append(reinterpret_cast<char*>(chunk), static_cast<std::size_t>(n));
  }
  // Counted even when the read broke off, since these bytes did arrive.
  doneBytes_ += static_cast<long long>(body->size());
  std::lock_guard<std::mutex> g(lock_);
  open_.erase(std::remove(open_.begin(), open_.end(), reader.get()), open_.end());
  return ok;
}

namespace {

// An AVIOContext over the source, which it then owns (FreeContext); null (the source still the
// caller's) when there is no memory.
AVIOContext* ContextOf(std::unique_ptr<HlsIo::Source>& source, bool seekable) {
  uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
  if (!buffer) return nullptr;
  AVIOContext* pb = avio_alloc_context(buffer, kBuffer, 0, source.get(), &HlsIo::Source::Read, nullptr,
                                       seekable ? &HlsIo::Source::Seek : nullptr);
  if (!pb) {
    av_free(buffer);
    return nullptr;
  }
  if (!seekable) pb->seekable = 0;
  // From here the context owns the source through its opaque pointer.
  source.release();
  return pb;
}

}  // namespace

// Must run before avformat_open_input, with options passed on to that call. The returned context
// holds the rewritten top playlist in memory; it is null when there is no memory for it.
AVIOContext* HlsIo::Attach(AVFormatContext* format, const std::string& topText, AVDictionary** options) {
  format->opaque = this;
  format->io_open = &HlsIo::Open;
  format->io_close2 = &HlsIo::Close;
  // The names are the session's own: whatever their extension, they open only what a playlist
  // named over http(s). Segments are still checked against what they hold.
  av_dict_set(options, "allowed_extensions", "ALL", 0);
  auto source = std::make_unique<Source>();
  source->owner = this;
  // The text was already fetched by the caller, so the top playlist is not requested twice. If it
  // is a master, this call also fills the session's list of variants.
  source->memory = session_.Rewrite(topText, session_.Lookup(session_.TopName()).address, session_.Lookup(session_.TopName()));
  return ContextOf(source, true);
}

void HlsIo::FreeContext(AVIOContext** pb) {
  if (!pb || !*pb) return;
  delete static_cast<Source*>((*pb)->opaque);
  // The buffer is taken from the context and not remembered from its creation, because libavformat
  // may have replaced it with another.
  av_freep(&(*pb)->buffer);
  avio_context_free(pb);
}

int HlsIo::Open(AVFormatContext* s, AVIOContext** pb, const char* url, int, AVDictionary** options) {
  auto* self = static_cast<HlsIo*>(s->opaque);
  if (!self || !url || !pb) return AVERROR(EINVAL);
  return self->OpenName(url, pb, options);
}

int HlsIo::Close(AVFormatContext* s, AVIOContext* pb) {
  auto* self = static_cast<HlsIo*>(s->opaque);
  if (!pb) return 0;
  auto* source = static_cast<Source*>(pb->opaque);
  if (self && source && source->reader) {
    {
      std::lock_guard<std::mutex> g(self->lock_);
      self->open_.erase(std::remove(self->open_.begin(), self->open_.end(), source->reader.get()), self->open_.end());
    }
    self->doneBytes_ += source->bytes;
    // The link's pace: how long the whole segment took to arrive (the reader fetches ahead of the
    // demuxer, which reads at the pace of playback).
    const Arrival* a = source->arrival.get();
    long long length = source->reader->Length();
    if (source->measured && a && length > 0 && a->bytes >= length)
      self->session_.SegmentDone(length, static_cast<long long>(a->lastAt - a->started), source->seconds);
  }
  FreeContext(&pb);
  return 0;
}

int HlsIo::OpenName(const std::string& name, AVIOContext** pb, AVDictionary** options) {
  if (aborted_) return AVERROR_EXIT;
  HlsSession::Target target = session_.Lookup(name);
  auto source = std::make_unique<Source>();
  source->owner = this;
  switch (target.kind) {
    case HlsSession::Kind::kNone:
      return AVERROR(EPERM);  // a name this session never handed out
    case HlsSession::Kind::kPlaylist:
    case HlsSession::Kind::kStandIn: {
      std::string address = target.kind == HlsSession::Kind::kStandIn ? session_.StandInAddress() : target.address;
      std::string text;
      if (!Fetch(address, &text, kMaxHlsPlaylistBytes)) return AVERROR(EIO);
      source->memory = session_.Rewrite(text, address, target);
      break;
    }
    case HlsSession::Kind::kKey:
      if (!Fetch(target.address, &source->memory, kMaxKeyBytes)) return AVERROR(EIO);
      break;
    case HlsSession::Kind::kSegment:
    case HlsSession::Kind::kStandInSegment: {
      std::string address = target.address;
      if (target.kind == HlsSession::Kind::kStandInSegment) {
        address = session_.StandInSegment(target.sequence, &source->seconds);
        // -1 when the current variant already lists this sequence number, and nothing needs to be
        // fetched first.
        int variant = session_.VariantToRead(target.sequence);
        if (variant >= 0) {
          // Stepped to a variant whose playlist has not been read this far yet.
          std::string from = session_.VariantAddress(variant), text;
          if (Fetch(from, &text, kMaxHlsPlaylistBytes)) session_.VariantRead(variant, text, from);
          // Looked up again, as the current variant now comes first. If its playlist could not be
          // read, the same segment of another variant still serves.
          address = session_.StandInSegment(target.sequence, &source->seconds);
        }
        source->measured = true;
      }
      if (address.empty()) return AVERROR(EIO);
      source->arrival = std::make_shared<Arrival>();
      source->reader = Connect(address, source->arrival);
      if (!source->reader) return aborted_ ? AVERROR_EXIT : AVERROR(EIO);
      break;
    }
  }
  // Both forms are 7 characters long, which is what Lookup strips off before it reads the name.
  bool crypto = name.compare(0, 7, "crypto+") == 0 || name.compare(0, 7, "crypto:") == 0;
  if (crypto) {
    uint8_t key[16];
    AVDictionaryEntry* k = options ? av_dict_get(*options, "key", nullptr, 0) : nullptr;
    AVDictionaryEntry* iv = options ? av_dict_get(*options, "iv", nullptr, 0) : nullptr;
    source->aes = av_aes_alloc();
    // The demuxer passes key and IV as hex text. Any one missing or malformed fails the open, so
    // cipher bytes are not handed on as media.
    if (!k || !iv || !Hex16(k->value, key) || !Hex16(iv->value, source->iv) || !source->aes ||
        av_aes_init(source->aes, key, 128, 1) < 0) {
      if (source->reader) {
        std::lock_guard<std::mutex> g(lock_);
        open_.erase(std::remove(open_.begin(), open_.end(), source->reader.get()), open_.end());
      }
      return AVERROR(EINVAL);
    }
  }
  // Remembered because a successful ContextOf empties source; it is used below only when that
  // failed and the source still owns the reader.
  HttpReader* reader = source->reader.get();
  *pb = ContextOf(source, !crypto);
  if (!*pb) {
    if (reader) {
      std::lock_guard<std::mutex> g(lock_);
      open_.erase(std::remove(open_.begin(), open_.end(), reader), open_.end());
    }
    return AVERROR(ENOMEM);
  }
  return 0;
}

}  // namespace aplayer
