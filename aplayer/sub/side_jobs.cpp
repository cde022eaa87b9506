/*
 * Keeps one current job and retires older ones without waiting for them, and holds a short status
 * text for the timing work. Start and Cancel raise generation_ and move the old job to voided_; a
 * job's callbacks carry the generation they were started with and do nothing once it differs.
 * SubtitleSyncState has a lock of its own and is not touched by SideJob.
 */
#include "aplayer/sub/side_jobs.h"

#include <cstdio>

#include "aplayer/core/gbk.h"

namespace aplayer {

SideJob::~SideJob() {
  std::unique_ptr<SubtitleSyncJob> current;
  std::vector<std::unique_ptr<SubtitleSyncJob>> voided;
  {
    std::lock_guard<std::mutex> g(lock_);
    ++generation_;
    current = std::move(current_);
    voided = std::move(voided_);
  }
  // Joined outside the lock: a job finishing now takes it to see that it is void.
  current.reset();
  voided.clear();
}

// The caller holds lock_. A job still running must stay in the list: destroying it would wait for
// its thread, whose done callback needs this same lock.
void SideJob::ReapLocked() {
  for (auto it = voided_.begin(); it != voided_.end();)
    it = (*it)->Finished() ? voided_.erase(it) : it + 1;
}

void SideJob::Start(SubtitleSyncRequest request, Progress progress, Done done) {
  std::lock_guard<std::mutex> g(lock_);
  if (current_) {
    current_->Cancel();
    voided_.push_back(std::move(current_));
  }
  ReapLocked();
  const unsigned generation = ++generation_;
  current_.reset(new SubtitleSyncJob(
      std::move(request),
      [this, generation, progress](int percent) {
        // Read without lock_, which is why generation_ is atomic.
        if (progress && generation == generation_) progress(percent);  // a stale percent is harmless
      },
      [this, generation, done](const SubtitleSyncResult& result) {
        // The lock is not recursive, so done must not call Start, Cancel or Running on this
        // object.
        std::lock_guard<std::mutex> g(lock_);
        if (generation == generation_ && done) done(result);
      }));
}

bool SideJob::Cancel() {
  std::lock_guard<std::mutex> g(lock_);
  ++generation_;
  ReapLocked();
  if (!current_) return false;
  // A finished job stays in current_ until the next Start or Cancel, so a non-null pointer alone
  // does not mean running.
  const bool running = !current_->Finished();
  current_->Cancel();
  voided_.push_back(std::move(current_));
  return running;
}

bool SideJob::Running() {
  std::lock_guard<std::mutex> g(lock_);
  return current_ && !current_->Finished();
}

void SubtitleSyncState::Running(int percent) {
  std::lock_guard<std::mutex> g(lock_);
  text_ = "running " + std::to_string(percent);
}

void SubtitleSyncState::Finished(const SubtitleSyncResult& result) {
  char buf[64];
  switch (result.outcome) {
    case SubtitleSyncOutcome::kAligned: std::snprintf(buf, sizeof buf, "done %.1f", result.confidence); break;
    case SubtitleSyncOutcome::kUnclear: std::snprintf(buf, sizeof buf, "unclear %.1f", result.confidence); break;
    case SubtitleSyncOutcome::kNoSound: std::snprintf(buf, sizeof buf, "no sound"); break;
    default: std::snprintf(buf, sizeof buf, "failed"); break;
  }
  // The text is formatted before the lock is taken, which then covers only the assignment.
  std::lock_guard<std::mutex> g(lock_);
  text_ = buf;
}

void SubtitleSyncState::Cancelled() {
  std::lock_guard<std::mutex> g(lock_);
  text_ = "cancelled";
}

void SubtitleSyncState::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  text_.clear();
}

// Returns a copy, so the caller holds nothing that a later update could change.
std::string SubtitleSyncState::Text() {
  std::lock_guard<std::mutex> g(lock_);
  return text_;
}

std::wstring SubtitleSyncState::ProgressMessage(int percent) {
  return L"字幕自动同步中… " + std::to_wstring(percent) + L"%";
}

std::wstring SubtitleSyncState::ResultMessage(const SubtitleSyncResult& result) {
  wchar_t confidence[32];
  std::swprintf(confidence, 32, L"%.1f", result.confidence);
  switch (result.outcome) {
    case SubtitleSyncOutcome::kAligned: return qv::Utf8ToWide(SubtitleSyncMessage(result.timing));
    case SubtitleSyncOutcome::kUnclear:
      return std::wstring(L"未能自动同步：声音与字幕对不上（可信度 ") + confidence + L"），时间未改";
    case SubtitleSyncOutcome::kNoSound: return L"未能自动同步：没有可用的声音";
    default: return L"未能自动同步：无法读取媒体";
  }
}

}  // namespace aplayer
