// Fuzzes what the player reads out of remote replies: language fields and update pages.
#include <cstddef>
#include <cstdint>

#include "subtitles/subtitle_rules.h"
#include "web/update_notice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qv::Text input(reinterpret_cast<const char*>(data), size);
  (void)qv::subtitles::LanguageLabel(input);
  (void)qv::subtitles::SearchRequestAddress("http://127.0.0.1/", input);
  const qv::UpdateNotice n = qv::ReadUpdateNotice(input, "////KD", true);
  (void)qv::IsNewerVersion(n.latest, "1.0");
  (void)qv::UpdateNotesLines(n.notes);
  (void)qv::IsWebAddress(n.download);
  return 0;
}
