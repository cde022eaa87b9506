// The gain stages of the sound on its way to the device: ReplayGain from the tags, the volume
// (0..200 %), the dynamic normalisation (音量平衡) and a limiter that keeps every sample within
// the ceiling, so a boost never clips. Interleaved 32-bit float; portable (no <windows.h>).
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace aplayer {

// "-6.20 dB", "+3.1dB", "2.5": the gain of a REPLAYGAIN_*_GAIN tag in dB; nothing when the text
// is not one (or is out of any sane range).
std::optional<double> ParseReplayGainDb(const std::string& text);

class SoundShaper {
 public:
  static constexpr float kCeiling = 0.98f;  // about -0.2 dBFS: room for the device's own rounding

  // The device's rate and channels; everything held starts over.
  void Configure(int rate, int channels);
  // After a seek or a new start: the limiter's delay and envelopes start over (the
  // normalisation keeps its gain, so a seek does not make it jump).
  void Reset();

  // Settings, taken at the next Process.
  void SetVolume(int percent, bool muted) {
    volume_ = percent < 0 ? 0 : percent > 200 ? 200 : percent;
    muted_ = muted;
  }
  void SetNormalize(bool on) { normalize_ = on; }
  void SetReplayGainDb(double db) { replayGainDb_ = db; }

  // In place. With the volume at or below 100 %, no positive ReplayGain and no normalisation the
  // samples are only scaled, as they always were: no delay, nothing held.
  void Process(float* samples, int frames);

  // What the limiter delays the sound by, in frames (0 while it is not in the path).
  int Latency() const { return limiting_ ? lookahead_ : 0; }
  double NormalizeGain() const { return normGain_; }  // the normalisation's gain now (linear)

 private:
  void Limit(float* samples, int frames, double gain);
  void Normalize(const float* samples, int frames);

  int rate_ = 48000, channels_ = 2;
  int volume_ = 100;
  bool muted_ = false;
  bool normalize_ = false;
  double replayGainDb_ = 0;
  bool limiting_ = false;

  // Limiter: a delay line of lookahead_ + 1 frames; the gain each input frame needs, its
  // minimum over the window, and that minimum averaged over the window, so the gain is down
  // before a peak leaves the delay and never changes in a step.
  int lookahead_ = 0;
  std::vector<float> delay_;      // (lookahead_ + 1) * channels_
  std::vector<double> need_;      // per slot: the gain the frame needs
  std::vector<double> minimum_;   // per slot: the windowed minimum at that time
  std::vector<long long> deque_;  // frame times of a rising run of needs (the window minimum)
  int dequeHead_ = 0, dequeSize_ = 0;
  double minimumSum_ = 0;
  long long at_ = 0;              // frames taken in
  double release_ = 1;            // the released gain (slow back up after a peak)
  double releaseStep_ = 0;

  // Normalisation: the short-term power, and the gain moving toward the target, rate-limited.
  double power_ = 0;
  double blockPower_ = 0;
  double normGain_ = 1;
  int blockLeft_ = 0;
};

}  // namespace aplayer
