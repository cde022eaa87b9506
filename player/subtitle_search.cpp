#include "player/subtitle_search.h"

#include "player/player.h"
#include "player/settings.h"
#include "subtitles/subtitle_window.h"

namespace qv {

void ShowSubtitleSearch() {
  subtitles::SubtitleWindowOptions options;
  options.owner = TheApp().main.window.hwnd;
  options.serviceBase = ReadSetting("SubtitleServiceBase", "http://subtitles.vexa.example/");
  options.load = [](const Text& path) { Engine().SetConfig(kConfigSubtitleFile, path); };
  subtitles::RunSubtitleWindow(std::move(options));
}

}  // namespace qv
