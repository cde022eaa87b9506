// Windows-only helpers of the text toolkit.
#pragma once
#include <windows.h>

#include <functional>

#include "web/text.h"

namespace qv {
// Dispatches waiting window messages when the calling thread has pending input.
void PumpPendingMessages();
// Waits until handle is signalled while dispatching this thread's window messages; a WM_QUIT
// seen meanwhile is posted again for the thread's own message loop once the wait is over.
void PumpUntilSignalled(HANDLE handle);
// Runs work on a thread of its own and keeps this thread's windows served until it has ended
// (so a slow network request freezes no window). Re-entry through the dispatched messages is
// the caller's to guard. An exception thrown by the work ends the work, not the process.
void RunWhilePumping(const std::function<void()>& work);
// The shell's "open" (wide, from the GBK text); showMode 1 hidden, 2 minimised without
// activation, else normal.
// False only when the shell reports "file not found".
bool ShellOpen(const Text& target, const Text& parameters = Text(), int showMode = 0);
}  // namespace qv
