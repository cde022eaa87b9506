// The subtitle search window, opened by the main window's 字幕按钮.
#pragma once
#include <windows.h>

#include "engine/PlayerEngine.h"

namespace qv {
// GUI thread; modal over owner. A chosen file goes to the engine.
void ShowSubtitleSearch(HWND owner, PlayerEngine& engine);
}  // namespace qv
