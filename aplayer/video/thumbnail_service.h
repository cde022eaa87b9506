// The open media's seek-bar pictures behind the engine's ids 660-662: made on the first ask (most
// media are never hovered), gone with the media. Any thread; nothing here waits for a picture.
#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "aplayer/video/thumbnailer.h"

namespace aplayer {

class ThumbnailService {
 public:
  ~ThumbnailService() { MediaClosed(); }

  // A media with a picture track plays (hasVideo false: nothing to ask for).
  void MediaOpened(const ThumbnailSource& source, bool hasVideo);
  // Before the playing media (and its reader) goes.
  void MediaClosed();

  int Ask(const std::string& msText);            // 660: 1 taken, 0 refused
  std::string Picture();                         // 661
  int SetNetworkAllowed(const std::string& flag);  // 662: "1" or "0"; else refused
  std::string NetworkAllowed();

 private:
  std::mutex lock_;
  bool open_ = false, hasVideo_ = false;
  std::string network_;  // as set; "" = never set (off)
  ThumbnailSource source_;
  std::unique_ptr<Thumbnailer> maker_;
};

}  // namespace aplayer
