// System hot keys registered on one window, with a table of callbacks.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

namespace qv {

// Registers virtualKey (with modifiers) for window under the identifier's fixed id; any earlier
// registration of the same identifier is released first. Without a window, the first visible
// top-level window of this process is used. False when the identifier is blank (a notice is
// shown) or the key is taken.
bool RegisterWindowHotKey(HWND window, UINT modifiers, UINT virtualKey, std::function<void()> callback,
                          const std::string& identifier);
// Releases the identifier's hot key; the table keeps its entries.
void ReleaseWindowHotKey(HWND window, const std::string& identifier);
// Releases every hot key, gives the hooked window its own procedure back and empties the table.
void ReleaseAllHotKeys(HWND window);
// Frees the table without touching windows (process end).
void FreeHotKeyTable();

// The first visible top-level window of this process in enumeration order, or 0.
HWND FindOwnVisibleWindow();
// MessageBox with the defaults "友情提醒" and the information icon; the pressed button's code − 1.
int NoticeBox(const std::string& text, UINT style = 0x40, const std::string& title = std::string(),
              HWND owner = nullptr);

}  // namespace qv
