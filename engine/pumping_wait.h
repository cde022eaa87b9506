// Timed wait that keeps the thread's windows responsive.
#pragma once

namespace qv {
// Waits amount x unit (0 or absent: ms, 1: s, 2: min, 3: h) on a waitable timer while
// dispatching this thread's window messages. Always true.
bool PumpingWait(int amount, int unit = 0);
}  // namespace qv
