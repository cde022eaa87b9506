// Seconds to find a two-hour film's subtitle timing: a spoken clip (tests/subsync/make_speech.py)
// looped to two hours, its cues shifted by 2.35 s, through the voice detector and the aligner
// on one core. Printed, never asserted.
//   subsync_bench <dir made by make_speech.py> [minutes]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "aplayer/sub/speech_detect.h"
#include "aplayer/sub/subtitle_align.h"

namespace {

// Runs voice detection and cue alignment once over sound of a chosen length and times the two
// stages apart. main loads a clip and its cue times, repeats both to fill the length, and moves
// the cues early by a known amount. The detector takes the sound in pieces and must be finished
// before its speech goes to the aligner with the cues. The delay found is printed beside the true
// one.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: subsync_bench <dir with speech.wav and cues.tsv> [minutes]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int minutes = argc > 2 ? std::atoi(argv[2]) : 120;
  std::ifstream wav(dir + "/speech.wav", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(wav)), std::istreambuf_iterator<char>());
  std::vector<float> clip;
  // Skips a 44-byte header, then joins low and high byte into a signed 16-bit sample: 00 40 gives
  // 16384, so 0.5, and 00 C0 gives -16384, so -0.5. An odd last byte is dropped.
  for (size_t i = 44; i + 1 < bytes.size(); i += 2)
    clip.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)) / 32768.0f);
  std::ifstream tsv(dir + "/cues.tsv");
  std::vector<aplayer::CueSpan> clip_cues;
  aplayer::CueSpan c;
  while (tsv >> c.start_ms >> c.end_ms) clip_cues.push_back(c);
  // An unreadable file ends up here as an empty list; an empty clip would also make the modulo
  // below divide by zero.
  if (clip.empty() || clip_cues.empty()) {
    std::fprintf(stderr, "no clip in %s\n", dir.c_str());
    return 1;
  }
  const size_t total = static_cast<size_t>(minutes) * 60 * aplayer::kSpeechRate;
  const int64_t clip_ms = static_cast<int64_t>(clip.size()) * 1000 / aplayer::kSpeechRate;
  std::vector<aplayer::CueSpan> cues;
  // Only whole rounds get cues: a 7-minute clip in 120 minutes gives 17. A cue at 5000 ms is
  // stored as 2650, one at 1000 would be negative and is left out.
  for (int64_t base = 0; base + clip_ms <= static_cast<int64_t>(total) * 1000 / aplayer::kSpeechRate; base += clip_ms)
    for (const aplayer::CueSpan& k : clip_cues)
      if (base + k.start_ms - 2350 >= 0) cues.push_back({base + k.start_ms - 2350, base + k.end_ms - 2350});

  const auto start = std::chrono::steady_clock::now();
  aplayer::SpeechDetector detector;
  const size_t piece = 4096;  // about what a decoder hands over at a time
  for (size_t done = 0; done < total;) {
    const size_t at = done % clip.size();
    // Stops at the clip's end, so a piece never runs past the buffer, and at the total.
    const size_t n = std::min({piece, clip.size() - at, total - done});
    detector.Push(clip.data() + at, n);
    done += n;
  }
  detector.Finish();
  const double detect_s = Seconds(start);
  const auto align_start = std::chrono::steady_clock::now();
  const auto timing = aplayer::AlignCues(detector.Speech(), cues);
  const double align_s = Seconds(align_start);
  std::printf("sound %d min, %zu cues\n", minutes, cues.size());
  std::printf("voice detection %.2f s, alignment %.2f s, together %.2f s\n", detect_s, align_s, detect_s + align_s);
  if (timing)
    std::printf("found: delay %lld ms (truth 2350), scale %.5f, split %s, confidence %.1f\n",
                static_cast<long long>(timing->delay_ms), timing->scale, timing->has_split ? "yes" : "no",
                timing->confidence);
  else
    std::printf("found: nothing\n");
  return 0;
}
