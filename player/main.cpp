// QVplayer entry: process-wide state, exit clean-up, the engine wrapper, MainWindow, message loop.
#include <windows.h>

#include <cstdlib>

#include "engine/payload.h"
#include "player/player.h"
#include "player/settings.h"

namespace {
void RunExitCleanup() { qv::ExitCleanup(); }
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  qv::CreateProcessState();
  std::atexit(&RunExitCleanup);
  qv::WriteEngineWrapperIfMissing(qv::ProgramDirectory());
  if (!qv::LoadMainWindow()) qv::EndProgram(0);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  qv::EndProgram(0);
}
