#include "aplayer/audio/sound_shaper.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace aplayer {

namespace {
constexpr double kLookaheadS = 0.005;
constexpr double kReleaseS = 0.15;         // back to full gain after a peak
// Normalisation: towards -20 dBFS of short-term power (speech at a comfortable level),
// at most +20 dB for a whisper and -12 dB for an explosion, rising slowly (no pumping between
// words) and falling fast (a loud effect is tamed within a fifth of a second); below -60 dBFS
// it is a pause, and the gain holds.
constexpr double kTargetDb = -20, kMaxBoostDb = 20, kMaxCutDb = -12;
constexpr double kRiseDbPerS = 6, kFallDbPerS = 40;
constexpr double kSilenceDb = -60;
constexpr double kPauseDropDb = 15;  // a block this far below the short-term level is a pause
constexpr double kPowerWindowS = 0.4;
constexpr int kBlock = 256;  // frames between gain updates

double DbToGain(double db) { return std::pow(10.0, db / 20); }
}  // namespace

std::optional<double> ParseReplayGainDb(const std::string& text) {
  const char* s = text.c_str();
  while (*s == ' ' || *s == '\t') ++s;
  char* end = nullptr;
  double db = std::strtod(s, &end);
  if (end == s || !std::isfinite(db) || db < -60 || db > 60) return std::nullopt;
  while (*end == ' ') ++end;
  if ((end[0] == 'd' || end[0] == 'D') && (end[1] == 'b' || end[1] == 'B')) end += 2;
  while (*end == ' ') ++end;
  if (*end) return std::nullopt;
  return db;
}

void SoundShaper::Configure(int rate, int channels) {
  rate_ = std::max(1, rate);
  channels_ = std::max(1, channels);
  lookahead_ = std::max(1, static_cast<int>(rate_ * kLookaheadS));
  releaseStep_ = 1.0 / (rate_ * kReleaseS);
  normGain_ = 1;
  power_ = blockPower_ = 0;
  blockLeft_ = kBlock;
  Reset();
}

void SoundShaper::Reset() {
  int slots = lookahead_ + 1;
  delay_.assign(static_cast<std::size_t>(slots) * channels_, 0.0f);
  need_.assign(static_cast<std::size_t>(slots), 1.0);
  minimum_.assign(static_cast<std::size_t>(slots), 1.0);
  deque_.assign(static_cast<std::size_t>(slots), 0);
  dequeHead_ = dequeSize_ = 0;
  minimumSum_ = slots;
  at_ = 0;
  release_ = 1;
  limiting_ = false;
}

void SoundShaper::Process(float* samples, int frames) {
  if (frames <= 0) return;
  if (normalize_) Normalize(samples, frames);
  double gain = muted_ ? 0 : volume_ / 100.0;
  gain *= DbToGain(replayGainDb_);
  if (normalize_) gain *= normGain_;
  bool limit = gain > 1.0 || normalize_;
  if (!limit && limiting_) {
    // What the delay still holds comes out first; from then on plain scaling. A boost turned
    // off while playing passes through the limiter once more rather than losing 5 ms.
    limit = true;
  }
  if (!limit) {
    if (gain == 1.0) return;
    float g = static_cast<float>(gain);
    for (long long i = 0, n = static_cast<long long>(frames) * channels_; i < n; ++i) samples[i] *= g;
    return;
  }
  limiting_ = true;
  Limit(samples, frames, gain);
  // Out of the limiter for good once nothing boosts and the held gain is back at 1. The delay
  // holds the last 5 ms of sound: a short silence once, at a change of the settings only.
  if (!(gain > 1.0 || normalize_) && release_ >= 1.0 && minimumSum_ >= lookahead_ + 1 - 1e-9) Reset();
}

