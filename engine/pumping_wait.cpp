/*
 * Turns an amount and a unit into milliseconds, arms a one-shot timer and pumps messages until it
 * fires.
 */
#include "engine/pumping_wait.h"

#include <windows.h>

#include "web/win/winkit.h"
#include "web/winhelpers.h"

namespace qv {

bool PumpingWait(int amount, int unit) {
  static const long long kFactor[] = {1, 1000, 60000, 3600000};
  long long factor = (unit >= 0 && unit <= 3) ? kFactor[unit] : 1;
  long long ms = static_cast<long long>(amount) * factor;
  if (ms < 0) ms = 0;
  ScopedHandle timer(CreateWaitableTimerW(nullptr, FALSE, nullptr));
  if (!timer) {
    Sleep(static_cast<DWORD>(ms));
    return true;
  }
  LARGE_INTEGER due;
  // Negative means relative, in 100 ns steps: 2 seconds is 2000 ms, so -20000000.
  due.QuadPart = -ms * 10000;
  SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE);
  PumpUntilSignalled(timer.get());
  return true;
}

}  // namespace qv
