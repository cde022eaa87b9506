// Cost of the gain stages per second of sound (48 kHz stereo, fed in 480-frame pieces as the
// device takes them), against the bare scaling the engine did before (volume below 100 %).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "aplayer/audio/sound_shaper.h"

namespace {

constexpr int kRate = 48000, kChannels = 2, kSeconds = 60, kPiece = 480;

std::vector<float> Music() {
  // Two tones and a slow swell: something for the normalisation and the limiter to follow.
  std::vector<float> s(static_cast<std::size_t>(kRate) * kChannels * 10);
  for (std::size_t f = 0; f < s.size() / kChannels; ++f) {
    double t = static_cast<double>(f) / kRate;
    double level = 0.05 + 0.45 * (0.5 + 0.5 * std::sin(2 * 3.14159265 * 0.3 * t));
    for (int c = 0; c < kChannels; ++c)
      s[f * kChannels + c] = static_cast<float>(level * (0.7 * std::sin(2 * 3.14159265 * 220 * t) +
                                                         0.3 * std::sin(2 * 3.14159265 * 1760 * t + c)));
  }
  return s;
}

// Milliseconds of one core per second of sound.
double Run(int volume, bool normalize, const std::vector<float>& source) {
  aplayer::SoundShaper shaper;
  shaper.Configure(kRate, kChannels);
  shaper.SetVolume(volume, false);
  shaper.SetNormalize(normalize);
  std::vector<float> work = source;
  int frames = static_cast<int>(work.size() / kChannels);
  auto t0 = std::chrono::steady_clock::now();
  for (int round = 0; round < kSeconds / 10; ++round) {
    work = source;
    for (int at = 0; at < frames; at += kPiece) shaper.Process(work.data() + static_cast<std::size_t>(at) * kChannels, kPiece);
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  return ms / kSeconds;
}

}  // namespace

int main() {
  std::vector<float> music = Music();
  double bare = Run(50, false, music);
  double limited = Run(200, false, music);
  double normalized = Run(100, true, music);
  double both = Run(200, true, music);
  std::printf("per second of 48 kHz stereo, ms of one core:\n");
  std::printf("  scaling (50 %%)            %.3f\n", bare);
  std::printf("  limiter (200 %%)           %.3f  (%.1fx)\n", limited, limited / bare);
  std::printf("  normalisation + limiter   %.3f  (%.1fx)\n", normalized, normalized / bare);
  std::printf("  both at 200 %%             %.3f  (%.1fx)\n", both, both / bare);
  return 0;
}
