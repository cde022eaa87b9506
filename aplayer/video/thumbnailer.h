// Small pictures of the media at a time, for the player's progress bar. A demuxer and a
// software decoder of their own (never the playing ones) on one thread of lowest priority:
// the key frame at or before the asked time, decoded alone (no decoding forward), scaled to
// about 160 px wide at the shape the viewer sees and turned upright by the file's rotation.
// Asking returns at once; the newest ask wins (older ones still waiting are dropped), and
// pictures already made are kept by time bucket.
#pragma once
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "aplayer/video/thumbnail_parts.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwsContext;

namespace aplayer {

class HttpReader;

struct ThumbnailSource {
  std::wstring address;  // a local path or an http(s) address
  std::string cookie;    // sent with every request for a network address
  long long durationMs = 0;
  long long startUs = 0;  // the container's start time: position 0
  // kCachedOnly: the playing media's reader, whose cache alone is read (no request is made);
  // it must outlive the thumbnailer.
  HttpReader* playingReader = nullptr;
};

class Thumbnailer {
 public:
  explicit Thumbnailer(ThumbnailSource source);
  ~Thumbnailer();  // ends a read in progress and joins the thread
  Thumbnailer(const Thumbnailer&) = delete;
  Thumbnailer& operator=(const Thumbnailer&) = delete;

  // Any thread, never waits: the picture at ms (from position 0) is to be made.
  void Ask(long long ms);
  // The picture of the newest ask made so far (that ask's or an older one); false when none.
  bool Latest(ThumbnailPicture* out);
  // The media gave no picture (no picture stream, cannot be read): asks are pointless.
  bool Failed() const { return failed_; }

 private:
  void Thread();
  bool OpenMedia();
  void CloseMedia();
  bool SeekToKeyFrame(long long ms, AVPacket* packet);
  bool Make(long long ms, ThumbnailPicture* out);
  bool Convert(const AVFrame* frame, long long ms, ThumbnailPicture* out);
  static int Interrupt(void* self);
  static int ReadPacket(void* self, uint8_t* buffer, int size);
  static int64_t SeekPacket(void* self, int64_t offset, int whence);

  ThumbnailSource source_;
  ThumbnailAccess access_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> failed_{false};

  std::mutex lock_;  // asks and the results
  std::condition_variable wake_;
  long long asked_ = -1;       // waiting to be made; -1 none
  long long askSerial_ = 0;    // asks so far
  long long latestSerial_ = 0; // the ask latest_ answers
  ThumbnailPicture latest_;
  ThumbnailCache cache_;

  // The thread's own.
  std::unique_ptr<HttpReader> http_;
  AVIOContext* avio_ = nullptr;
  long long avioPos_ = 0;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  SwsContext* sws_ = nullptr;
  int stream_ = -1;
  int rotation_ = 0;
  int sarNum_ = 0, sarDen_ = 0;
  std::thread thread_;
};

}  // namespace aplayer
