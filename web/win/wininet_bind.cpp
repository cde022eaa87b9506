#include "web/win/wininet_bind.h"

#include <atomic>

#include "web/win/winkit.h"

namespace qv {
namespace inet {
namespace {
std::atomic<BindFailure> g_failure{nullptr};
}  // namespace

void SetBindFailure(BindFailure handler) { g_failure = handler; }

FARPROC Bind(const char* name) {
  static HMODULE library = LoadLibraryW(L"wininet.dll");
  return BindFunction(library, "wininet.dll", name, g_failure.load());
}

}  // namespace inet
}  // namespace qv
