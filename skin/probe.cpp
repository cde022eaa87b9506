// The reading side of the query protocol; used by the end-to-end driver and the tests.
#include "skin/probe.h"

namespace skin::probe {

namespace {

// Registering the same string yields the same message number in every process, which lets QueryInt
// and QueryText address windows of other programs. The static keeps the number after the first
// call.
UINT QueryMessage() {
  static UINT m = RegisterWindowMessageW(kQueryMessage);
  return m;
}

struct Reply {
  bool got = false;
  int code = 0;
  std::wstring text;
};
// One pending answer per thread: QueryText resets it before asking, and ReplyProc fills it on that
// same thread, because the reply window belongs to the thread that created it. No lock is needed.
thread_local Reply t_reply;

LRESULT CALLBACK ReplyProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COPYDATA) {
    auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lp);
    // An answer carrying another code, such as a late one to an earlier query, is dropped here and
    // leaves got unset.
    if (static_cast<int>(cds->dwData) == t_reply.code) {
      // The text arrives without a terminating NUL, so its length comes from cbData: 10 bytes make
      // 5 UTF-16 units.
      t_reply.text.assign(static_cast<const wchar_t*>(cds->lpData), cds->cbData / sizeof(wchar_t));
      t_reply.got = true;
    }
    return TRUE;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Each thread keeps its own window and makes a new one if the old was destroyed. The class is
// shared by the process, so a second thread finds it already registered.
HWND ReplyWindow() {
  thread_local HWND h = nullptr;
  if (h && IsWindow(h)) return h;
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{sizeof(wc)};
  if (!GetClassInfoExW(inst, L"QVSkinProbeReply", &wc)) {
    wc = WNDCLASSEXW{sizeof(wc)};
    wc.lpfnWndProc = ReplyProc;
    wc.hInstance = inst;
    wc.lpszClassName = L"QVSkinProbeReply";
    RegisterClassExW(&wc);
  }
  // A hidden top-level window: WM_COPYDATA reaches it from any process.
  h = CreateWindowExW(WS_EX_TOOLWINDOW, L"QVSkinProbeReply", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, inst, nullptr);
  return h;
}

struct Search {
  std::wstring name;
  std::vector<HWND> found;
  bool all;
};

BOOL CALLBACK SearchChild(HWND h, LPARAM lp) {
  auto* s = reinterpret_cast<Search*>(lp);
  if (NameOf(h) == s->name) {
    s->found.push_back(h);
    // FALSE ends the enumeration at the first match; FindAllByName sets all to go on.
    if (!s->all) return FALSE;
  }
  return TRUE;
}

std::wstring ClassOf(HWND h) {
  wchar_t buf[256] = {};
  int n = GetClassNameW(h, buf, 256);
  return std::wstring(buf, n > 0 ? n : 0);
}

std::wstring StoredTitle(HWND h) {
  wchar_t buf[512] = {};
  int n = GetWindowTextW(h, buf, 512);
  return std::wstring(buf, n > 0 ? n : 0);
}

struct TopSearch {
  std::wstring name, cls;
  bool visibleOnly;
  std::vector<HWND> found;
};

// An empty name or class places no condition on the window. TRUE is returned even for a rejected
// window, since FALSE would stop the whole search.
BOOL CALLBACK SearchTop(HWND h, LPARAM lp) {
  auto* s = reinterpret_cast<TopSearch*>(lp);
  if (s->visibleOnly && !IsWindowVisible(h)) return TRUE;
  if (!s->cls.empty() && ClassOf(h) != s->cls) return TRUE;
  // The stored title: asking a busy (starting) program for its text would stall the search.
  if (!s->name.empty() && NameOf(h) != s->name && StoredTitle(h) != s->name) return TRUE;
  s->found.push_back(h);
  return TRUE;
}

}  // namespace

// The property holds a global atom, which any process can turn back into text. Atom names have at
// most 255 characters, so the buffer holds them whole.
std::wstring NameOf(HWND hwnd) {
  auto atom = static_cast<ATOM>(reinterpret_cast<UINT_PTR>(GetPropW(hwnd, kNameProp)));
  if (!atom) return {};
  wchar_t buf[256] = {};
  UINT n = GlobalGetAtomNameW(atom, buf, 256);
  return std::wstring(buf, n);
}

HWND FindByName(HWND root, const std::wstring& name) {
  // Unnamed windows give an empty NameOf, so an empty search name would match the first of them.
  if (!root || name.empty()) return nullptr;
  if (NameOf(root) == name) return root;
  Search s{name, {}, false};
  EnumChildWindows(root, SearchChild, reinterpret_cast<LPARAM>(&s));
  return s.found.empty() ? nullptr : s.found.front();
}

std::vector<HWND> FindAllByName(HWND root, const std::wstring& name) {
  Search s{name, {}, true};
  if (!root || name.empty()) return s.found;
  if (NameOf(root) == name) s.found.push_back(root);
  EnumChildWindows(root, SearchChild, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

std::vector<HWND> FindTopLevel(const std::wstring& nameOrTitle, const std::wstring& cls, bool visibleOnly) {
  TopSearch s{nameOrTitle, cls, visibleOnly, {}};
  EnumWindows(SearchTop, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

bool QueryInt(HWND hwnd, int code, long long* out, int timeoutMs) {
  DWORD_PTR r = 0;
  if (!SendMessageTimeoutW(hwnd, QueryMessage(), static_cast<WPARAM>(code), 0, SMTO_NORMAL,
                           static_cast<UINT>(timeoutMs), &r)) {
    return false;
  }
  *out = static_cast<long long>(static_cast<LONG_PTR>(r));
  return true;
}

bool QueryText(HWND hwnd, int code, std::wstring* out, int timeoutMs) {
  HWND reply = ReplyWindow();
  if (!reply) return false;
  t_reply = Reply{};
  // Only the low byte identifies the answer, as the bits above carry a row: 3 << 8 | 10 is 778,
  // and 778 & 0xff is 10.
  t_reply.code = code & 0xff;
  DWORD_PTR r = 0;
  // While this waits, the answer arrives as a sent WM_COPYDATA and is handled here.
  if (!SendMessageTimeoutW(hwnd, QueryMessage(), static_cast<WPARAM>(code), reinterpret_cast<LPARAM>(reply),
                           SMTO_NORMAL, static_cast<UINT>(timeoutMs), &r) ||
      !t_reply.got) {
    return false;
  }
  *out = t_reply.text;
  return true;
}

std::wstring WindowText(HWND hwnd) {
  // One WM_GETTEXT into a buffer that is large enough: a length asked for first could belong to
  // the text before a change.
  for (size_t size = 1024; size <= (1u << 20); size *= 8) {
    std::wstring s(size, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, size, reinterpret_cast<LPARAM>(&s[0]), SMTO_ABORTIFHUNG, 3000, &got)) {
      return {};
    }
    // A completely filled buffer may mean a cut text: 1023 characters in 1024 fail this test, and
    // the next round asks with 8192.
    if (got + 1 < size) {
      s.resize(got);
      return s;
    }
  }
  // Reached when even the last size, 524288, was filled; callers get the same empty result as for
  // a time-out or an empty text.
  return {};
}

}  // namespace skin::probe
