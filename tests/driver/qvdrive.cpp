// qvdrive: drives the skinned windows of another process from outside (end-to-end tests).
// Usage: see tests/driver/README.md. Arguments are UTF-8 (wine hands them over as UTF-16);
// output is UTF-8 on stdout. Exit codes: 0 done / condition met, 1 condition not met or
// timeout, 2 usage, 3 window or control not found.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include <shlobj.h>

#include "skin/probe.h"

namespace {

using skin::probe::FindByName;
using skin::probe::NameOf;
using skin::probe::QueryInt;
using skin::probe::QueryText;
using skin::probe::WindowText;

// The first call measures, the second fills. The length is passed explicitly, so no terminating
// NUL is counted or copied. Empty text returns early because the conversion call treats a length
// of 0 as an error.
std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

// The reverse of Utf8, with the same measure-then-fill calls and the same early return for empty
// input.
std::wstring FromUtf8(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

// Writes the bytes straight to the handle, past the C runtime, so "\n" is not expanded to CR LF
// and the UTF-8 stays as it is.
void Out(const std::string& s) {
  DWORD done = 0;
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &done, nullptr);
}
void OutLine(const std::wstring& w) { Out(Utf8(w) + "\n"); }
void Err(const std::string& s) {
  DWORD done = 0;
  std::string line = "qvdrive: " + s + "\n";
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
}

struct Options {
  std::wstring in;       // --in: top-level window (name property or title) to search in
  std::wstring cls;      // --class
  int timeoutMs = 5000;  // --timeout
  // The has flags below tell an absent condition from one with an empty value: --equals "" waits
  // for empty text, while no --equals accepts anything.
  std::wstring equals, contains, notEquals;  // wait conditions
  bool hasEquals = false, hasContains = false, hasNotEquals = false;
  bool gone = false;     // wait-window --gone
  std::wstring tag;      // --tag: among controls of the same name, the one with this tag
  bool hasTag = false;
};

std::vector<HWND> TopLevels(const Options& o) {
  return skin::probe::FindTopLevel(o.in, o.cls, false);
}

// The control `name`: searched in the --in window, else in every top-level window (visible first).
HWND FindControl(const Options& o, const std::wstring& name) {
  std::vector<HWND> tops = skin::probe::FindTopLevel(o.in, o.cls, false);
  // A visible match returns at once. The first hidden one is only remembered, and is the answer
  // when no window has a visible control of that name.
  HWND hidden = nullptr;
  for (HWND t : tops) {
    for (HWND h : skin::probe::FindAllByName(t, name)) {
      std::wstring tag;
      // With --tag, a control that does not answer the tag query is passed over just like one with
      // another tag.
      if (o.hasTag && (!QueryText(h, skin::probe::kTag, &tag) || tag != o.tag)) continue;
      if (IsWindowVisible(h)) return h;
      if (!hidden) hidden = h;
    }
  }
  return hidden;
}

// Finds it, waiting up to the timeout for it to appear.
HWND NeedControl(const Options& o, const std::wstring& name) {
  // The search runs before the clock is checked, so a timeout of 0 still makes one attempt. On
  // failure the process ends with code 3, so callers use the result without testing it for null.
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (HWND h = FindControl(o, name)) return h;
    if (GetTickCount64() - start >= static_cast<DWORD>(o.timeoutMs)) break;
    Sleep(100);
  }
  Err("control not found: " + Utf8(name));
  std::exit(3);
}

// Works like NeedControl, but for a top-level window by title and --class; it too ends the process
// with code 3 instead of returning null.
HWND NeedWindow(const Options& o, const std::wstring& title) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    std::vector<HWND> w = skin::probe::FindTopLevel(title, o.cls, true);
    if (!w.empty()) return w.front();
    if (GetTickCount64() - start >= static_cast<DWORD>(o.timeoutMs)) break;
    Sleep(100);
  }
  Err("window not found: " + Utf8(title));
  std::exit(3);
}

// The deepest visible child of h under the client point pt (pt is updated to that child).
HWND DeepestAt(HWND h, POINT* pt) {
  for (;;) {
    // This call looks only at direct children, so the loop goes down one level per pass. It
    // returns h itself where no child covers the point, and null where the point lies outside h;
    // both end the search.
    HWND c = ChildWindowFromPointEx(h, *pt, CWP_SKIPINVISIBLE | CWP_SKIPDISABLED);
    if (!c || c == h) return h;
    // Moves the point into the child's client coordinates. Mouse messages carry coordinates
    // relative to the window that receives them, so the point has to follow the descent.
    MapWindowPoints(h, c, pt, 1);
    h = c;
  }
}

