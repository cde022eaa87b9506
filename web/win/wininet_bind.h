// WinInet functions bound by name on their first call. A missing wininet.dll or function
// stops the program with a message that names both.
#pragma once
#include <windows.h>

namespace qv {
namespace inet {

using BindFailure = void (*)(const char* library, const char* function);
// Tests replace what happens on failure; null restores the message box and exit.
void SetBindFailure(BindFailure handler);
// The address of a wininet.dll export (null only when the failure handler returns).
FARPROC Bind(const char* name);

template <typename F>
F BindAs(const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(Bind(name)));
}

}  // namespace inet
}  // namespace qv

// QV_INET(InternetOpenA)(...): each call site keeps its own bound pointer.
#define QV_INET(fn) ([] {                                                    \
  static const auto bound = ::qv::inet::BindAs<decltype(&::fn)>(#fn);        \
  return bound;                                                              \
}())
