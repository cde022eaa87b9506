// The player's update check of the main menu (item "检测更新").
#pragma once
#include <windows.h>

#include <functional>
#include <string>

namespace qv {

// Runs on the GUI thread from the main menu; boxes are modal over owner.
void CheckPlayerUpdate(HWND owner, const std::string& currentVersion);

// What the check reaches outside itself; the menu's check fills it from the settings and the
// main window, tests supply their own.
struct UpdateCheckContext {
  std::string pageAddress;     // UpdatePageAddress
  std::string groupAddress;    // GroupLinkAddress, opened when the check fails
  std::string currentVersion;  // AppVersion
  HWND owner = nullptr;
  // Shows a message box (title, text, time-out in ms); default: the skinned box.
  std::function<void(const std::string& title, const std::string& text, int timeoutMs)> showBox;
  // Opens an address with the system; default ShellOpen.
  std::function<void(const std::string& address)> open;
};
void RunUpdateCheck(const UpdateCheckContext& context);

}  // namespace qv
