// Reading skin controls from any process: the query protocol (see skin/README.md).
// Works on windows of this or another process; only Win32 calls, no skin state needed.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace skin::probe {

// Window property holding the control's name as a global atom.
constexpr const wchar_t* kNameProp = L"QVSkinName";
// Registered message: wParam = query code (| row << 8 where a row is asked), lParam = reply
// window (for text answers, sent back as WM_COPYDATA with dwData = code, UTF-16 without NUL).
constexpr const wchar_t* kQueryMessage = L"QVSkin.Query";

enum Query : int {
  kKind = 1,        // -> skin::Kind value
  kSliderPos = 2,
  kSliderMax = 3,
  kSliderPos2 = 4,
  kSliderMax2 = 5,
  kSliderIdle = 6,
  kRowCount = 7,
  kCurrentRow = 8,  // 1-based, 0 none
  kRows = 9,        // text: rows separated by '\n', cells by '\t'
  kText = 10,       // text: caption / label / button / edit text
  kRowRect = 11,    // row (1-based) in bits 8..: -> MAKELONG(top, bottom) in client coordinates
  kPictureName = 12,  // text: name of the picture shown
  kTag = 13,        // text
  kColumns = 14,    // text: "heading:width" joined by '\t'
  kButtonRect = 15,   // frame button n in bits 8..: -> MAKELONG(left, top) .. centre point
  kSliderMarks = 16,  // text: a slider's marks, positions joined by spaces
};

// The control name of hwnd (UTF-16), empty when it has none.
std::wstring NameOf(HWND hwnd);
// Depth-first search of root's descendants (root included) for a control named `name`.
HWND FindByName(HWND root, const std::wstring& name);
std::vector<HWND> FindAllByName(HWND root, const std::wstring& name);
// All top-level windows (any process) whose name property, title or class matches; visible only
// when visibleOnly.
std::vector<HWND> FindTopLevel(const std::wstring& nameOrTitle, const std::wstring& cls,
                               bool visibleOnly);
// An integer query; false when the window does not answer (timeout or not a skin control).
bool QueryInt(HWND hwnd, int code, long long* out, int timeoutMs = 3000);
// A text query; false when no answer.
bool QueryText(HWND hwnd, int code, std::wstring* out, int timeoutMs = 3000);
// WM_GETTEXT of any window (works across processes).
std::wstring WindowText(HWND hwnd);

}  // namespace skin::probe
