#include "player/plugin_panel.h"

#include "player/host_open.h"
#include "player/settings.h"
#include "plugin_host.h"

namespace qv {
void BuildPluginPanel(HWND panel) {
  // Plug-ins only get the callbacks through the tiles built here.
  SetHostPlaySink(HostPlayMedia);
  BuildPluginTiles(panel, ProgramDirectory() + "\\plugin\\");
}
}  // namespace qv
