// The plug-in panel's content: tiles of the plug-ins in the plugin folder.
#pragma once
#include <windows.h>

namespace qv {
// Fills the freshly created, empty panel window (190 x 180, a child of the main window).
// Runs on the GUI thread each time the tools button shows the panel.
void BuildPluginPanel(HWND panel);
}  // namespace qv
