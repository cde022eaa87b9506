// The main menu of the skinned frame's menu button, its links and the about box.
#pragma once
#include <windows.h>

#include <string>

#include "skin/skin.h"

namespace qv {

// Fills the menu with its items; a chosen item goes to MainMenuClicked with owner and version.
void BuildMainMenu(skin::PopupMenu& menu, HWND owner, const std::string& version);
// The menu at (left + 900, top + 35) of owner.
void PopMainMenu(skin::PopupMenu& menu, HWND owner);
void MainMenuClicked(int index, HWND owner, const std::string& version);
void ShowAboutBox(HWND owner);

}  // namespace qv
