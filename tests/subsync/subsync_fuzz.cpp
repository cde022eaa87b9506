// libFuzzer target: the timing settings come from any caller of the engine, and the aligner
// takes cue times from any subtitle file and decisions from any sound.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "aplayer/sub/srt.h"
#include "aplayer/sub/subtitle_align.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  aplayer::SubtitleTimeMap map;
  if (aplayer::ParseTimeScale(text, &map) && (map.scale < 0.5 || map.scale > 2.0)) __builtin_trap();
  if (aplayer::ParseTimeSplit(text, &map)) map.Map(static_cast<long long>(size) * 1000);
  // The cue text under a timing: every cue it gives is one of the file's.
  aplayer::SrtFile file;
  if (aplayer::ParseSrt(text, file) && !file.cues.empty()) {
    const long long at = file.cues.front().startMs;
    const double scale = size % 2 ? 0.5 + (size % 150) / 100.0 : 1.0;
    for (const aplayer::SrtCue* cue : aplayer::CuesAtMapped(file, static_cast<int>(at * scale), scale, at, -7300))
      if (cue < file.cues.data() || cue >= file.cues.data() + file.cues.size()) __builtin_trap();
  }

  // First byte: the search width in seconds; then cues as pairs of 32-bit times; the rest is
  // the sound, one decision a bit.
  if (size < 1) return 0;
  aplayer::AlignOptions options;
  options.max_offset_ms = (data[0] % 8 + 1) * 1000LL;  // small, so each run is quick
  size_t at = 1;
  std::vector<aplayer::CueSpan> cues;
  const size_t cue_bytes = size > 1 ? (data[1] % 16) * 8 : 0;
  for (at = 2; at + 8 <= size && at < 2 + cue_bytes; at += 8) {
    int32_t a, b;
    std::memcpy(&a, data + at, 4);
    std::memcpy(&b, data + at + 4, 4);
    cues.push_back({a, b});
  }
  std::vector<uint8_t> speech;
  for (; at < size && speech.size() < 8000; ++at)  // a minute or so: enough to reach every path
    for (int bit = 0; bit < 8; ++bit) speech.push_back((data[at] >> bit) & 1);
  const auto timing = aplayer::AlignCues(speech, cues, options);
  if (timing) {
    if (std::llabs(timing->delay_ms) > options.max_offset_ms) __builtin_trap();
    if (timing->has_split && std::llabs(timing->second_delay_ms) > options.max_offset_ms) __builtin_trap();
    if (!std::isfinite(timing->confidence)) __builtin_trap();
    aplayer::SubtitleSyncMessage(*timing);
  }
  return 0;
}
