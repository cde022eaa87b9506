#include "player/plugin_panel.h"

namespace qv {
void BuildPluginPanel(HWND panel, const std::string& pluginFolder, HostPlaySink play) {
  // Plug-ins only get the callbacks through the tiles built here.
  SetHostPlaySink(std::move(play));
  BuildPluginTiles(panel, pluginFolder);
}
}  // namespace qv
