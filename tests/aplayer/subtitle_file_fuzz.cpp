// libFuzzer target: subtitle files come from anywhere (downloads, release groups, old discs).
#include <cstddef>
#include <cstdint>
#include <string>

#include "aplayer/sub/subtitle_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"a.srt", "a.ass", "a.vtt"}) {
    aplayer::SubtitleDocument doc;
    std::string error;
    if (aplayer::LoadSubtitleText(bytes, name, &doc, &error)) {
      if (!aplayer::IsValidUtf8(doc.ass)) __builtin_trap();  // the renderer takes UTF-8 only
      for (const auto& cue : doc.cues.cues) {
        if (cue.endMs <= cue.startMs || !aplayer::IsValidUtf8(cue.text)) __builtin_trap();
      }
    } else if (error.empty()) {
      __builtin_trap();  // a refusal always says why
    }
  }
  return 0;
}
