// The engine's side of the subtitle work beside playback (SubtitleSyncJob): one job of a kind at
// a time, a newer one or a cancel voiding the older, whose result is then dropped. Cancelling
// never waits for a job: the voided ones end on their own and are reaped later (all of them when
// this goes).
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "aplayer/sub/subtitle_sync.h"

namespace aplayer {

class SideJob {
 public:
  // `done` runs on the job's thread for the current job only, with this object's lock held, so
  // a Cancel returns only once no result of an older job can still be applied.
  using Done = std::function<void(const SubtitleSyncResult&)>;
  using Progress = std::function<void(int percent)>;
  ~SideJob();
  void Start(SubtitleSyncRequest request, Progress progress, Done done);
  // Voids the running job; true when one was running.
  bool Cancel();
  bool Running();

 private:
  void ReapLocked();
  std::mutex lock_;
  std::atomic<unsigned> generation_{0};
  std::unique_ptr<SubtitleSyncJob> current_;
  std::vector<std::unique_ptr<SubtitleSyncJob>> voided_;
};

// The automatic timing's state as 641 reads it, and its messages (UTF-16) for the screen.
class SubtitleSyncState {
 public:
  void Running(int percent);
  void Finished(const SubtitleSyncResult& result);
  void Cancelled();
  void Clear();
  std::string Text();
  static std::wstring ProgressMessage(int percent);
  static std::wstring ResultMessage(const SubtitleSyncResult& result);

 private:
  std::mutex lock_;
  std::string text_;
};

}  // namespace aplayer
