#include "player/plugin_panel.h"

namespace qv {
// The tiles land with the plug-in host; until then the panel stays empty.
void BuildPluginPanel(HWND) {}
}  // namespace qv