// A mouse message handled synchronously; a handler that opens a modal window keeps running.
void SendMouse(HWND h, UINT msg, WPARAM keys, POINT pt, UINT timeoutMs = 3000) {
  DWORD_PTR r = 0;
  // The result is ignored on purpose of the timeout: when it runs out, the call returns here while
  // the handler goes on in the other process.
  SendMessageTimeoutW(h, msg, keys, MAKELPARAM(pt.x, pt.y), SMTO_NORMAL, timeoutMs, &r);
}

// Finds the real target first, then sends the messages in the order the system would: move, down,
// up, and for a double click a double-click message and a second up. There is no second plain
// down, because Windows delivers WM_LBUTTONDBLCLK in its place.
void Click(HWND control, POINT pt, bool dbl) {
  HWND h = DeepestAt(control, &pt);
  SendMouse(h, WM_MOUSEMOVE, 0, pt);
  SendMouse(h, WM_LBUTTONDOWN, MK_LBUTTON, pt);
  // The release is where a click usually takes effect and may open a modal window, so a single
  // click gives up waiting after 1.5 s. In a double click more messages must follow, so this
  // release gets the longer 3 s.
  SendMouse(h, WM_LBUTTONUP, 0, pt, dbl ? 3000 : 1500);
  if (dbl) {
    SendMouse(h, WM_LBUTTONDBLCLK, MK_LBUTTON, pt);
    SendMouse(h, WM_LBUTTONUP, 0, pt, 1500);
  }
}

POINT Center(HWND h) {
  RECT r;
  GetClientRect(h, &r);
  // A client rectangle starts at 0,0, so half of right and bottom is the middle.
  return POINT{r.right / 2, r.bottom / 2};
}

bool RowPoint(HWND list, int row, POINT* pt) {
  long long v = 0;
  // The row number travels in the bits above the low eight, which hold the query code: row 2 adds
  // 0x200. A value of 0 counts as no such row, just like a failed query.
  if (!QueryInt(list, skin::probe::kRowRect | (row << 8), &v) || v == 0) return false;
  // The answer packs top in the low word and bottom in the high word. 0x00280014 gives top 20 and
  // bottom 40, so the click lands at y 30. The casts to short keep a negative top, as for a row
  // partly scrolled out above.
  int top = static_cast<short>(LOWORD(v)), bottom = static_cast<short>(HIWORD(v));
  RECT r;
  GetClientRect(list, &r);
  *pt = POINT{std::min<LONG>(60, r.right / 2), (top + bottom) / 2};
  return true;
}

// Asks the control's own text query first and falls back to the window text when that is not
// answered.
std::wstring Text(HWND h) {
  std::wstring t;
  if (QueryText(h, skin::probe::kText, &t)) return t;
  return WindowText(h);
}

std::wstring SliderText(HWND h) {
  long long v[5] = {};
  // The order of the codes is the order of the printed numbers: position, maximum, second
  // position, second maximum, idle. Scripts that compare the whole text depend on it.
  int codes[5] = {skin::probe::kSliderPos, skin::probe::kSliderMax, skin::probe::kSliderPos2,
                  skin::probe::kSliderMax2, skin::probe::kSliderIdle};
  for (int i = 0; i < 5; i++) QueryInt(h, codes[i], &v[i]);
  wchar_t buf[128];
  swprintf(buf, 128, L"%lld %lld %lld %lld %lld", v[0], v[1], v[2], v[3], v[4]);
  return buf;
}

const std::map<std::wstring, int> kKinds = {{L"window", 1}, {L"frame", 2}, {L"button", 3}, {L"picture", 4},
                                            {L"label", 5},  {L"edit", 6},  {L"list", 7},   {L"slider", 8},
                                            {L"menu", 9},   {L"messagebox", 10}};

std::wstring KindName(long long k) {
  // The map is keyed by name, so finding a name by number means a walk through it. A number that
  // is not listed prints as "-".
  for (auto& e : kKinds) {
    if (e.second == k) return e.first;
  }
  return L"-";
}

// Enumeration callbacks must be stdcall on x86, which a lambda cannot be.
struct ClassSearch {
  const wchar_t* cls;
  HWND found;
};

static BOOL CALLBACK FindChildOfClass(HWND c, LPARAM p) {
  auto* search = reinterpret_cast<ClassSearch*>(p);
  wchar_t cls[128] = {};
  GetClassNameW(c, cls, 128);
  // Window class names are case-insensitive in Windows, so the comparison is too. TRUE carries the
  // enumeration on; FALSE below stops it at the first match.
  if (lstrcmpiW(cls, search->cls) != 0) return TRUE;
  search->found = c;
  return FALSE;
}

