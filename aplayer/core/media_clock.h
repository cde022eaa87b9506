// The playback clock in media milliseconds. A system clock that the sound output pulls to
// the device's played position while sound plays (the audio clock is the master); files
// without sound, or past the end of their sound, run on the system clock alone. It runs at
// the playback speed: media milliseconds per wall millisecond.
#pragma once
#include <windows.h>

#include <mutex>

namespace aplayer {

class MediaClock {
 public:
  // Stopped at ms.
  void Reset(double ms) {
    std::lock_guard<std::mutex> g(lock_);
    anchorMs_ = ms;
    anchorTick_ = Now();
    running_ = false;
  }
  void Start() {
    std::lock_guard<std::mutex> g(lock_);
    if (running_) return;
    anchorTick_ = Now();
    running_ = true;
  }
  void Pause() {
    std::lock_guard<std::mutex> g(lock_);
    if (!running_) return;
    anchorMs_ = TimeLocked();
    running_ = false;
  }
  // The sound device says ms is playing now. Small differences are eased in, so the
  // device position's coarse steps do not shake the picture.
  void Sync(double ms) {
    std::lock_guard<std::mutex> g(lock_);
    if (!running_) return;
    double now = TimeLocked(), diff = ms - now;
    anchorMs_ = (diff > 15 || diff < -15) ? ms : now + diff * 0.2;
    anchorTick_ = Now();
  }
  // Moved to ms, running or not (a frame step while paused).
  void SetTime(double ms) {
    std::lock_guard<std::mutex> g(lock_);
    anchorMs_ = ms;
    anchorTick_ = Now();
  }
  void SetRate(double rate) {
    std::lock_guard<std::mutex> g(lock_);
    anchorMs_ = TimeLocked();
    anchorTick_ = Now();
    rate_ = rate > 0 ? rate : 1;
  }
  double Rate() {
    std::lock_guard<std::mutex> g(lock_);
    return rate_;
  }
  double Time() {
    std::lock_guard<std::mutex> g(lock_);
    return TimeLocked();
  }
  bool Running() {
    std::lock_guard<std::mutex> g(lock_);
    return running_;
  }

  static double Now() {
    static const double perMs = [] {
      LARGE_INTEGER f;
      QueryPerformanceFrequency(&f);
      return static_cast<double>(f.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / perMs;
  }

 private:
  double TimeLocked() const { return running_ ? anchorMs_ + (Now() - anchorTick_) * rate_ : anchorMs_; }

  std::mutex lock_;
  double anchorMs_ = 0, anchorTick_ = 0, rate_ = 1;
  bool running_ = false;
};

}  // namespace aplayer
