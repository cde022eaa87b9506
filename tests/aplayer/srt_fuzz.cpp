// libFuzzer target: .srt files come from anywhere (subtitle downloads), and so do the ASS
// text tracks inside media files.
#include <cstddef>
#include <cstdint>
#include <string>

#include "aplayer/sub/srt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  aplayer::SrtFile file;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (aplayer::ParseSrt(text, file)) {
    for (const auto& cue : file.cues) {
      if (cue.endMs <= cue.startMs) __builtin_trap();
      aplayer::CueAt(file, cue.startMs);
    }
  }
  // The event text is never longer than the line it came from.
  if (aplayer::AssDialogueText(text).size() > text.size()) __builtin_trap();
  return 0;
}