// The first window of class cls among the descendants of parent.
HWND ChildOfClass(HWND parent, const wchar_t* cls) {
  ClassSearch search{cls, nullptr};
  // The enumeration covers nested descendants, not just direct children, and finishes before it
  // returns, so the callback may safely write to this local struct.
  EnumChildWindows(parent, FindChildOfClass, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

BOOL CALLBACK ListChild(HWND h, LPARAM) {
  std::wstring n = NameOf(h);
  // Windows without a name are left out of the list; TRUE keeps the enumeration going past them.
  if (n.empty()) return TRUE;
  long long k = 0;
  QueryInt(h, skin::probe::kKind, &k);
  RECT r;
  GetWindowRect(h, &r);
  HWND parent = GetParent(h);
  // Treats the rectangle as two points and maps both from screen to parent coordinates. A window
  // without a parent keeps its screen position.
  if (parent) MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  wchar_t geo[96];
  swprintf(geo, 96, L"%ld,%ld %ldx%ld", r.left, r.top, r.right - r.left, r.bottom - r.top);
  std::wstring t = Text(h);
  for (auto& c : t) {
    // Line breaks become spaces, so each listed window stays on one output line. Tabs separate its
    // fields: name, kind, visibility, geometry, text.
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  OutLine(n + L"\t" + KindName(k) + L"\t" + (IsWindowVisible(h) ? L"visible" : L"hidden") + L"\t" + geo + L"\t" + t);
  return TRUE;
}

// Key names for `key`: a letter/digit, or one of these.
int VirtualKey(const std::wstring& k) {
  // Names are matched in lower case only. The result 0 means unknown, which callers turn into an
  // error.
  static const std::map<std::wstring, int> names = {
      {L"space", VK_SPACE}, {L"esc", VK_ESCAPE}, {L"escape", VK_ESCAPE}, {L"enter", VK_RETURN},
      {L"tab", VK_TAB},     {L"left", VK_LEFT},  {L"right", VK_RIGHT},   {L"up", VK_UP},
      {L"down", VK_DOWN},   {L"f11", VK_F11},    {L"backspace", VK_BACK}, {L"pgdn", VK_NEXT},
      {L"pgup", VK_PRIOR},  {L"home", VK_HOME},  {L"end", VK_END},       {L"delete", VK_DELETE},
      {L"]", VK_OEM_6},     {L"[", VK_OEM_4},    {L".", VK_OEM_PERIOD},  {L",", VK_OEM_COMMA}};
  auto it = names.find(k);
  if (it != names.end()) return it->second;
  // The virtual-key codes of letters and digits equal their upper-case ASCII codes, so "x" becomes
  // 0x58.
  if (k.size() == 1 && iswalnum(k[0])) return towupper(k[0]);
  return 0;
}

// Puts the key into the system's input stream, so it reaches whatever window has the focus. A test
// has to bring the right window to the front first, for instance with the activate command.
void SendKeyEvent(int vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = static_cast<WORD>(vk);
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &in, sizeof(INPUT));
}

// A key with modifiers held: "ctrl+x", "shift+s".
bool SendKey(std::wstring name) {
  // "ctrl+shift+s" collects ctrl and shift and leaves "s". Ctrl, shift and s go down in that
  // order, then s, shift and ctrl come up. The whole name is parsed before anything is sent, so a
  // wrong name cannot leave a modifier held down.
  std::vector<int> mods;
  for (;;) {
    std::size_t plus = name.find(L'+');
    // A plus sign at the end is not taken as a separator, since no key name would follow it.
    if (plus == std::wstring::npos || plus + 1 >= name.size()) break;
    std::wstring mod = name.substr(0, plus);
    if (mod == L"ctrl") mods.push_back(VK_CONTROL);
    else if (mod == L"shift") mods.push_back(VK_SHIFT);
    else if (mod == L"alt") mods.push_back(VK_MENU);
    else return false;
    name = name.substr(plus + 1);
  }
  int vk = VirtualKey(name);
  if (!vk) return false;
  for (int m : mods) SendKeyEvent(m, false);
  SendKeyEvent(vk, false);
  SendKeyEvent(vk, true);
  for (auto it = mods.rbegin(); it != mods.rend(); ++it) SendKeyEvent(*it, true);
  return true;
}

bool WriteBmp(const std::wstring& path, HDC src, int x, int y, int w, int h) {
  HDC mem = CreateCompatibleDC(src);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;  // bottom-up, as BMP files are
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  // A DIB section gives direct access to the pixel memory, so the copied image can be written to
  // the file without a further conversion. That memory belongs to the bitmap, which must live
  // until the file is written.
  HBITMAP bmp = CreateDIBSection(src, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bmp) {
    DeleteDC(mem);
    return false;
  }
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, src, x, y, SRCCOPY);
  // GDI may batch drawing calls. The flush makes sure the copy has reached the bitmap memory
  // before it is read directly.
  GdiFlush();
  // BMP rows are padded to a multiple of 4 bytes. A width of 5 needs 15 bytes, and (15 + 3) & ~3
  // gives 16; with 4 rows the pixel data is 64 bytes.
  DWORD stride = ((static_cast<DWORD>(w) * 3 + 3) & ~3u), size = stride * static_cast<DWORD>(h);
  BITMAPFILEHEADER fh{};
  // The letters "BM" as a little-endian word.
  fh.bfType = 0x4d42;
  // 24-bit images have no colour table, so the pixels follow the two headers directly: 14 + 40 =
  // 54 bytes in.
  fh.bfOffBits = sizeof(fh) + sizeof(bi.bmiHeader);
  fh.bfSize = fh.bfOffBits + size;
  bi.bmiHeader.biSizeImage = size;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = f != INVALID_HANDLE_VALUE;
  if (ok) {
    DWORD done = 0;
    // The parts go out in file order, and the first failed write skips the rest.
    ok = WriteFile(f, &fh, sizeof(fh), &done, nullptr) && WriteFile(f, &bi.bmiHeader, sizeof(bi.bmiHeader), &done, nullptr) &&
         WriteFile(f, bits, size, &done, nullptr);
    CloseHandle(f);
  }
  // A bitmap still selected into a device context cannot be deleted, so the old one goes back
  // first.
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  return ok;
}

// Read commands, shared by the plain form and `wait`: the value as text.
bool ReadValue(const Options& o, const std::vector<std::wstring>& a, std::wstring* value, bool waitForControl) {
  const std::wstring& cmd = a[0];
  if (cmd == L"cursor") {
    // The pointer of the foreground window's thread (what the user sees).
    CURSORINFO info{};
    info.cbSize = sizeof info;
    if (!GetCursorInfo(&info)) return false;
    *value = (info.flags & CURSOR_SHOWING) ? L"shown" : L"hidden";
    return true;
  }
  if (a.size() < 2) return false;
  Options quick = o;
  if (!waitForControl) quick.timeoutMs = 0;
  HWND h = nullptr;
  if (cmd == L"window-text") {
    // Looks up a top-level window, not a control, and only once: a missing window is a plain
    // failure here even in the form that waits for controls.
    std::vector<HWND> w = skin::probe::FindTopLevel(a[1], o.cls, false);
    if (w.empty()) return false;
    *value = WindowText(w.front());
    return true;
  }
  // When waiting, a control that never appears ends the whole process inside NeedControl. The
  // polling form looks once and returns false, so that wait can try again.
  h = waitForControl ? NeedControl(o, a[1]) : FindControl(o, a[1]);
  if (!h) return false;
  long long v = 0;
  if (cmd == L"text") {
    *value = Text(h);
  } else if (cmd == L"slider") {
    *value = SliderText(h);
  } else if (cmd == L"marks") {
    if (!QueryText(h, skin::probe::kSliderMarks, value)) return false;
  } else if (cmd == L"rows") {
    if (!QueryText(h, skin::probe::kRows, value)) return false;
  } else if (cmd == L"columns") {
    if (!QueryText(h, skin::probe::kColumns, value)) return false;
  } else if (cmd == L"row-count" || cmd == L"current-row" || cmd == L"kind") {
    int code = cmd == L"row-count" ? skin::probe::kRowCount : cmd == L"current-row" ? skin::probe::kCurrentRow : skin::probe::kKind;
    if (!QueryInt(h, code, &v)) return false;
    *value = cmd == L"kind" ? KindName(v) : std::to_wstring(v);
  } else if (cmd == L"picture") {
    if (!QueryText(h, skin::probe::kPictureName, value)) return false;
  } else if (cmd == L"tag") {
    if (!QueryText(h, skin::probe::kTag, value)) return false;
  } else if (cmd == L"inner-text") {
    // A window inside the control that is not ours to name (the engine's video window).
    if (a.size() < 3) return false;
    // The class name to look for is the third word; the search goes through all levels below the
    // control.
    HWND inner = ChildOfClass(h, a[2].c_str());
    if (!inner) return false;
    *value = WindowText(inner);
  } else if (cmd == L"prop") {
    if (a.size() < 3) return false;
    wchar_t buf[32];
    // Prints the property value in hexadecimal. A property that is not set reads as null and
    // prints 0, so wait --not-equals 0 can wait for it to appear.
    swprintf(buf, 32, L"%llx", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(GetPropW(h, a[2].c_str()))));
    *value = buf;
  } else if (cmd == L"visible") {
    *value = IsWindowVisible(h) ? L"1" : L"0";
  } else if (cmd == L"rect") {
    RECT r;
    // Screen coordinates, printed as left, top, width and height, unlike the list command, which
    // gives positions relative to the parent.
    GetWindowRect(h, &r);
    wchar_t buf[96];
    swprintf(buf, 96, L"%ld %ld %ld %ld", r.left, r.top, r.right - r.left, r.bottom - r.top);
    *value = buf;
  } else {
    return false;
  }
  return true;
}

