#include "aplayer/sub/subtitle_align.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "aplayer/sub/fft.h"
#include "aplayer/sub/speech_detect.h"

namespace aplayer {

namespace {

constexpr int64_t kHop = kSpeechHopMs;
// Longer sounds and cues are looked at up to here: the transforms stay within ~130 MiB.
constexpr int64_t kMaxFrames = int64_t{6} * 3600 * 1000 / kHop;
constexpr int64_t kPeakGuard = 2000 / kHop;   // lags this close to the best belong to its peak
constexpr size_t kMinCues = 4;
constexpr size_t kMinSplitCues = 4;           // cues on each side of a split
constexpr int64_t kMinSplitJump = 500 / kHop;
// A split must win back this share of the cue frames left unexplained by one offset.
constexpr double kMinSplitGain = 0.35;
constexpr double kScaleMargin = 0.03;
// Each side of a split has fewer cues, so a lower peak: this share of the usual bar.
constexpr double kSplitConfidenceShare = 0.75;

bool Cancelled(const AlignOptions& o) { return o.cancel && o.cancel->load(std::memory_order_relaxed); }

struct FrameSpan {
  int64_t start, end;      // frames, after the scale
  int64_t written_start;   // ms, as written
};

std::vector<FrameSpan> ScaledSpans(const std::vector<CueSpan>& cues, double scale, int64_t limit) {
  std::vector<FrameSpan> spans;
  for (const CueSpan& c : cues) {
    if (c.start_ms < 0 || c.end_ms <= c.start_ms) continue;
    const double a = std::floor(static_cast<double>(c.start_ms) * scale / kHop + 0.5);
    const double b = std::floor(static_cast<double>(c.end_ms) * scale / kHop + 0.5);
    if (a >= static_cast<double>(limit)) continue;
    const int64_t start = static_cast<int64_t>(a);
    const int64_t end = b >= static_cast<double>(limit) ? limit : static_cast<int64_t>(b);
    if (end > start) spans.push_back({start, end, c.start_ms});
  }
  std::sort(spans.begin(), spans.end(),
            [](const FrameSpan& x, const FrameSpan& y) { return x.start < y.start; });
  return spans;
}

int64_t CueFrames(const std::vector<FrameSpan>& spans) {
  int64_t n = 0;
  for (const FrameSpan& s : spans) n += s.end - s.start;
  return n;
}

struct Peak {
  int64_t lag = 0;
  double score = -std::numeric_limits<double>::infinity();
  double confidence = 0;
};

// Best lag of a score series over [-max_lag, max_lag] (index = lag + max_lag) and how far it
// stands out from the lags away from it.
Peak BestLag(const std::vector<double>& score, int64_t max_lag) {
  Peak p;
  for (size_t i = 0; i < score.size(); ++i)
    if (score[i] > p.score) p = {static_cast<int64_t>(i) - max_lag, score[i], 0};
  double sum = 0, sq = 0;
  size_t n = 0;
  for (size_t i = 0; i < score.size(); ++i) {
    if (std::llabs(static_cast<int64_t>(i) - max_lag - p.lag) <= kPeakGuard) continue;
    sum += score[i];
    sq += score[i] * score[i];
    ++n;
  }
  if (n > 1) {
    const double mean = sum / n, var = std::max(0.0, sq / n - mean * mean);
    p.confidence = var > 0 ? (p.score - mean) / std::sqrt(var) : 0;
  }
  return p;
}

// The agreement of speech and cues at every lag: the sum over cue frames of +1 where speech
// is heard at the lagged frame and -1 where it is not, by FFT cross-correlation.
class Correlator {
 public:
  Correlator(const std::vector<uint8_t>& speech, int64_t cue_frames, int64_t max_lag)
      : max_lag_(max_lag) {
    const int64_t frames = std::min<int64_t>(static_cast<int64_t>(speech.size()), kMaxFrames);
    size_t n = 2;
    while (static_cast<int64_t>(n) < std::max(frames, cue_frames) + max_lag + 1) n <<= 1;
    fft_ = std::make_unique<Fft>(n);
    sound_.assign(n, 0.0);
    for (int64_t t = 0; t < frames; ++t) sound_[t] = speech[t] ? 1.0 : -1.0;
    fft_->Transform(sound_.data(), false);
  }

