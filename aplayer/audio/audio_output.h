// Sound out through WASAPI in shared mode, in the device's mix format (32-bit float or
// 16/32-bit integer PCM). Opened on a COM multithreaded thread; used by one thread at a time.
#pragma once
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

struct IAudioClient;
struct IAudioRenderClient;
struct IAudioClock;
struct IMMDeviceEnumerator;

namespace aplayer {

class AudioOutput {
 public:
  enum SampleKind { kFloat32, kInt16, kInt32 };

  AudioOutput() = default;
  ~AudioOutput() { Close(); }
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // The device asked for (SetWanted), or the default render device when that one is not there
  // (unplugged) or none was asked; false when there is none (the picture then plays alone).
  bool Open();
  void Close();
  bool IsOpen() const { return client_ != nullptr; }

  // Any thread. The endpoint id to play on; empty: Windows' default device, followed when it
  // changes. Taken by the next Open; SwitchAsked tells the feeding thread to reopen.
  void SetWanted(const std::wstring& id);
  std::wstring Wanted();
  // The endpoint id of the device open now (empty when none).
  std::wstring InUse();
  // True once after the wanted device changed, or (following the default) Windows' default
  // render device changed.
  bool TakeSwitch();
  // The device went away (AUDCLNT_E_DEVICE_INVALIDATED): reopen (Open moves to the default).
  bool Lost() const { return lost_; }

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
  class DeviceWatch;
  IMMDeviceEnumerator* devices_ = nullptr;  // kept while open: the default-device watch is on it
  DeviceWatch* watch_ = nullptr;
  std::mutex idLock_;
  std::wstring wanted_, inUse_;
  std::atomic<bool> switch_{false};
  std::atomic<bool> defaultChanged_{false};
  bool lost_ = false;
  double lossAtMs_ = -1;  // test hook: the device "goes away" after this much sound
  void Failed(HRESULT hr);
  bool Padding(UINT32* padding);  // false (and the failure handled) when there is none to read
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
