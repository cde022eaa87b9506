#include "engine/pumping_wait.h"

#include <windows.h>

namespace qv {

bool PumpingWait(int amount, int unit) {
  static const long long kFactor[] = {1, 1000, 60000, 3600000};
  long long factor = (unit >= 0 && unit <= 3) ? kFactor[unit] : 1;
  long long ms = static_cast<long long>(amount) * factor;
  if (ms < 0) ms = 0;
  HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  if (!timer) {
    Sleep(static_cast<DWORD>(ms));
    return true;
  }
  LARGE_INTEGER due;
  due.QuadPart = -ms * 10000;
  SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
  bool quit = false;
  WPARAM quitCode = 0;
  while (MsgWaitForMultipleObjects(1, &timer, FALSE, INFINITE, 0xFF) != WAIT_OBJECT_0) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Keep it for the thread's own message loop once the wait is over.
        quit = true;
        quitCode = msg.wParam;
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  CloseHandle(timer);
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
  return true;
}

}  // namespace qv