  std::vector<double> Scores(const std::vector<FrameSpan>& spans) {
    const size_t n = fft_->size();
    work_.assign(n, 0.0);
    for (const FrameSpan& s : spans)
      for (int64_t t = s.start; t < s.end && t < static_cast<int64_t>(n); ++t) work_[t] = 1.0;
    fft_->Transform(work_.data(), false);
    for (size_t k = 0; k < n; ++k) work_[k] = std::conj(work_[k]) * sound_[k];
    fft_->Transform(work_.data(), true);
    std::vector<double> score(static_cast<size_t>(2 * max_lag_ + 1));
    for (int64_t d = -max_lag_; d <= max_lag_; ++d) {
      const size_t at = d >= 0 ? static_cast<size_t>(d) : n - static_cast<size_t>(-d);
      score[static_cast<size_t>(d + max_lag_)] = work_[at].real() / static_cast<double>(n);
    }
    return score;
  }

 private:
  int64_t max_lag_;
  std::unique_ptr<Fft> fft_;
  std::vector<std::complex<double>> sound_, work_;
};

struct Split {
  size_t first_after = 0;   // index of the first cue of the second part
  int64_t lag1 = 0, lag2 = 0;
  double score = 0;
};

// The best place to change the offset: every cue boundary against every lag, with the
// speech's running sums giving each cue's agreement at a lag at once.
std::optional<Split> BestSplit(const std::vector<uint8_t>& speech, const std::vector<FrameSpan>& spans,
                               int64_t max_lag, const AlignOptions& options) {
  const size_t m = spans.size();
  if (m < 2 * kMinSplitCues) return std::nullopt;
  const int64_t frames = std::min<int64_t>(static_cast<int64_t>(speech.size()), kMaxFrames);
  std::vector<int64_t> sum(static_cast<size_t>(frames) + 1, 0);
  for (int64_t t = 0; t < frames; ++t) sum[t + 1] = sum[t] + (speech[t] ? 1 : -1);
  auto at = [&](int64_t x) { return sum[static_cast<size_t>(std::clamp<int64_t>(x, 0, frames))]; };

  std::vector<double> best_head(m + 1, -std::numeric_limits<double>::infinity());
  std::vector<double> best_tail(m + 1, -std::numeric_limits<double>::infinity());
  std::vector<int64_t> head_lag(m + 1, 0), tail_lag(m + 1, 0);
  std::vector<double> running(m + 1);
  for (int64_t d = -max_lag; d <= max_lag; ++d) {
    if ((d & 1023) == 0 && Cancelled(options)) return std::nullopt;
    running[0] = 0;
    for (size_t i = 0; i < m; ++i)
      running[i + 1] = running[i] + static_cast<double>(at(spans[i].end + d) - at(spans[i].start + d));
    const double total = running[m];
    for (size_t k = kMinSplitCues; k + kMinSplitCues <= m; ++k) {
      if (running[k] > best_head[k]) { best_head[k] = running[k]; head_lag[k] = d; }
      if (total - running[k] > best_tail[k]) { best_tail[k] = total - running[k]; tail_lag[k] = d; }
    }
  }
  std::optional<Split> best;
  for (size_t k = kMinSplitCues; k + kMinSplitCues <= m; ++k) {
    if (std::llabs(head_lag[k] - tail_lag[k]) < kMinSplitJump) continue;
    const double score = best_head[k] + best_tail[k];
    if (!best || score > best->score) best = Split{k, head_lag[k], tail_lag[k], score};
  }
  return best;
}

}  // namespace

const std::vector<double>& SubtitleScales() {
  static const std::vector<double> scales = {
      1.0,
      25.0 / (24000.0 / 1001), (24000.0 / 1001) / 25.0,
      24.0 / 25.0, 25.0 / 24.0,
      30.0 / (30000.0 / 1001), (30000.0 / 1001) / 30.0,
  };
  return scales;
}

std::optional<SubtitleTiming> AlignCues(const std::vector<uint8_t>& speech,
                                        const std::vector<CueSpan>& cues,
                                        const AlignOptions& options) {
  const int64_t max_lag = std::max<int64_t>(1, options.max_offset_ms / kHop);
  if (speech.empty() || cues.size() < kMinCues || Cancelled(options)) return std::nullopt;

  std::vector<double> scales = {1.0};
  if (options.try_scales) scales = SubtitleScales();
  // Cues later than the sound plus the widest lag cannot meet it.
  const int64_t frames = std::min<int64_t>(static_cast<int64_t>(speech.size()), kMaxFrames);
  const int64_t cue_frames = frames + max_lag;

  Correlator correlator(speech, cue_frames, max_lag);
  Peak best;
  double best_scale = 1.0;
  std::vector<FrameSpan> best_spans;
  for (double scale : scales) {
    if (Cancelled(options)) return std::nullopt;
    std::vector<FrameSpan> spans = ScaledSpans(cues, scale, cue_frames);
    if (spans.size() < kMinCues) continue;
    const Peak p = BestLag(correlator.Scores(spans), max_lag);
    // A near ratio fits a short sound about as well as 1: it must explain clearly more.
    if (best_spans.empty() || p.score > best.score + kScaleMargin * static_cast<double>(CueFrames(spans))) {
      best = p;
      best_scale = scale;
      best_spans = std::move(spans);
    }
  }
  if (best_spans.empty()) return std::nullopt;

  SubtitleTiming timing;
  timing.scale = best_scale;
  timing.delay_ms = best.lag * kHop;
  timing.confidence = best.confidence;
  // A cut weakens the one-offset peak: try a split even when that peak is unclear, and take it
  // when it explains much more and each side stands out on its own.
  if (options.try_split) {
    const std::optional<Split> split = BestSplit(speech, best_spans, max_lag, options);
    if (Cancelled(options)) return std::nullopt;
    const double missed = static_cast<double>(CueFrames(best_spans)) - best.score;
    if (split && split->score - best.score > kMinSplitGain * missed) {
      const std::vector<FrameSpan> head(best_spans.begin(), best_spans.begin() + split->first_after);
      const std::vector<FrameSpan> tail(best_spans.begin() + split->first_after, best_spans.end());
      const Peak p1 = BestLag(correlator.Scores(head), max_lag);
      const Peak p2 = BestLag(correlator.Scores(tail), max_lag);
      const double confidence = std::min(p1.confidence, p2.confidence);
      if (confidence >= options.min_confidence * kSplitConfidenceShare) {
        const FrameSpan& before = head.back();
        const FrameSpan& after = tail.front();
        timing.has_split = true;
        timing.delay_ms = p1.lag * kHop;
        timing.second_delay_ms = p2.lag * kHop;
        timing.confidence = confidence;
        // Half-way through the gap, as written, so each cue is on its side whatever the rounding.
        const int64_t before_end = static_cast<int64_t>(static_cast<double>(before.end * kHop) / best_scale);
        timing.split_ms = std::min(std::max((before_end + after.written_start) / 2, before.written_start + 1),
                                   after.written_start);
      }
    }
  }
  if (timing.confidence < options.min_confidence * (timing.has_split ? kSplitConfidenceShare : 1.0))
    return std::nullopt;
  return timing;
}

long long SubtitleTimeMap::Map(long long writtenMs) const {
  long long t = scale == 1.0 ? writtenMs : std::llround(static_cast<double>(writtenMs) * scale);
  if (splitMs >= 0 && writtenMs >= splitMs) t += jumpMs;
  return t;
}

namespace {

bool ParseNumber(const std::string& text, double* out) {
  if (text.empty() || text.size() > 24 || text.find_first_not_of("+-.0123456789") != std::string::npos) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// "2.35 s" with a real minus sign or a plus.
std::string Seconds(long long ms) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld.%02lld s", std::llabs(ms) / 1000, (std::llabs(ms) % 1000 + 5) / 10 % 100);
  // 1.995 s rounds up to 2.00 s.
  if ((std::llabs(ms) % 1000 + 5) / 10 >= 100) std::snprintf(buf, sizeof buf, "%lld.00 s", std::llabs(ms) / 1000 + 1);
  return (ms < 0 ? "\xe2\x88\x92" : ms > 0 ? "+" : "") + std::string(buf);
}

}  // namespace

bool ParseTimeScale(const std::string& text, SubtitleTimeMap* map) {
  double v = 0;
  if (!ParseNumber(text, &v) || v < 0.5 || v > 2.0) return false;
  map->scale = v;
  return true;
}

bool ParseTimeSplit(const std::string& text, SubtitleTimeMap* map) {
  if (text.empty()) {
    map->splitMs = -1;
    map->jumpMs = 0;
    return true;
  }
  const size_t space = text.find(' ');
  if (space == std::string::npos) return false;
  double at = 0, jump = 0;
  if (!ParseNumber(text.substr(0, space), &at) || !ParseNumber(text.substr(space + 1), &jump)) return false;
  const double day = 24.0 * 3600 * 1000;
  if (at < 0 || at > 100 * day || std::fabs(jump) > day || at != std::floor(at) || jump != std::floor(jump))
    return false;
  map->splitMs = static_cast<long long>(at);
  map->jumpMs = static_cast<long long>(jump);
  return true;
}

std::string TimeScaleText(double scale) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", scale);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string SubtitleSyncMessage(const SubtitleTiming& timing) {
  std::string text = "\xe5\xad\x97\xe5\xb9\x95\xe5\xb7\xb2\xe5\x90\x8c\xe6\xad\xa5 " + Seconds(timing.delay_ms);  // 字幕已同步
  // scale = written rate / shown rate.
  static const struct { double scale; const char* rates; } kRates[] = {
      {25.0 / (24000.0 / 1001), "25 \xe2\x86\x92 23.976 fps"}, {(24000.0 / 1001) / 25.0, "23.976 \xe2\x86\x92 25 fps"},
      {24.0 / 25.0, "24 \xe2\x86\x92 25 fps"},                 {25.0 / 24.0, "25 \xe2\x86\x92 24 fps"},
      {30.0 / (30000.0 / 1001), "30 \xe2\x86\x92 29.97 fps"},  {(30000.0 / 1001) / 30.0, "29.97 \xe2\x86\x92 30 fps"},
  };
  for (const auto& r : kRates)
    if (std::fabs(timing.scale - r.scale) < 1e-6) text += "\xef\xbc\x8c" + std::string(r.rates);  // ，
  if (timing.scale != 1.0 && text.find("fps") == std::string::npos)
    text += "\xef\xbc\x8c\xc3\x97" + TimeScaleText(timing.scale);  // ，×1.0123
  if (timing.has_split) {
    const long long s = std::max<long long>(0, static_cast<long long>(static_cast<double>(timing.split_ms) * timing.scale) +
                                                   timing.delay_ms) / 1000;
    char at[32];
    std::snprintf(at, sizeof at, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    text += "\xef\xbc\x8c" + std::string(at) + " \xe8\xb5\xb7 " + Seconds(timing.second_delay_ms);  // ，… 起 …
  }
  return text;
}

}  // namespace aplayer