// Has to stay in step with the branches in ReadValue. A command missing here is not recognised as
// a read at all, and one listed here without a branch there fails as unreadable.
bool IsReadCommand(const std::wstring& c) {
  for (const wchar_t* r : {L"text", L"slider", L"marks", L"rows", L"columns", L"row-count", L"current-row", L"kind",
                           L"picture", L"tag", L"visible", L"rect", L"window-text", L"inner-text",
                           L"prop", L"cursor"}) {
    if (c == r) return true;
  }
  return false;
}

// All conditions given must hold together. With none given everything matches, so a bare wait ends
// at the first value that can be read.
bool Matches(const Options& o, const std::wstring& v) {
  if (o.hasEquals && v != o.equals) return false;
  if (o.hasNotEquals && v == o.notEquals) return false;
  if (o.hasContains && v.find(o.contains) == std::wstring::npos) return false;
  return true;
}

int Usage() {
  Err("usage: qvdrive [--in WINDOW] [--class CLASS] [--timeout MS] COMMAND ARGS (see tests/driver/README.md)");
  return 2;
}

int Run(std::vector<std::wstring> args) {
  Options o;
  std::vector<std::wstring> a;
  for (size_t i = 0; i < args.size(); i++) {
    const std::wstring& s = args[i];
    // An option takes the next word only if there is one; as the last word it falls through and
    // counts as part of the command. Options may stand before, between or after the command words.
    bool more = i + 1 < args.size();
    if (s == L"--in" && more) {
      o.in = args[++i];
    } else if (s == L"--class" && more) {
      o.cls = args[++i];
    } else if (s == L"--timeout" && more) {
      o.timeoutMs = _wtoi(args[++i].c_str());
    } else if (s == L"--equals" && more) {
      o.equals = args[++i], o.hasEquals = true;
    } else if (s == L"--contains" && more) {
      o.contains = args[++i], o.hasContains = true;
    } else if (s == L"--not-equals" && more) {
      o.notEquals = args[++i], o.hasNotEquals = true;
    } else if (s == L"--tag" && more) {
      o.tag = args[++i], o.hasTag = true;
    } else if (s == L"--gone") {
      o.gone = true;
    } else {
      a.push_back(s);
    }
  }
  if (a.empty()) return Usage();
  const std::wstring& cmd = a[0];

  // A plain read waits for the control, prints the value, and checks it once against the
  // conditions: 0 if they hold, 1 if not. A value that cannot be read gives 3 instead.
  if (IsReadCommand(cmd)) {
    std::wstring v;
    if (!ReadValue(o, a, &v, true)) {
      Err("cannot read " + Utf8(cmd));
      return 3;
    }
    OutLine(v);
    return (o.hasEquals || o.hasContains || o.hasNotEquals) ? (Matches(o, v) ? 0 : 1) : 0;
  }
  if (cmd == L"wait" && a.size() >= 2) {
    // Drops the word "wait", so the rest has the same shape as a plain read command.
    std::vector<std::wstring> read(a.begin() + 1, a.end());
    if (!IsReadCommand(read[0])) return Usage();
    const ULONGLONG start = GetTickCount64();
    std::wstring v;
    bool have = false;
    for (;;) {
      // Remembers whether the latest attempt could be read at all, so the timeout message can tell
      // an unexpected value from none.
      have = ReadValue(o, read, &v, false);
      if (have && Matches(o, v)) {
        OutLine(v);
        return 0;
      }
      if (GetTickCount64() - start >= static_cast<DWORD>(o.timeoutMs)) break;
      Sleep(100);
    }
    Err("timed out; last value: " + (have ? Utf8(v) : std::string("(none)")));
    return 1;
  }
  if (cmd == L"find-window" || cmd == L"wait-window") {
    std::wstring title = a.size() > 1 ? a[1] : L"";
    const ULONGLONG start = GetTickCount64();
    for (;;) {
      std::vector<HWND> w = skin::probe::FindTopLevel(title, o.cls, true);
      // --gone turns the condition round: success is then an empty result, and nothing is printed.
      if (o.gone ? w.empty() : !w.empty()) {
        if (!w.empty()) {
          wchar_t buf[32];
          swprintf(buf, 32, L"%llx", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(w.front())));
          OutLine(std::wstring(buf) + L"\t" + WindowText(w.front()));
        }
        return 0;
      }
      // find-window looks just once; wait-window repeats until the timeout. The first look happens
      // in both cases, even with a timeout of 0.
      if (cmd == L"find-window" || GetTickCount64() - start >= static_cast<DWORD>(o.timeoutMs)) break;
      Sleep(100);
    }
    // A window that is still there is an unmet condition (1); one that was not found is 3.
    return o.gone ? 1 : 3;
  }
  if (cmd == L"windows") {
    for (HWND h : skin::probe::FindTopLevel(L"", o.cls, true)) {
      wchar_t cls[128] = {};
      GetClassNameW(h, cls, 128);
      OutLine(NameOf(h) + L"\t" + cls + L"\t" + WindowText(h));
    }
    return 0;
  }
  if (cmd == L"list") {
    std::vector<HWND> tops = a.size() > 1 ? skin::probe::FindTopLevel(a[1], o.cls, false) : TopLevels(o);
    if (tops.empty()) return 3;
    for (HWND t : tops) {
      // The enumeration below covers only descendants, so the top-level window itself is listed
      // separately, before them.
      ListChild(t, 0);
      EnumChildWindows(t, ListChild, 0);
    }
    return 0;
  }
  if ((cmd == L"click" || cmd == L"dblclick") && a.size() >= 2) {
    HWND h = NeedControl(o, a[1]);
    POINT pt = Center(h);
    // Given coordinates are relative to the control's client area; Click and DeepestAt convert
    // them when a child window lies under the point.
    if (a.size() >= 4) pt = POINT{_wtoi(a[2].c_str()), _wtoi(a[3].c_str())};
    Click(h, pt, cmd == L"dblclick");
    return 0;
  }
  if (cmd == L"rclick" && a.size() >= 2) {
    HWND h = NeedControl(o, a[1]);
    POINT pt = Center(h);
    if (a.size() >= 4) pt = POINT{_wtoi(a[2].c_str()), _wtoi(a[3].c_str())};
    HWND deepest = DeepestAt(h, &pt);
    SendMouse(deepest, WM_RBUTTONDOWN, MK_RBUTTON, pt);
    SendMouse(deepest, WM_RBUTTONUP, 0, pt);
    return 0;
  }
  if ((cmd == L"click-row" || cmd == L"dblclick-row") && a.size() >= 3) {
    HWND h = NeedControl(o, a[1]);
    POINT pt;
    // Fails for a row the list does not report a rectangle for, before any mouse message is sent.
    if (!RowPoint(h, _wtoi(a[2].c_str()), &pt)) {
      Err("no such row");
      return 3;
    }
    Click(h, pt, cmd == L"dblclick-row");
    return 0;
  }
  if (cmd == L"frame-button" && a.size() >= 3) {
    HWND h = NeedControl(o, a[1]);
    long long v = 0;
    // The button number is packed above the query code like a row number. The answer holds the
    // point to click, x in the low word and y in the high word, and 0 means there is no such
    // button.
    if (!QueryInt(h, skin::probe::kButtonRect | (_wtoi(a[2].c_str()) << 8), &v) || v == 0) {
      Err("no such title-bar button");
      return 3;
    }
    Click(h, POINT{static_cast<short>(LOWORD(v)), static_cast<short>(HIWORD(v))}, false);
    return 0;
  }
  if (cmd == L"slide" && a.size() >= 3) {
    // Press, move to the value, let go, like a user dragging the thumb.
    HWND h = NeedControl(o, a[1]);
    long long max = 0;
    QueryInt(h, skin::probe::kSliderMax, &max);
    RECT r;
    GetClientRect(h, &r);
    // Leaves a margin at both ends, so the lowest and highest values lie inside the slider: half
    // the height, but at most 6 pixels.
    int inset = std::min<int>(12, r.bottom) / 2, span = r.right - 2 * inset;
    int value = _wtoi(a[2].c_str());
    // Scales the value to the span between the margins. With a width of 212, a height of 20 and a
    // maximum of 1000, inset is 6 and span 200, so the value 250 gives x = 6 + 50 = 56. The 64-bit
    // product avoids overflow, and a maximum of 0 uses the left margin instead of dividing.
    int x = max > 0 ? inset + static_cast<int>(static_cast<long long>(value) * span / max) : inset;
    POINT start = Center(h), end{x, r.bottom / 2};
    SendMouse(h, WM_LBUTTONDOWN, MK_LBUTTON, start);
    SendMouse(h, WM_MOUSEMOVE, MK_LBUTTON, end);
    // Keeps the button down for this time, so a test can look at the state in the middle of a drag
    // from another call.
    if (a.size() >= 4) Sleep(static_cast<DWORD>(_wtoi(a[3].c_str())));  // hold
    SendMouse(h, WM_LBUTTONUP, 0, end);
    return 0;
  }
  if ((cmd == L"type" || cmd == L"settext") && a.size() >= 3) {
    HWND h = NeedControl(o, a[1]);
    POINT pt = Center(h);
    // The text goes to the innermost window at the centre, so an edit box inside a skinned control
    // receives it rather than its frame.
    HWND target = DeepestAt(h, &pt);
    DWORD_PTR r = 0;
    if (cmd == L"settext") {
      // Windows copies WM_SETTEXT strings between processes itself, so a local pointer is fine
      // here.
      SendMessageTimeoutW(target, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(a[2].c_str()), SMTO_NORMAL, 3000, &r);
    } else {
      // One message per UTF-16 unit, each sent rather than posted, so the characters are handled
      // in order.
      for (wchar_t c : a[2]) SendMessageTimeoutW(target, WM_CHAR, c, 1, SMTO_NORMAL, 3000, &r);
    }
    return 0;
  }
  if (cmd == L"key" && a.size() >= 2) {
    for (size_t i = 1; i < a.size(); i++) {
      // The names are checked one at a time, so an unknown one stops the command after the keys
      // before it have already been sent.
      if (!SendKey(a[i])) return Usage();
      Sleep(50);
    }
    return 0;
  }
  if (cmd == L"wheel" && a.size() >= 3) {
    // Real wheel input with the pointer over the control's centre.
    HWND h = NeedControl(o, a[1]);
    POINT pt = Center(h);
    // SetCursorPos takes screen coordinates, while Center gives client ones.
    ClientToScreen(h, &pt);
    SetCursorPos(pt.x, pt.y);
    Sleep(100);
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = MOUSEEVENTF_WHEEL;
    // The argument counts notches, 120 units each, and a negative count scrolls down: -2 sends
    // -240 in the unsigned field.
    in.mi.mouseData = static_cast<DWORD>(_wtoi(a[2].c_str()) * WHEEL_DELTA);
    SendInput(1, &in, sizeof in);
    return 0;
  }
  if (cmd == L"drop" && a.size() >= 3) {
    // A drop of files as the shell hands it over: a DROPFILES block with UTF-16 names, which
    // must live in the receiving process, posted as WM_DROPFILES.
    HWND h = NeedControl(o, a[1]);
    std::wstring names;
    // Each name ends in a NUL and one more NUL ends the list, so two files give "a\0b\0\0".
    for (size_t i = 2; i < a.size(); i++) names += a[i] + L'\0';
    names += L'\0';
    std::vector<char> block(sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
    auto* df = reinterpret_cast<DROPFILES*>(block.data());
    // The offset from the start of the block to the first name, which follows the header directly.
    df->pFiles = sizeof(DROPFILES);
    df->pt = Center(h);
    df->fWide = TRUE;
    memcpy(block.data() + sizeof(DROPFILES), names.data(), names.size() * sizeof(wchar_t));
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
    // Shell drops carry a handle that the receiver reads in its own address space, so the block is
    // allocated there and its contents copied over.
    void* remote = process ? VirtualAllocEx(process, nullptr, block.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)
                           : nullptr;
    bool ok = remote && WriteProcessMemory(process, remote, block.data(), block.size(), nullptr);
    // Closing the handle does not free the memory in the other process, so the block stays valid
    // for the message below.
    if (process) CloseHandle(process);
    if (!ok) {
      Err("cannot place the drop in the receiving process");
      return 1;
    }
    // The address has a meaning only in the receiving process. The message is posted, so this
    // command returns before the drop has been handled.
    PostMessageW(h, WM_DROPFILES, reinterpret_cast<WPARAM>(remote), 0);
    return 0;
  }
  if (cmd == L"post-key" && a.size() >= 3) {
    // "-" stands for the window given with --in instead of a control in it.
    HWND h = a[1] == L"-" ? NeedWindow(o, o.in) : NeedControl(o, a[1]);
    int vk = VirtualKey(a[2]);
    if (!vk) return Usage();
    PostMessageW(h, WM_KEYDOWN, vk, 1);
    // The two top bits mark a key that was down and is now released, and the low 1 is the repeat
    // count. Being posted straight to the window, the key needs no focus, unlike the key command.
    PostMessageW(h, WM_KEYUP, vk, 0xC0000001);
    return 0;
  }
  if (cmd == L"post-registered" && a.size() >= 3) {
    // A registered message by its name (e.g. Explorer's "TaskbarButtonCreated"), posted.
    HWND h = a[1] == L"-" ? NeedWindow(o, o.in) : NeedControl(o, a[1]);
    // Registering the same name gives the same message number in every process of the session, so
    // the receiver recognises it.
    PostMessageW(h, RegisterWindowMessageW(a[2].c_str()), 0, 0);
    return 0;
  }
  if (cmd == L"appcommand" && a.size() >= 3) {
    // A media key's WM_APPCOMMAND as the keyboard sends it, to the window or control (- with --in).
    HWND h = a[1] == L"-" ? NeedWindow(o, o.in) : NeedControl(o, a[1]);
    int command = _wtoi(a[2].c_str());
    if (command <= 0) return Usage();
    // The command number sits in the high word together with the device flag. This call has no
    // timeout, so it waits until the receiver has handled the command.
    SendMessageW(h, WM_APPCOMMAND, reinterpret_cast<WPARAM>(h), MAKELPARAM(0, FAPPCOMMAND_KEY | command));
    return 0;
  }
  if ((cmd == L"activate" || cmd == L"close" || cmd == L"restore" || cmd == L"minimize") && a.size() >= 2) {
    HWND h = NeedWindow(o, a[1]);
    if (cmd == L"activate") {
      SetForegroundWindow(h);
    } else if (cmd == L"close") {
      // Posted, so a question the window asks before closing does not hold up this process.
      PostMessageW(h, WM_CLOSE, 0, 0);
    } else {
      PostMessageW(h, WM_SYSCOMMAND, cmd == L"restore" ? SC_RESTORE : SC_MINIMIZE, 0);
    }
    return 0;
  }
  if (cmd == L"capture" && a.size() >= 3) {
    // The window (or control) as it shows on the screen.
    HWND h = FindControl(o, a[1]);
    if (!h) h = NeedWindow(o, a[1]);
    RECT r;
    GetWindowRect(h, &r);
    HDC screen = GetDC(nullptr);
    // Copies from the screen itself, so anything lying over the window is in the picture as well.
    // The rectangle is in screen coordinates to match.
    bool ok = WriteBmp(a[2], screen, r.left, r.top, r.right - r.left, r.bottom - r.top);
    ReleaseDC(nullptr, screen);
    return ok ? 0 : 1;
  }
  if (cmd == L"file-dialog" && a.size() >= 2) {
    // The system's open-file dialog (class #32770; --in: its title): file name in, then OK.
    Options d = o;
    d.cls = L"#32770";
    HWND dlg = NeedWindow(d, o.in);
    HWND name = GetDlgItem(dlg, 1148);  // the file name combo box of the explorer-style dialog
    HWND edit = name ? ChildOfClass(name, L"Edit") : nullptr;  // inside it (ComboBoxEx32 > ComboBox > Edit)
    if (!edit) edit = GetDlgItem(dlg, 1152);  // older dialogs: a plain edit
    if (!edit) {
      Err("no file name box in the dialog; its controls:");
      // Lists the dialog's direct children with their classes and ids, which shows what to look
      // for in a dialog of another layout.
      for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        wchar_t cls[64] = {};
        GetClassNameW(c, cls, 64);
        Err("  " + Utf8(cls) + " id " + std::to_string(GetDlgCtrlID(c)));
      }
      return 3;
    }
    DWORD_PTR r = 0;
    SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(a[1].c_str()), SMTO_NORMAL, 3000, &r);
    // Posted after the name has been set: the dialog closes and acts on the file in its own time.
    PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dlg, IDOK)));
    return 0;
  }
  if (cmd == L"acp") {
    // The ANSI code page programs started like this one get (936 = GBK).
    OutLine(std::to_wstring(GetACP()));
    return 0;
  }
  if (cmd == L"sleep" && a.size() >= 2) {
    Sleep(static_cast<DWORD>(_wtoi(a[1].c_str())));
    return 0;
  }
  return Usage();
}

}  // namespace

