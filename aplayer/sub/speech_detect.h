// Where people speak in a sound: a voice-activity detector over decoded mono PCM, one decision
// per 10 ms. Portable (no <windows.h>): unit-tested natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace aplayer {

class RealPowerSpectrum;

constexpr int kSpeechRate = 8000;   // mono sample rate the detector takes (speech lives below 4 kHz)
constexpr int kSpeechHopMs = 10;    // one decision per hop

// Feed the whole sound in pieces of any size, then Finish(); Speech() holds one value per 10 ms
// from the first sample: 1 speech, 0 not. Steady sound (a music bed, hiss, hum) is learnt as the
// floor within a second or two and does not count; neither do broadband bursts (effects),
// whose spectrum is flat, nor held notes (a melody), whose spectrum stands still.
class SpeechDetector {
 public:
  SpeechDetector();
  ~SpeechDetector();
  void Push(const float* samples, size_t count);
  void Finish();
  const std::vector<uint8_t>& Speech() const { return speech_; }

 private:
  void AnalyseFrame();

  static constexpr int kFrame = 256;               // 32 ms
  static constexpr int kHop = kSpeechRate * kSpeechHopMs / 1000;
  static constexpr int kBins = kFrame / 2 + 1;
  static constexpr int kSubWindow = 30;            // frames per minimum sub-window (0.3 s)
  static constexpr int kSubWindows = 6;            // the floor is the least over ~1.8 s

  std::unique_ptr<RealPowerSpectrum> spectrum_;
  size_t samples_ = 0;
  std::vector<float> window_;                      // Hann
  std::vector<float> pending_;                     // samples not yet framed
  size_t pending_start_ = 0;
  std::vector<double> smooth_;                     // smoothed power per bin
  std::vector<double> sub_min_;                    // running minimum of this sub-window
  std::vector<double> past_min_;                   // kSubWindows x kBins ring of sub-window minima
  int sub_count_ = 0;
  int past_filled_ = 0;
  int past_next_ = 0;
  bool first_ = true;
  std::vector<double> logPower_[2];              // the band's log spectrum, the last two frames
  int logNext_ = 0;
  int logFrames_ = 0;
  std::vector<float> raw_;                         // per-frame score before smoothing
  std::vector<uint8_t> speech_;
};

// The detector over a whole sound at once.
std::vector<uint8_t> SpeechFromPcm(const std::vector<float>& pcm);

}  // namespace aplayer
