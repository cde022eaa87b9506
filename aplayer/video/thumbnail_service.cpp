/*
 * Decides whether an ask for a picture may go ahead and passes it to a Thumbnailer created at the
 * first accepted ask. One lock guards the state, while the maker does its work on its own thread.
 * Asks are refused until MediaOpened and again after MediaClosed.
 */
#include "aplayer/video/thumbnail_service.h"

namespace aplayer {

void ThumbnailService::MediaOpened(const ThumbnailSource& source, bool hasVideo) {
  // Called before the lock is taken, since it locks the same non-recursive mutex.
  MediaClosed();
  std::lock_guard<std::mutex> g(lock_);
  source_ = source;
  hasVideo_ = hasVideo;
  open_ = true;
}

void ThumbnailService::MediaClosed() {
  std::unique_ptr<Thumbnailer> gone;
  {
    std::lock_guard<std::mutex> g(lock_);
    open_ = false;
    gone = std::move(maker_);
  }
  // Joined outside the lock: an ask on the window's thread never waits for a read ending.
}

int ThumbnailService::Ask(const std::string& msText) {
  // Twelve digits at most, so stoll cannot throw.
  if (msText.empty() || msText.size() > 12 || msText.find_first_not_of("0123456789") != std::string::npos) return 0;
  long long ms = std::stoll(msText);
  std::lock_guard<std::mutex> g(lock_);
  if (!open_ || !hasVideo_) return 0;
  ThumbnailAccess access = ThumbnailAccessFor(source_.address, source_.cookie);
  if (access != ThumbnailAccess::kFile && network_ != "1") return 0;
  if (!maker_) maker_ = std::make_unique<Thumbnailer>(source_);
  // A failed maker is kept until the media closes, so it is not retried on each ask.
  if (maker_->Failed()) return 0;
  maker_->Ask(ms);
  return 1;
}

std::string ThumbnailService::Picture() {
  std::lock_guard<std::mutex> g(lock_);
  ThumbnailPicture p;
  if (!open_ || !maker_ || !maker_->Latest(&p)) return "";
  return ThumbnailText(p);
}

int ThumbnailService::SetNetworkAllowed(const std::string& flag) {
  if (flag != "1" && flag != "0") return 0;
  std::lock_guard<std::mutex> g(lock_);
  network_ = flag;
  return 1;
}

std::string ThumbnailService::NetworkAllowed() {
  std::lock_guard<std::mutex> g(lock_);
  return network_;
}

}  // namespace aplayer
