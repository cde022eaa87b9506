// The subtitle search window, opened by the main window's 字幕按钮.
#pragma once

namespace qv {
// GUI thread.
void ShowSubtitleSearch();
}  // namespace qv
