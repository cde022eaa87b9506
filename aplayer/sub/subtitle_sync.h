// Subtitle work beside playback, on a thread of its own: the media opened a second time (its
// own demuxer and decoders, network addresses through a reader of their own with a byte bound).
// Either the automatic timing: the sound turned into speech decisions, the cues of the subtitle
// shown gathered (the media's text track from its packets, or a file's cues as given), and the
// two aligned; or one text track read whole into a script (the second subtitle). Playback never
// waits for it.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "aplayer/sub/subtitle_align.h"

struct AVFormatContext;

namespace aplayer {

class HttpReader;

struct SubtitleSyncRequest {
  std::wstring url;               // a local path or an http(s) address
  std::string cookie;             // for a network address
  long long maxNetworkBytes = 0;  // read no more than this of a network address (0: no bound)
  int audioStream = -1;           // the sound heard (a stream index of the container); -1: the best
  int subtitleStream = -1;        // the media's text track whose cues are timed; -1: `cues`
  std::vector<CueSpan> cues;      // a subtitle file's cues, in media time
  bool wholeTrack = false;        // read subtitleStream's events into a script instead
};

enum class SubtitleSyncOutcome { kAligned, kUnclear, kNoSound, kFailed, kTrack };

struct SubtitleSyncResult {
  SubtitleSyncOutcome outcome = SubtitleSyncOutcome::kFailed;
  SubtitleTiming timing;          // kAligned
  double confidence = 0;          // kUnclear: the best there was
  std::string script;             // kTrack: the whole track as an ASS script (UTF-8)
};

class SubtitleSyncJob {
 public:
  // Both called on the job's thread: progress in percent (rising), then done once, unless
  // cancelled first.
  SubtitleSyncJob(SubtitleSyncRequest request, std::function<void(int)> progress,
                  std::function<void(const SubtitleSyncResult&)> done);
  ~SubtitleSyncJob();  // cancels and waits for the thread
  SubtitleSyncJob(const SubtitleSyncJob&) = delete;
  SubtitleSyncJob& operator=(const SubtitleSyncJob&) = delete;
  void Cancel();
  bool Finished() const { return finished_; }

 private:
  void Run();
  SubtitleSyncResult Work();
  SubtitleSyncResult ReadTrack(AVFormatContext* format);
  static int Interrupt(void* self);
  static int ReadPacket(void* self, uint8_t* buffer, int size);
  static int64_t SeekPacket(void* self, int64_t offset, int whence);

  SubtitleSyncRequest request_;
  std::function<void(int)> progress_;
  std::function<void(const SubtitleSyncResult&)> done_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> finished_{false};
  std::mutex httpLock_;  // Cancel reaches the reader from another thread
  std::unique_ptr<HttpReader> http_;
  long long avioPos_ = 0;
  long long bytesRead_ = 0;
  std::thread thread_;
};

}  // namespace aplayer
