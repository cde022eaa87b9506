// A seekable byte source over WinInet for network addresses: HTTP Range requests into a
// 64 KiB block cache, with a background thread that keeps reading ahead of the demuxer so
// that a read rarely waits for the network. Memory is bounded (cache cap). The cookie text
// goes out on every request. Reads may come from one thread; Abort from any.
// A server that ignores Range (200 with the whole body) is read as one response going
// forward: a jump ahead reads on, only a jump back to bytes no longer cached asks again.
#pragma once
#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace aplayer {

struct HttpReaderStats {
  long requests = 0;           // HTTP requests sent
  long rangeRequests = 0;      // of those, starting past byte 0
  long retries = 0;            // requests sent again after a failed one
  long long cachedBytes = 0;   // in the block cache now
  long long peakCachedBytes = 0;
};

class HttpReader {
 public:
  // received: bytes that arrived so far in all; called on the fetching threads.
  typedef std::function<void(long long received)> ReceivedFn;
  // A read has waited for the network longer than a moment: percent of the awaited block
  // that has arrived; 100 when the wait ends. Called on the reading thread.
  typedef std::function<void(int percent)> StallFn;

  HttpReader(const std::wstring& url, const std::string& cookie, ReceivedFn received, StallFn stall);
  ~HttpReader();
  HttpReader(const HttpReader&) = delete;
  HttpReader& operator=(const HttpReader&) = delete;

  // The first request (the first block) and its answer. False when unreachable, the status
  // is not 200/206, the body is short or the reader was aborted; *status = the HTTP status.
  bool Connect(int* status);
  // Before Connect: how far ahead of the reader the fetcher keeps reading (kAheadBytes unless
  // set; a reader that jumps about wants less).
  void SetReadAhead(long long bytes) { aheadBytes_ = bytes < kBlock ? kBlock : bytes; }
  // Up to size bytes at pos: the count, 0 at the end, -1 on failure or abort.
  int Read(long long pos, uint8_t* buffer, int size);
  long long Length() const { return length_; }
  // Whether every byte of [from, to) is in the cache now.
  bool Cached(long long from, long long to);
  // Any thread, never waits nor asks the server: up to size bytes at pos from the cache, 0 at
  // the end, -1 when that block is not cached.
  int ReadCached(long long pos, uint8_t* buffer, int size);
  // The server answered a ranged request with the whole body.
  bool IgnoresRange() const { return noRange_; }
  // Reading broke off for good (the retries ran out), as opposed to an abort.
  bool Failed();
  void Abort();
  bool Aborted() const { return aborted_; }
  HttpReaderStats Stats();

  static constexpr long long kBlock = 64 * 1024;
  static constexpr long long kAheadBytes = 8 * 1024 * 1024;   // read-ahead window
  static constexpr long long kCacheBytes = 32 * 1024 * 1024;  // cache cap (ahead and behind)

 private:
  struct Request {
    HINTERNET handle = nullptr;
    long long next = 0;  // next byte this response delivers
    long long end = 0;   // exclusive
  };

  bool EnsureSession();
  bool OpenRequest(long long start, long long end, Request* out, int* status, bool first);
  void CloseRequest(Request* r);
  bool ReadBlock(Request* r, long long index, std::vector<uint8_t>* data);
  void Store(long long index, std::vector<uint8_t>&& data);
  void EvictLocked();
  long long MissingFromLocked(long long index, long long limit);
  void FetchLoop();
  bool Backoff(int* failures);

  std::wstring url_;
  std::string cookie_;
  ReceivedFn received_;
  StallFn stall_;
  std::atomic<bool> aborted_{false};
  std::atomic<bool> cut_{false};  // the fetcher's response was closed for a read elsewhere
  std::atomic<bool> noRange_{false};  // the server sends 200 and the whole body to a Range request
  Request first_;                     // Connect's response, kept for the fetcher when noRange_
  long long length_ = 0;
  long long aheadBytes_ = kAheadBytes;
  std::atomic<long long> receivedTotal_{0};

  std::mutex handleLock_;  // WinInet handles, so Abort can close them from any thread
  HINTERNET internet_ = nullptr, connection_ = nullptr;
  HINTERNET active_ = nullptr;  // the request being read now
  std::wstring object_;
  bool secure_ = false;

  std::mutex lock_;  // cache, positions, stats
  std::condition_variable changed_;
  std::map<long long, std::vector<uint8_t>> cache_;
  long long cachedBytes_ = 0;
  long long readBlock_ = 0;     // block the reader is at
  long long wantedBlock_ = -1;  // block a read waits for, -1 when none
  long long inFlightBlock_ = -1;
  long long inFlightGot_ = 0;   // bytes of the block in flight received
  bool failed_ = false;
  bool quit_ = false;
  HttpReaderStats stats_;
  std::thread fetcher_;
};

}  // namespace aplayer
