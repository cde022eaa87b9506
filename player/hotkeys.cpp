/*
 * Turns WM_HOTKEY messages into callbacks by putting a window procedure in front of one window's
 * own. Registering a key adds an entry to g_table, and HotKeyProc maps the id in the message back
 * to an identifier, runs that entry's callback and passes other messages to the saved procedure.
 * The table has no lock, so registering, releasing and message handling belong on the thread that
 * owns the window.
 */
#include "player/hotkeys.h"

#include <map>
#include <vector>

#include "skin/skin.h"

namespace qv {

namespace {
struct HotKeyEntry {
  HWND window;
  std::string identifier;
  std::function<void()> callback;
};
std::vector<HotKeyEntry> g_table;
WNDPROC g_savedProc = nullptr;
HWND g_hookedWindow = nullptr;

// One identifier keeps one id for the life of the process.
int HotKeyId(const std::string& identifier) {
  static std::map<std::string, int> ids;
  auto it = ids.find(identifier);
  if (it != ids.end()) return it->second;
  // Ids count up from 0x2000: the first identifier gets 0x2000, the second 0x2001. Nothing is
  // erased from the map, so its size never gives the same id twice.
  int id = 0x2000 + static_cast<int>(ids.size());
  ids.emplace(identifier, id);
  return id;
}

const std::string* IdentifierOf(int id) {
  for (const HotKeyEntry& e : g_table) {
    if (HotKeyId(e.identifier) == id) return &e.identifier;
  }
  return nullptr;
}

LRESULT CALLBACK HotKeyProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_HOTKEY) {
    // This pointer leads into g_table, so it must not be read after the callback has run: a change
    // to the table can move or destroy the string.
    const std::string* identifier = IdentifierOf(static_cast<int>(wp));
    if (identifier) {
      for (const HotKeyEntry& e : g_table) {
        if (e.identifier == *identifier) {
          // Copy: the callback may register or release keys and so change the table.
          std::function<void()> cb = e.callback;
          try {
            if (cb) cb();
          } catch (...) {  // a window procedure lets nothing through
          }
          break;
        }
      }
    }
    return 0;
  }
  return CallWindowProcW(g_savedProc, w, msg, wp, lp);
}

std::string Trimmed(const std::string& s) {
  std::size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

BOOL CALLBACK CollectWindow(HWND w, LPARAM lp) {
  auto* list = reinterpret_cast<std::vector<HWND>*>(lp);
  list->push_back(w);
  return TRUE;
}
}  // namespace

bool RegisterWindowHotKey(HWND window, UINT modifiers, UINT virtualKey, std::function<void()> callback,
                          const std::string& identifier) {
  for (const HotKeyEntry& e : g_table) {
    if (e.identifier == identifier) UnregisterHotKey(e.window, HotKeyId(identifier));
  }
  if (!window) window = FindOwnVisibleWindow();
  if (Trimmed(identifier).empty()) {
    NoticeBox("【窗口_热键注册】命令第5个参数【标识文本】不能为空文本");
    return false;
  }
  if (!RegisterHotKey(window, HotKeyId(identifier), modifiers, virtualKey)) return false;
  g_table.push_back({window, identifier, std::move(callback)});
  // The hook is set for the first entry alone. Hooking the same window again would save HotKeyProc
  // as its own predecessor, and CallWindowProcW would then recurse without end.
  if (g_table.size() == 1) {
    g_hookedWindow = window;
    g_savedProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HotKeyProc)));
  }
  return true;
}

void ReleaseWindowHotKey(HWND window, const std::string& identifier) {
  if (!window) window = FindOwnVisibleWindow();
  UnregisterHotKey(window, HotKeyId(identifier));
}

void ReleaseAllHotKeys(HWND /*window*/) {
  // Runs before the table is cleared, because the entries supply the window and id that Windows
  // needs to find each key.
  for (const HotKeyEntry& e : g_table) UnregisterHotKey(e.window, HotKeyId(e.identifier));
  if (!g_table.empty()) {
    // The procedure goes back to the window that was hooked.
    if (g_hookedWindow && g_savedProc && IsWindow(g_hookedWindow))
      SetWindowLongPtrW(g_hookedWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_savedProc));
    g_table.clear();
  }
}

// g_savedProc stays set, so a hook still in place can go on forwarding messages.
void FreeHotKeyTable() { g_table.clear(); }

HWND FindOwnVisibleWindow() {
  std::vector<HWND> windows;
  EnumWindows(&CollectWindow, reinterpret_cast<LPARAM>(&windows));
  DWORD self = GetCurrentProcessId();
  for (HWND w : windows) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == self && IsWindowVisible(w)) return w;
  }
  return nullptr;
}

int NoticeBox(const std::string& text, UINT style, const std::string& title, HWND owner) {
  if (!owner) owner = FindOwnVisibleWindow();
  std::wstring t = skin::Wide(title.empty() ? std::string("友情提醒") : title);
  // IDOK (1) comes back as 0 and IDYES (6) as 5; a box that could not be shown gives -1.
  return MessageBoxW(owner, skin::Wide(text).c_str(), t.c_str(), style) - 1;
}

}  // namespace qv
