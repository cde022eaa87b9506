/*
 * Gathers the owner, the service address and a load callback, then runs the subtitle window with
 * them.
 */
#include "player/subtitle_search.h"

#include "player/settings.h"
#include "subtitles/subtitle_window.h"

namespace qv {

void ShowSubtitleSearch(HWND owner, PlayerEngine& engine) {
  subtitles::SubtitleWindowOptions options;
  options.owner = owner;
  options.serviceBase = ReadSetting("SubtitleServiceBase", "http://subtitles.vexa.example/");
  // Captured by reference: engine must outlive every call of this callback.
  options.load = [&engine](const Text& path) { return engine.SetConfig(kConfigSubtitle, path) == 1; };
  subtitles::RunSubtitleWindow(std::move(options));
}

}  // namespace qv
