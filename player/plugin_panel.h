// The plug-in panel's content: tiles of the plug-ins in the plugin folder.
#pragma once
#include <windows.h>

#include <string>

#include "plugin_host.h"

namespace qv {
// Fills the freshly created, empty panel window (190 x 180, a child of the main window) with the
// tiles of pluginFolder (GBK, trailing backslash); plug-ins hand their media to play.
// Runs on the GUI thread each time the tools button shows the panel.
void BuildPluginPanel(HWND panel, const std::string& pluginFolder, HostPlaySink play);
}  // namespace qv
