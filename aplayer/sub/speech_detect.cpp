#include "aplayer/sub/speech_detect.h"

#include <algorithm>
#include <cmath>

#include "aplayer/sub/fft.h"

namespace aplayer {

namespace {

// 250 .. 3500 Hz at 31.25 Hz a bin: where voices carry their energy.
constexpr int kBandLo = 8;
constexpr int kBandHi = 112;
// The least of a smoothed periodogram sits well under the noise's mean: lift it back.
constexpr double kFloorBias = 2.5;
// Below this (per bin, about -60 dB of white noise) nothing counts as a voice, however quiet
// the rest is.
constexpr double kQuietFloor = 1e-4;
// A frame speaks when its band rises this far over the floor (about 6 dB) ...
constexpr double kMinRise = 4.0;
// ... with a spectrum less flat than noise's (voiced speech is harmonic) ...
constexpr double kMaxFlatness = 0.4;
// ... that keeps changing (pitch and formants move within 20 ms; a held note, even of a melody,
// does not): the mean change of the band's log spectrum over two frames.
constexpr double kMinFlux = 0.8;
constexpr double kLogFloor = 1e-6;
// Decisions are smoothed over 210 ms; a window with this share of speaking frames speaks.
constexpr int kSmoothHalf = 10;
constexpr double kSmoothShare = 0.3;

}  // namespace

SpeechDetector::SpeechDetector()
    : spectrum_(std::make_unique<RealPowerSpectrum>(kFrame)),
      window_(kFrame),
      pending_(kFrame / 2, 0.0f),
      smooth_(kBins),
      sub_min_(kBins),
      past_min_(static_cast<size_t>(kSubWindows) * kBins),
      logPower_{std::vector<double>(kBins), std::vector<double>(kBins)} {
  const double pi = std::acos(-1.0);
  for (int i = 0; i < kFrame; ++i)
    window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * pi * i / kFrame));
}

SpeechDetector::~SpeechDetector() = default;

void SpeechDetector::Push(const float* samples, size_t count) {
  samples_ += count;
  pending_.insert(pending_.end(), samples, samples + count);
  while (pending_.size() - pending_start_ >= static_cast<size_t>(kFrame)) {
    AnalyseFrame();
    pending_start_ += kHop;
  }
  if (pending_start_ > 1 << 16) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_start_));
    pending_start_ = 0;
  }
}

void SpeechDetector::AnalyseFrame() {
  float frame[kFrame];
  double power[kBins];
  const float* x = pending_.data() + pending_start_;
  for (int i = 0; i < kFrame; ++i) frame[i] = x[i] * window_[i];
  spectrum_->Compute(frame, power);

  double band = 0, floor_sum = 0, log_sum = 0, lin_sum = 0;
  for (int k = 0; k < kBins; ++k) {
    double& s = smooth_[k];
    s = first_ ? power[k] : 0.7 * s + 0.3 * power[k];
    if (first_ || sub_count_ == 0) sub_min_[k] = s;
    sub_min_[k] = std::min(sub_min_[k], s);
    double floor = sub_min_[k];
    for (int w = 0; w < past_filled_; ++w) floor = std::min(floor, past_min_[w * kBins + k]);
    floor = floor * kFloorBias + kQuietFloor;
    if (k >= kBandLo && k <= kBandHi) {
      band += power[k];
      floor_sum += floor;
      const double excess = std::max(power[k] - floor, floor * 1e-3);
      log_sum += std::log(excess);
      lin_sum += excess;
    }
  }
  first_ = false;
  if (++sub_count_ == kSubWindow) {
    std::copy(sub_min_.begin(), sub_min_.end(), past_min_.begin() + past_next_ * kBins);
    past_next_ = (past_next_ + 1) % kSubWindows;
    past_filled_ = std::min(past_filled_ + 1, kSubWindows);
    sub_count_ = 0;
  }
  const int n = kBandHi - kBandLo + 1;
  const double flatness = std::exp(log_sum / n) / (lin_sum / n);
  // The ring holds the last two frames: logPower_[logNext_] is the one two frames back.
  std::vector<double>& older = logPower_[logNext_];
  double flux = 0;
  for (int k = kBandLo; k <= kBandHi; ++k) {
    const double lp = std::log(power[k] + kLogFloor);
    if (logFrames_ >= 2) flux += std::fabs(lp - older[k]);
    older[k] = lp;
  }
  logNext_ ^= 1;
  logFrames_ = std::min(logFrames_ + 1, 2);
  flux /= n;
  raw_.push_back(band > kMinRise * floor_sum && flatness < kMaxFlatness && flux > kMinFlux ? 1 : 0);
}

void SpeechDetector::Finish() {
  // The tail: pad with silence so the last samples get their decisions too.
  const size_t wanted = (samples_ + kHop - 1) / kHop;
  while (raw_.size() < wanted) {
    if (pending_.size() - pending_start_ < static_cast<size_t>(kFrame))
      pending_.resize(pending_start_ + kFrame, 0.0f);
    AnalyseFrame();
    pending_start_ += kHop;
  }
  pending_.clear();
  pending_start_ = 0;

  const size_t n = raw_.size();
  speech_.assign(n, 0);
  std::vector<int> prefix(n + 1, 0);
  for (size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + raw_[i];
  for (size_t i = 0; i < n; ++i) {
    const size_t lo = i >= static_cast<size_t>(kSmoothHalf) ? i - kSmoothHalf : 0;
    const size_t hi = std::min(n, i + kSmoothHalf + 1);
    speech_[i] = prefix[hi] - prefix[lo] >= kSmoothShare * static_cast<double>(hi - lo) ? 1 : 0;
  }
  raw_.clear();
  raw_.shrink_to_fit();
}

std::vector<uint8_t> SpeechFromPcm(const std::vector<float>& pcm) {
  SpeechDetector detector;
  detector.Push(pcm.data(), pcm.size());
  detector.Finish();
  return detector.Speech();
}

}  // namespace aplayer
