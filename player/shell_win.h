// The Windows side of the shell controls: the taskbar button through ITaskbarList3 (or, when
// QV_TEST_TASKBAR_LOG names a file, a double that writes each call there as a line), the jump
// list's recent files, and what the player does to the computer after playback.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "player/repeat.h"
#include "player/shell_controls.h"

namespace qv {

// For the main window; nullptr when the system has no taskbar list (then nothing is shown).
std::unique_ptr<TaskbarSurface> MakeTaskbarSurface(HWND window);
// Sent to the window whenever Explorer has made its taskbar button (again).
UINT TaskbarButtonCreatedMessage();
// The thumbnail button a WM_COMMAND names, or -1 (HIWORD THBN_CLICKED, LOWORD the id).
int ThumbButtonClicked(WPARAM wp);

// The file opened goes to the recent files of the player's jump list.
void AddToJumpList(const std::wstring& path);

// Puts the computer to sleep or shuts it down; false when Windows refuses. With
// QV_TEST_POWER_LOG naming a file, the action is written there instead.
bool RunPowerAction(AfterPlayback action);

}  // namespace qv