void SoundShaper::Normalize(const float* samples, int frames) {
  const double alpha = 1.0 / (rate_ * kPowerWindowS);
  const double riseStep = kRiseDbPerS * kBlock / rate_, fallStep = kFallDbPerS * kBlock / rate_;
  for (int f = 0; f < frames; ++f) {
    double sum = 0;
    const float* frame = samples + static_cast<std::size_t>(f) * channels_;
    for (int c = 0; c < channels_; ++c) sum += static_cast<double>(frame[c]) * frame[c];
    power_ += (sum / channels_ - power_) * alpha;
    blockPower_ += sum / channels_;
    if (--blockLeft_ > 0) continue;
    double blockDb = 10 * std::log10(std::max(blockPower_ / kBlock, 1e-12)) + 3.0103;
    blockLeft_ = kBlock;
    blockPower_ = 0;
    // Mean square of a sine -> dBFS with a full-scale sine at 0.
    double levelDb = 10 * std::log10(std::max(power_, 1e-12)) + 3.0103;
    // A pause (or the fade into one) holds the gain: the next word must not come in raised.
    if (blockDb < kSilenceDb || blockDb < levelDb - kPauseDropDb) continue;
    double wantDb = std::clamp(kTargetDb - levelDb, kMaxCutDb, kMaxBoostDb);
    double nowDb = 20 * std::log10(normGain_);
    if (wantDb > nowDb)
      nowDb = std::min(wantDb, nowDb + riseStep);
    else
      nowDb = std::max(wantDb, nowDb - fallStep);
    normGain_ = DbToGain(nowDb);
  }
}

void SoundShaper::Limit(float* samples, int frames, double gain) {
  const int slots = lookahead_ + 1;
  for (int f = 0; f < frames; ++f, ++at_) {
    float* frame = samples + static_cast<std::size_t>(f) * channels_;
    const std::size_t slot = static_cast<std::size_t>(at_ % slots);
    // The gain this frame needs so that none of its channels passes the ceiling.
    double peak = 0;
    for (int c = 0; c < channels_; ++c) peak = std::max(peak, std::fabs(static_cast<double>(frame[c])) * gain);
    double need = peak > kCeiling ? kCeiling / peak : 1.0;
    // The minimum need of the last `slots` frames: a queue of frame times whose needs rise from
    // the front; the front leaves once it is out of the window.
    if (dequeSize_ > 0 && deque_[static_cast<std::size_t>(dequeHead_)] <= at_ - slots) {
      dequeHead_ = (dequeHead_ + 1) % slots;
      --dequeSize_;
    }
    while (dequeSize_ > 0) {
      long long back = deque_[static_cast<std::size_t>((dequeHead_ + dequeSize_ - 1) % slots)];
      if (need_[static_cast<std::size_t>(back % slots)] < need) break;
      --dequeSize_;
    }
    need_[slot] = need;
    deque_[static_cast<std::size_t>((dequeHead_ + dequeSize_) % slots)] = at_;
    ++dequeSize_;
    double minimum = need_[static_cast<std::size_t>(deque_[static_cast<std::size_t>(dequeHead_)] % slots)];
    // That minimum averaged over the window: down in a ramp that ends when the peak leaves the
    // delay, never below what any frame in the delay needs.
    minimumSum_ += minimum - minimum_[slot];
    minimum_[slot] = minimum;
    double smooth = minimumSum_ / slots;
    // Back up no faster than the release.
    release_ = std::min(smooth, std::min(1.0, release_ + releaseStep_));
    double g = gain * release_;
    // Out comes the frame taken in `lookahead_` frames ago (in the next slot); this one goes in.
    float* held = delay_.data() + static_cast<std::size_t>((at_ + 1) % slots) * channels_;
    float* in = delay_.data() + slot * channels_;
    for (int c = 0; c < channels_; ++c) {
      double y = held[c] * g;
      in[c] = frame[c];
      frame[c] = static_cast<float>(std::clamp(y, -static_cast<double>(kCeiling), static_cast<double>(kCeiling)));
    }
  }
}

}  // namespace aplayer