int main() {
  // Rectangles and points in the programs' own pixels, at any scale (not mapped to 96 DPI).
  SetProcessDPIAware();
  int argc = 0;
  // The arguments are taken from the wide command line, because those of a plain main would have
  // passed through the ANSI code page and lost characters.
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; i++) {
    std::wstring s = argv[i];
    // @file: the arguments are the file's UTF-8 lines (for names a shell would mangle).
    if (s.size() > 1 && s[0] == L'@') {
      HANDLE f = CreateFileW(s.c_str() + 1, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      if (f == INVALID_HANDLE_VALUE) {
        Err("cannot read " + Utf8(s.substr(1)));
        return 2;
      }
      std::string bytes;
      char buf[4096];
      DWORD got = 0;
      while (ReadFile(f, buf, sizeof(buf), &got, nullptr) && got) bytes.append(buf, got);
      CloseHandle(f);
      size_t pos = 0;
      while (pos < bytes.size()) {
        // "a\r\n\r\nb\n" gives the arguments "a", "" and "b": a blank line counts as an empty
        // argument, but the line break at the end adds nothing. Options can come from the file
        // too, since its lines join the ordinary arguments.
        size_t nl = bytes.find('\n', pos);
        std::string line = bytes.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        args.push_back(FromUtf8(line));
        if (nl == std::string::npos) break;
        pos = nl + 1;
      }
      continue;
    }
    args.push_back(s);
  }
  // The strings were copied into args, so the array is no longer needed.
  LocalFree(argv);
  try {
    return Run(args);
  } catch (...) {
    Err("internal error");
    return 2;
  }
}
