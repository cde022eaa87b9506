// Finding a subtitle's timing from the sound: the cues' intervals are lined up with where
// people speak (SpeechDetector). Portable (no <windows.h>): unit-tested natively.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace aplayer {

struct CueSpan {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
};

// A cue written at time t is shown at t * scale + delay_ms; with a split, cues that start at
// or after split_ms (as written) take second_delay_ms instead (a part cut out of the video, or
// put in).
struct SubtitleTiming {
  double scale = 1.0;
  int64_t delay_ms = 0;
  bool has_split = false;
  int64_t split_ms = 0;
  int64_t second_delay_ms = 0;
  // How far the chosen alignment stands out from all the others (standard deviations).
  double confidence = 0;
};

struct AlignOptions {
  int64_t max_offset_ms = 90000;
  bool try_scales = true;
  bool try_split = true;
  double min_confidence = 6.0;          // below it nothing is clear enough to apply
  const std::atomic<bool>* cancel = nullptr;
};

// The frame-rate ratios tried (1 first: it wins ties).
const std::vector<double>& SubtitleScales();

// speech: one value per 10 ms (SpeechDetector::Speech()). Nothing when no alignment is clear,
// when there is too little to go on, or when cancelled.
std::optional<SubtitleTiming> AlignCues(const std::vector<uint8_t>& speech,
                                        const std::vector<CueSpan>& cues,
                                        const AlignOptions& options = {});

// A found timing as the renderer applies it beside the delay: each cue written at t moves to
// t * scale, and from splitMs on (as written) by jumpMs more (second delay minus first).
struct SubtitleTimeMap {
  double scale = 1.0;
  long long splitMs = -1;  // -1: no split
  long long jumpMs = 0;
  long long Map(long long writtenMs) const;
  bool Identity() const { return scale == 1.0 && splitMs < 0; }
};

// Setting texts: the scale "1", "1.042708" (0.5 .. 2); the split "" (none) or "<ms> <jump ms>"
// (ms >= 0, |jump| within a day). False for anything else, leaving *map as it was.
bool ParseTimeScale(const std::string& text, SubtitleTimeMap* map);
bool ParseTimeSplit(const std::string& text, SubtitleTimeMap* map);
std::string TimeScaleText(double scale);

// What the viewer is told (UTF-8): "字幕已同步 −2.35 s", with the frame rates when a ratio was
// used ("，25 → 23.976 fps") and the second offset of a split ("，0:41:10 起 +18.00 s").
std::string SubtitleSyncMessage(const SubtitleTiming& timing);

}  // namespace aplayer
