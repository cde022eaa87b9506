// Windows helpers: message pumping and the shell. Runs under wine with a display.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "web/winhelpers.h"

namespace qv {
namespace {

int g_dispatched = 0;

LRESULT CALLBACK CountingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_APP) ++g_dispatched;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND MakeWindow() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = CountingProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QvPumpTest";
  RegisterClassW(&wc);
  return CreateWindowExW(0, L"QvPumpTest", L"pump", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100, nullptr,
                         nullptr, wc.hInstance, nullptr);
}

TEST(PumpPendingMessages, LeavesTheQueueAloneWithoutInput) {
  HWND w = MakeWindow();
  ASSERT_NE(w, nullptr);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  g_dispatched = 0;
  PostMessageW(w, WM_APP, 0, 0);
  ASSERT_FALSE(GetInputState());
  PumpPendingMessages();
  EXPECT_EQ(g_dispatched, 0);
  // The message is still there for the real loop.
  EXPECT_TRUE(PeekMessageW(&m, w, WM_APP, WM_APP, PM_REMOVE));
  DestroyWindow(w);
}

TEST(PumpPendingMessages, DispatchesWhileInputWaits) {
  HWND w = MakeWindow();
  ASSERT_NE(w, nullptr);
  SetForegroundWindow(w);
  SetFocus(w);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  g_dispatched = 0;
  PostMessageW(w, WM_APP, 0, 0);
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = VK_SHIFT;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof(INPUT));
  // The injected keys reach the queue through the display server: wait for them, bounded.
  for (int i = 0; i < 200 && !GetInputState(); ++i) Sleep(10);
  if (!GetInputState()) GTEST_SKIP() << "no keyboard input reached the queue on this display";
  PumpPendingMessages();
  EXPECT_EQ(g_dispatched, 1);
  DestroyWindow(w);
}

TEST(ShellOpen, MissingFileIsReported) {
  EXPECT_FALSE(ShellOpen("C:\\qv-no-such-folder\\no-such-file.txt"));
}

}  // namespace
}  // namespace qv

// The work runs on another thread; what it throws ends the work there, never the process.
TEST(RunWhilePumping, RunsTheWorkElsewhereAndSurvivesItsException) {
  DWORD workThread = 0;
  bool after = false;
  qv::RunWhilePumping([&] {
    workThread = GetCurrentThreadId();
    throw std::runtime_error("broken reply");
  });
  after = true;
  EXPECT_NE(workThread, 0u);
  EXPECT_NE(workThread, GetCurrentThreadId());
  EXPECT_TRUE(after);
  int n = 0;
  qv::RunWhilePumping([&] { n = 7; });
  EXPECT_EQ(n, 7);
}
