// The player's update check of the main menu (item "检测更新").
#pragma once

namespace qv {
// Runs on the GUI thread from the main menu.
void CheckPlayerUpdate();
}  // namespace qv
