// QVplayer entry: the main window object, exit clean-up, the engine wrapper, the message loop.
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <vector>

#include "engine/payload.h"
#include "player/main_window.h"
#include "player/settings.h"

namespace {
qv::MainWindow* g_player = nullptr;  // lives until the process ends

void RunExitCleanup() {
  if (g_player) g_player->ExitCleanup();
}

// The arguments: files or an address to open (Explorer's "open with" quotes each whole).
std::vector<std::wstring> Arguments() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::wstring> args;
  for (int i = 1; argv && i < argc; ++i) args.push_back(argv[i]);
  if (argv) LocalFree(argv);
  return args;
}
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  skin::Init();
  qv::MainWindowOptions options;
  options.programFolder = qv::ProgramFolderW();
  std::vector<std::wstring> args = Arguments();
  if (!args.empty()) {
    options.argument = args[0];
    options.moreArguments.assign(args.begin() + 1, args.end());
  }
  g_player = new qv::MainWindow(std::move(options));
  std::atexit(&RunExitCleanup);
  // A program folder that no GBK text can name has no place to write to.
  std::string dir = qv::ProgramDirectory();
  if (!dir.empty()) qv::WriteEngineWrapperIfMissing(dir);
  if (!g_player->Load()) std::exit(0);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (g_player->TranslateInput(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  std::exit(0);
}
