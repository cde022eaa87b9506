// A packet queue between the demux thread and one decoder. Every flush (a seek) starts a
// new serial; a null packet marks the end of the stream. Bounded by the demuxer's policy,
// which reads Bytes() and Duration().
#pragma once
extern "C" {
#include <libavcodec/packet.h>
}

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace aplayer {

class PacketQueue {
 public:
  struct Item {
    AVPacket* packet = nullptr;  // null: end of stream
    int serial = 0;
  };

  ~PacketQueue() { Clear(); }

  void Put(AVPacket* packet, long long durationTicks) {  // takes the packet
    {
      std::lock_guard<std::mutex> g(lock_);
      items_.push_back(Item{packet, serial_});
      if (packet) {
        bytes_ += packet->size + static_cast<long long>(sizeof(AVPacket));
        duration_ += durationTicks > 0 ? durationTicks : 0;
      }
    }
    ready_.notify_all();
  }
  void PutEnd() { Put(nullptr, 0); }

  // Drops what is queued and starts a new serial; gives the new serial.
  int Flush() {
    int serial;
    {
      std::lock_guard<std::mutex> g(lock_);
      ClearLocked();
      serial = ++serial_;
    }
    ready_.notify_all();
    return serial;
  }

  void Abort() {
    {
      std::lock_guard<std::mutex> g(lock_);
      aborted_ = true;
    }
    ready_.notify_all();
  }

  // Waits up to timeout for an item. False when none came (or the queue was aborted).
  bool Get(Item* out, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(lock_);
    if (!ready_.wait_for(lk, timeout, [this] { return aborted_ || !items_.empty(); }) || aborted_) return false;
    *out = items_.front();
    items_.pop_front();
    if (out->packet) {
      bytes_ -= out->packet->size + static_cast<long long>(sizeof(AVPacket));
      duration_ -= out->packet->duration > 0 ? out->packet->duration : 0;
      if (duration_ < 0) duration_ = 0;
    }
    return true;
  }

  int Serial() {
    std::lock_guard<std::mutex> g(lock_);
    return serial_;
  }
  long long Bytes() {
    std::lock_guard<std::mutex> g(lock_);
    return bytes_;
  }
  long long Duration() {  // in the stream's time base
    std::lock_guard<std::mutex> g(lock_);
    return duration_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock_);
    return items_.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> g(lock_);
    ClearLocked();
  }

 private:
  void ClearLocked() {
    for (Item& i : items_)
      if (i.packet) av_packet_free(&i.packet);
    items_.clear();
    bytes_ = 0;
    duration_ = 0;
  }

  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<Item> items_;
  int serial_ = 0;
  long long bytes_ = 0, duration_ = 0;
  bool aborted_ = false;
};

}  // namespace aplayer
