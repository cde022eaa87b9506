// watch_text: prints every text a control of another process shows, as it changes, so a test can
// check the order of short-lived captions that a one-shot read would miss.
//   watch_text WINDOW CONTROL UNTIL TIMEOUT_MS
// Prints "ready" once the control is found, then one UTF-8 line per distinct text: the milliseconds
// since start, a tab, and the text with line breaks written as "\n". Exits 0 when a text contains
// UNTIL ("-" for never), 1 on time-out, 3 when the control never appears.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "skin/probe.h"

namespace {
std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}
// One WM_GETTEXT into a large buffer: a length asked first could belong to the previous text.
std::wstring ReadText(HWND h) {
  wchar_t buf[4096];
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 3000, &got))
    return {};
  return std::wstring(buf, got < 4096 ? got : 4095);
}
void Line(const std::string& s) {
  std::string out = s + "\n";
  DWORD done = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &done, nullptr);
}
}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 5) return 2;
  std::wstring window = argv[1], control = argv[2], until = argv[3];
  DWORD timeout = static_cast<DWORD>(_wtoi(argv[4]));
  DWORD start = GetTickCount();
  HWND h = nullptr;
  while (!h && GetTickCount() - start < timeout) {
    for (HWND top : skin::probe::FindTopLevel(window, L"", false)) {
      if ((h = skin::probe::FindByName(top, control))) break;
    }
    if (!h) Sleep(20);
  }
  if (!h) return 3;
  Line("ready");
  std::wstring last;
  bool first = true;
  while (GetTickCount() - start < timeout) {
    std::wstring text = ReadText(h);
    if (first || text != last) {
      std::string shown;
      for (char c : Utf8(text)) {
        if (c == '\n') shown += "\\n";
        else if (c != '\r') shown += c;
      }
      Line(std::to_string(GetTickCount() - start) + "\t" + shown);
      last = text;
      first = false;
      if (until != L"-" && text.find(until) != std::wstring::npos) return 0;
    }
    Sleep(5);
  }
  return 1;
}
