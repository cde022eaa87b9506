#include "web/win/wininet_bind.h"

#include <atomic>
#include <string>

namespace qv {
namespace inet {
namespace {

std::atomic<BindFailure> g_failure{nullptr};

std::wstring FromGbk(const std::string& s) {
  int n = MultiByteToWideChar(936, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(936, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

void StopProgram(const char* library, const char* function) {
  const std::string message = std::string("无法加载 ") + library + " 中的函数 " + function + "，程序将退出。";
  MessageBoxW(nullptr, FromGbk(message).c_str(), L"QVplayer", MB_OK | MB_ICONERROR | MB_TASKMODAL);
  ExitProcess(1);
}

}  // namespace

void SetBindFailure(BindFailure handler) { g_failure = handler; }

FARPROC Bind(const char* name) {
  static HMODULE library = LoadLibraryA("wininet.dll");
  if (library) {
    if (FARPROC f = GetProcAddress(library, name)) return f;
  }
  BindFailure handler = g_failure.load();
  (handler ? handler : StopProgram)("wininet.dll", name);
  return nullptr;
}

}  // namespace inet
}  // namespace qv
