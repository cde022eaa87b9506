// The sound's gain stages: the volume to 200 % through the limiter (louder, never past the
// ceiling), the normalisation, ReplayGain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "aplayer/audio/sound_shaper.h"

namespace {

using aplayer::SoundShaper;
constexpr double kPi = 3.14159265358979323846;

std::vector<float> Tone(double amplitude, double hz, int rate, int channels, double seconds) {
  std::size_t frames = static_cast<std::size_t>(rate * seconds);
  std::vector<float> out(frames * channels);
  for (std::size_t f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c)
      out[f * channels + c] = static_cast<float>(amplitude * std::sin(2 * kPi * hz * f / rate + c));
  return out;
}

double Peak(const std::vector<float>& s, std::size_t from = 0) {
  double p = 0;
  for (std::size_t i = from; i < s.size(); ++i) p = std::max(p, std::fabs(static_cast<double>(s[i])));
  return p;
}

double Rms(const std::vector<float>& s, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

// Fed in pieces of uneven size, as the device takes them.
void Feed(SoundShaper& shaper, std::vector<float>& s, int channels) {
  int frames = static_cast<int>(s.size() / channels), at = 0, piece = 1;
  while (at < frames) {
    int n = std::min(frames - at, piece);
    shaper.Process(s.data() + static_cast<std::size_t>(at) * channels, n);
    at += n;
    piece = piece * 3 % 1031 + 7;
  }
}

TEST(SoundShaper, AtOrBelowFullVolumeOnlyScales) {
  struct Case {
    int volume;
    bool muted;
    double factor;
  } cases[] = {{100, false, 1.0}, {50, false, 0.5}, {0, false, 0.0}, {100, true, 0.0}, {180, true, 0.0}};
  for (const Case& c : cases) {
    SoundShaper shaper;
    shaper.Configure(48000, 2);
    shaper.SetVolume(c.volume, c.muted);
    std::vector<float> in = Tone(0.99, 440, 48000, 2, 0.1), out = in;
    Feed(shaper, out, 2);
    EXPECT_EQ(shaper.Latency(), 0) << c.volume;
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_FLOAT_EQ(out[i], static_cast<float>(in[i] * c.factor)) << c.volume;
  }
}

TEST(SoundShaper, AboveFullVolumeLouderAndNeverPastTheCeiling) {
  // Tone amplitude, volume, and the gain the result must have over the input (RMS): exact where
  // the boost stays under the ceiling, at least `least` where the limiter holds it.
  struct Case {
    double amplitude;
    int volume;
    int rate, channels;
    double least, most;
  } cases[] = {
      {0.3, 150, 48000, 2, 1.5, 1.5},  {0.3, 200, 44100, 2, 2.0, 2.0}, {0.6, 150, 48000, 6, 1.5, 1.5},
      {0.6, 200, 48000, 2, 1.5, 1.7},  {0.9, 150, 44100, 1, 1.05, 1.1}, {0.99, 200, 48000, 2, 0.97, 1.0},
  };
  for (const Case& c : cases) {
    SoundShaper shaper;
    shaper.Configure(c.rate, c.channels);
    shaper.SetVolume(c.volume, false);
    std::vector<float> in = Tone(c.amplitude, 997, c.rate, c.channels, 1.0), out = in;
    Feed(shaper, out, c.channels);
    EXPECT_LE(Peak(out), SoundShaper::kCeiling + 1e-6) << c.amplitude << " at " << c.volume;
    // After the first half second (the release has settled); the limiter delays the sound.
    std::size_t from = in.size() / 2, delay = static_cast<std::size_t>(shaper.Latency()) * c.channels;
    ASSERT_GT(delay, 0u);
    double gain = Rms(out, from + delay, out.size()) / Rms(in, from, in.size() - delay);
    EXPECT_GE(gain, c.least - 0.01) << c.amplitude << " at " << c.volume;
    EXPECT_LE(gain, c.most + 0.01) << c.amplitude << " at " << c.volume;
  }
}

TEST(SoundShaper, SuddenPeaksAtFullBoostNeverClip) {
  // Quiet noise with sudden full-scale bursts, 200 %: every sample stays within the ceiling.
  SoundShaper shaper;
  shaper.Configure(48000, 2);
  shaper.SetVolume(200, false);
  std::vector<float> s(48000 * 2);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < s.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    double noise = (static_cast<double>(state >> 8) / (1 << 24)) * 2 - 1;
    bool burst = (i / 2) % 4800 < 30;  // 30 frames of every 100 ms
    s[i] = static_cast<float>(noise * (burst ? 1.0 : 0.1));
  }
  Feed(shaper, s, 2);
  EXPECT_LE(Peak(s), SoundShaper::kCeiling + 1e-6);
  // Between bursts the quiet noise comes back at twice its level (the release is 150 ms, the
  // bursts 100 ms apart: at least well above the input's 0.1 peak).
  EXPECT_GT(Peak(s, s.size() - 2 * 2000), 0.12);
}

TEST(SoundShaper, NormalisationRaisesQuietAndTamesLoud) {
  struct Case {
    double amplitude;
    double wantDb;  // the gain it settles at
  } cases[] = {
      {0.0316, 10},   // -30 dBFS speech: raised to about -20
      {0.005, 20},    // -46 dBFS: the most it raises, 20 dB
      {0.5, -12},     // -6 dBFS: lowered, at most 12 dB
      {0.1, 0},       // at the target already
  };
  for (const Case& c : cases) {
    SoundShaper shaper;
    shaper.Configure(48000, 2);
    shaper.SetNormalize(true);
    std::vector<float> s = Tone(c.amplitude, 300, 48000, 2, 6.0);
    Feed(shaper, s, 2);
    double db = 20 * std::log10(shaper.NormalizeGain());
    EXPECT_NEAR(db, c.wantDb, 1.0) << c.amplitude;
    EXPECT_LE(Peak(s), SoundShaper::kCeiling + 1e-6) << c.amplitude;
    double outDb = 20 * std::log10(Rms(s, s.size() - 48000 * 2, s.size()) / (c.amplitude / std::sqrt(2.0)));
    EXPECT_NEAR(outDb, c.wantDb, 1.0) << c.amplitude;
  }
  // A pause holds the gain: silence after the quiet tone leaves it raised.
  SoundShaper shaper;
  shaper.Configure(48000, 2);
  shaper.SetNormalize(true);
  std::vector<float> quiet = Tone(0.0316, 300, 48000, 2, 6.0), silence(48000 * 2 * 2, 0.0f);
  Feed(shaper, quiet, 2);
  Feed(shaper, silence, 2);
  EXPECT_NEAR(20 * std::log10(shaper.NormalizeGain()), 10, 1.0);
}

TEST(SoundShaper, ReplayGainScalesAndAPositiveOneIsLimited) {
  struct Case {
    double db, amplitude;
    double factor;
  } cases[] = {{-6.0, 0.5, 0.501}, {6.0, 0.25, 1.995}, {0.0, 0.5, 1.0}};
  for (const Case& c : cases) {
    SoundShaper shaper;
    shaper.Configure(48000, 2);
    shaper.SetReplayGainDb(c.db);
    std::vector<float> in = Tone(c.amplitude, 997, 48000, 2, 0.5), out = in;
    Feed(shaper, out, 2);
    std::size_t delay = static_cast<std::size_t>(shaper.Latency()) * 2;
    EXPECT_NEAR(Rms(out, delay, out.size()) / Rms(in, 0, in.size() - delay), c.factor, 0.01) << c.db;
  }
  SoundShaper loud;
  loud.Configure(48000, 2);
  loud.SetReplayGainDb(9);
  std::vector<float> s = Tone(0.9, 997, 48000, 2, 0.5);
  Feed(loud, s, 2);
  EXPECT_LE(Peak(s), SoundShaper::kCeiling + 1e-6);
}

TEST(SoundShaper, ReplayGainTagTexts) {
  struct Case {
    const char* text;
    double db;  // NAN: not a gain
  } cases[] = {{"-6.20 dB", -6.2}, {"+3.1dB", 3.1}, {"2.5", 2.5}, {" -0.5 db ", -0.5}, {"", NAN},
               {"loud", NAN},      {"3 dB extra", NAN}, {"99 dB", NAN}, {"nan", NAN}};
  for (const Case& c : cases) {
    std::optional<double> db = aplayer::ParseReplayGainDb(c.text);
    if (std::isnan(c.db)) {
      EXPECT_FALSE(db.has_value()) << c.text;
    } else {
      ASSERT_TRUE(db.has_value()) << c.text;
      EXPECT_NEAR(*db, c.db, 1e-9) << c.text;
    }
  }
}

}  // namespace
