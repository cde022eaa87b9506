/*
 * Picks the monitor a window rectangle belongs to: the one it overlaps most, otherwise the
 * nearest, and none only when the list is empty.
 */
#include "player/monitor_choice.h"

#include <algorithm>

namespace qv {

namespace {
long long Overlap(const ScreenRect& a, const ScreenRect& b) {
  long w = std::min(a.right, b.right) - std::max(a.left, b.left);
  long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  // Both sides must be positive, as two negative gaps would multiply into a false overlap.
  return w > 0 && h > 0 ? static_cast<long long>(w) * h : 0;
}

// Squared distance between two rectangles (0 when they touch or overlap).
long long Distance2(const ScreenRect& a, const ScreenRect& b) {
  long dx = std::max({0L, b.left - a.right, a.left - b.right});
  long dy = std::max({0L, b.top - a.bottom, a.top - b.bottom});
  return static_cast<long long>(dx) * dx + static_cast<long long>(dy) * dy;
}
}  // namespace

std::optional<ScreenRect> MonitorForWindow(const ScreenRect& window, const std::vector<ScreenRect>& monitors) {
  if (monitors.empty()) return std::nullopt;
  const ScreenRect* best = nullptr;
  long long bestOverlap = 0;
  for (const ScreenRect& m : monitors) {
    long long o = Overlap(window, m);
    // Strictly greater, so on equal overlap the earlier monitor in the list wins.
    if (o > bestOverlap) best = &m, bestOverlap = o;
  }
  if (best) return *best;
  // No overlap: a window 30 right of and 40 below a monitor scores 900 + 1600 = 2500.
  best = &monitors.front();
  for (const ScreenRect& m : monitors) {
    if (Distance2(window, m) < Distance2(window, *best)) best = &m;
  }
  return *best;
}

}  // namespace qv
