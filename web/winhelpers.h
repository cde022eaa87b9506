// Windows-only helpers of the text toolkit.
#pragma once
#include "web/text.h"

namespace qv {
// Dispatches waiting window messages when the calling thread has pending input.
void PumpPendingMessages();
// ShellExecuteA "open"; showMode 1 hidden, 2 minimised without activation, else normal.
// False only when the shell reports "file not found".
bool ShellOpen(const Text& target, const Text& parameters = Text(), int showMode = 0);
}  // namespace qv
