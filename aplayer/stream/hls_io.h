// FFmpeg's hls demuxer reading through the engine's WinInet reader: the format context's
// io_open / io_close2 turn the session's names (hls_session.h) back into addresses, so every
// playlist, segment and key goes out with the cookie, the time-outs, the retries and the block
// cache of HttpReader. AES-128 segments are decrypted here (the demuxer hands over the key and
// IV it read). A segment that cannot be had after its retries fails its open: the demuxer goes
// on with the next one.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "aplayer/stream/hls_session.h"
#include "aplayer/stream/http_reader.h"

struct AVDictionary;
struct AVFormatContext;
struct AVIOContext;

namespace aplayer {

// True when the first bytes of a reply are an HLS playlist.
bool LooksLikeHls(const uint8_t* data, int size);

class HlsIo {
 public:
  HlsIo(const std::wstring& url, const std::string& cookie, HttpReader::ReceivedFn received,
        HttpReader::StallFn stall, int maxHeight);
  ~HlsIo();
  HlsIo(const HlsIo&) = delete;
  HlsIo& operator=(const HlsIo&) = delete;

  // The top playlist's text as read: the context (custom I/O, owned by the caller: free it
  // with FreeContext after avformat_close_input) and the demuxer's options; the name to open.
  AVIOContext* Attach(AVFormatContext* format, const std::string& topText, AVDictionary** options);
  static void FreeContext(AVIOContext** pb);
  void Abort();

  int CurrentVariant() { return session_.CurrentVariant(); }
  std::string TopName() const { return session_.TopName(); }

  struct Source;  // what one of our AVIOContexts reads

 private:
  static int Open(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options);
  static int Close(AVFormatContext* s, AVIOContext* pb);
  int OpenName(const std::string& name, AVIOContext** pb, AVDictionary** options);
  // The whole body of a small reply (a playlist, a key); false after the retries.
  bool Fetch(const std::string& address, std::string* body, std::size_t cap);
  // When a reply's bytes arrived (the reader's fetching threads write it).
  struct Arrival {
    std::atomic<long long> bytes{0};
    std::atomic<ULONGLONG> started{0}, lastAt{0};
  };
  std::unique_ptr<HttpReader> Connect(const std::string& address, std::shared_ptr<Arrival> arrival = nullptr);
  bool Wait(int ms);

  std::string cookie_;
  HttpReader::ReceivedFn received_;
  HttpReader::StallFn stall_;
  HlsSession session_;
  std::atomic<bool> aborted_{false};
  std::atomic<long long> doneBytes_{0};
  std::mutex lock_;  // the readers open now, so Abort reaches them
  std::vector<HttpReader*> open_;
};

}  // namespace aplayer
