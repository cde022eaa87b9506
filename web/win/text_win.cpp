// Windows half of the text toolkit: code page conversion, message pumping, the shell.
#include <windows.h>
#include <shellapi.h>

#include "web/text.h"
#include "web/win/winkit.h"
#include "web/winhelpers.h"

namespace qv {
namespace {

constexpr UINT kGbk = 936;  // named explicitly: the texts are GBK whatever the system's code page

std::wstring Wide(const Text& text, UINT from = kGbk) {
  int length = MultiByteToWideChar(from, 0, text.c_str(), -1, nullptr, 0);
  if (length <= 1) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  if (!MultiByteToWideChar(from, 0, text.c_str(), -1, &wide[0], length)) return std::wstring();
  wide.resize(static_cast<size_t>(length) - 1);
  return wide;
}

// The text up to its first zero byte, through UTF-16, from one code page to another.
Text Recode(const Text& text, UINT from, UINT to) {
  const std::wstring wide = Wide(text, from);
  if (wide.empty()) return Text();
  int length = WideCharToMultiByte(to, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return Text();
  Text out(static_cast<size_t>(length), '\0');
  if (!WideCharToMultiByte(to, 0, wide.c_str(), -1, &out[0], length, nullptr, nullptr)) return Text();
  out.resize(static_cast<size_t>(length) - 1);  // the terminating zero
  return out;
}

}  // namespace

Text AnsiToUtf8(const Text& gbk) { return Recode(gbk, kGbk, CP_UTF8); }

Text Utf8ToAnsi(const Text& utf8) { return Recode(utf8, CP_UTF8, kGbk); }

void PumpPendingMessages() {
  if (!GetInputState()) return;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Leave the quit request for the message loop that owns it.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void PumpUntilSignalled(HANDLE handle) {
  bool quit = false;
  WPARAM quitCode = 0;
  while (MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        quitCode = msg.wParam;
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
}

namespace {
// No exception leaves a thread entry: it would end the process. What the work had not
// finished stays as the caller left it (an empty reply reads as a failed request).
DWORD WINAPI RunWork(void* work) {
  try {
    (*static_cast<const std::function<void()>*>(work))();
  } catch (...) {
  }
  return 0;
}
}  // namespace

void RunWhilePumping(const std::function<void()>& work) {
  ScopedHandle thread(CreateThread(nullptr, 0, RunWork, const_cast<std::function<void()>*>(&work), 0, nullptr));
  if (!thread) {
    RunWork(const_cast<std::function<void()>*>(&work));  // no thread to be had: the work still gets done
    return;
  }
  PumpUntilSignalled(thread.get());
}

bool ShellOpen(const Text& target, const Text& parameters, int showMode) {
  int show = showMode == 1 ? SW_HIDE : showMode == 2 ? SW_SHOWMINNOACTIVE : SW_SHOWNORMAL;
  // The wide call with the GBK text converted: Chinese paths open on any system locale.
  const std::wstring wideTarget = Wide(target), wideParameters = Wide(parameters);
  HINSTANCE r = ShellExecuteW(nullptr, L"open", wideTarget.c_str(),
                              wideParameters.empty() ? nullptr : wideParameters.c_str(), nullptr, show);
  return reinterpret_cast<INT_PTR>(r) != ERROR_FILE_NOT_FOUND;
}

}  // namespace qv
