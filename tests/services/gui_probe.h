// For the hostile-service tests: a driver-side probe of a window's thread (how long its longest
// silence was while a test ran) and the process's working set. Windows only.
#pragma once
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace qvtest {

// Sends WM_NULL to the window every 20 ms from a thread of its own and keeps the longest time
// one took to be answered (a reply that never came counts up to the moment of Stop).
class GuiProbe {
 public:
  explicit GuiProbe(HWND window) : window_(window), thread_([this] { Run(); }) {}
  ~GuiProbe() { Stop(); }
  unsigned long long Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return longest_;
  }

 private:
  void Run() {
    while (!stop_) {
      const ULONGLONG start = GetTickCount64();
      DWORD_PTR result = 0;
      while (!stop_ && !SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_NORMAL, 100, &result)) {
        if (!IsWindow(window_)) return;
      }
      longest_ = std::max<unsigned long long>(longest_, GetTickCount64() - start);
      Sleep(20);
    }
  }
  HWND window_;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned long long> longest_{0};
  std::thread thread_;
};

// "working set 12345 KiB (peak 23456 KiB)"
inline std::string WorkingSetText() {
  PROCESS_MEMORY_COUNTERS m{};
  m.cb = sizeof m;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &m, sizeof m)) return "working set unknown";
  char text[96];
  std::snprintf(text, sizeof text, "working set %zu KiB (peak %zu KiB)", static_cast<size_t>(m.WorkingSetSize / 1024),
                static_cast<size_t>(m.PeakWorkingSetSize / 1024));
  return text;
}

}  // namespace qvtest
