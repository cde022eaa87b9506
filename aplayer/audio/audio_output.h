// Sound out through WASAPI in shared mode, in the device's mix format (32-bit float or
// 16/32-bit integer PCM). Opened on a COM multithreaded thread; used by one thread at a time.
#pragma once
#include <windows.h>

struct IAudioClient;
struct IAudioRenderClient;
struct IAudioClock;

namespace aplayer {

class AudioOutput {
 public:
  enum SampleKind { kFloat32, kInt16, kInt32 };

  AudioOutput() = default;
  ~AudioOutput() { Close(); }
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // The default render device; false when there is none (the picture then plays alone).
  bool Open();
  void Close();
  bool IsOpen() const { return client_ != nullptr; }

  int Rate() const { return rate_; }
  int Channels() const { return channels_; }
  SampleKind Kind() const { return kind_; }
  int BytesPerFrame() const { return bytesPerFrame_; }

  int FreeFrames();    // room in the device buffer now
  int QueuedFrames();  // written and not yet played
  bool Write(const void* data, int frames);  // at most FreeFrames()
  void Start();
  void Stop();   // keeps what is queued (pause)
  void Reset();  // drops what is queued and restarts the played count (seek)
  bool Started() const { return started_; }
  // Milliseconds played since the last Reset, -1 when unknown.
  double PlayedMs();

 private:
  IAudioClient* client_ = nullptr;
  IAudioRenderClient* render_ = nullptr;
  IAudioClock* clock_ = nullptr;
  unsigned long long clockFrequency_ = 0;
  unsigned bufferFrames_ = 0;
  int rate_ = 0, channels_ = 0, bytesPerFrame_ = 0;
  SampleKind kind_ = kFloat32;
  bool started_ = false;
};

}  // namespace aplayer
