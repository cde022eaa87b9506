// Full screen covers the monitor that shows the window (two-monitor layouts).
#include "player/monitor_choice.h"

#include <gtest/gtest.h>

namespace {
using qv::ScreenRect;

// The monitor with the largest shared area wins. The window 1500..2500 has 420 columns on the
// primary and 580 on the right one, so the right one is chosen. A window that touches none goes to
// the nearest.
TEST(MonitorForWindow, Table) {
  const ScreenRect primary{0, 0, 1920, 1080};
  const ScreenRect right{1920, 0, 3200, 1024};   // smaller, to the right
  const ScreenRect left{-1280, 200, 0, 1224};    // to the left, lower, negative coordinates
  // The order matters for ties: 1420..2420 shares 500 columns with each of two monitors, and the
  // primary wins by being listed first.
  const std::vector<ScreenRect> three = {primary, right, left};
  struct Case {
    const char* what;
    ScreenRect window;
    ScreenRect expected;
  } cases[] = {
      {"inside the primary", {50, 50, 1050, 650}, primary},
      {"inside the right one", {2000, 100, 3000, 700}, right},
      {"inside the left one", {-1200, 300, -200, 900}, left},
      {"across, mostly right", {1500, 100, 2500, 700}, right},
      {"across, mostly primary", {1400, 100, 2000, 700}, primary},
      {"across, mostly left", {-900, 300, 100, 900}, left},
      {"equal halves: the first listed", {1420, 100, 2420, 700}, primary},
      {"off every screen, right of the right one", {3500, 100, 4000, 500}, right},
      {"off every screen, far left", {-5000, 300, -4000, 700}, left},
      {"above the primary", {100, -900, 600, -100}, primary},
  };
  for (const Case& c : cases) EXPECT_EQ(qv::MonitorForWindow(c.window, three), c.expected) << c.what;
  // Without monitors there is no rectangle to return, so the result is empty.
  EXPECT_EQ(qv::MonitorForWindow({0, 0, 10, 10}, {}), std::nullopt);
}

}  // namespace
