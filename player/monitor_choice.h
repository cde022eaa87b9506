// Which monitor full screen covers. Portable: no <windows.h>.
#pragma once
#include <optional>
#include <vector>

namespace qv {

struct ScreenRect {
  long left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const ScreenRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

// The monitor that shows the largest part of the window (the first of equals); a window on no
// monitor gets the nearest one. Nothing when there are no monitors.
std::optional<ScreenRect> MonitorForWindow(const ScreenRect& window, const std::vector<ScreenRect>& monitors);

}  // namespace qv
