/*
 * Shows a block of text as list rows in a panel laid over the video window, and copies that text
 * to the clipboard. Create builds the hidden window and its controls once and must succeed before
 * the other methods are used. Show then keeps the text, refills the list, has Place fit the panel
 * to the video's present size and makes it visible. CopyText works from the kept text, not from
 * the rows.
 */
#include "player/info_panel.h"

#include <algorithm>
#include <cstring>

namespace qv {

namespace {
constexpr int kWidth = 600;
constexpr int kHeight = 380;
}  // namespace

bool InfoPanel::Create() {
  window.name = "媒体信息窗口";
  window.title = "媒体信息";
  window.taskbar = false;
  window.visible = false;
  window.SetBounds(0, 0, kWidth, kHeight);
  if (!window.Create()) return false;
  HWND w = window.hwnd;
  heading.parent = w;
  heading.name = "媒体信息标题";
  heading.text = "媒体信息";
  heading.fontWeight = FW_BOLD;
  heading.SetBounds(12, 8, 300, 24);
  heading.Create();
  lines.parent = w;
  lines.name = "媒体信息列表";
  lines.columns = {{"", kWidth - 40}};
  lines.SetBounds(8, 38, kWidth - 16, kHeight - 46);
  lines.Create();
  copy.parent = w;
  copy.name = "复制按钮";
  copy.text = "复制";
  copy.SetBounds(kWidth - 152, 8, 64, 24);
  // The handlers capture this, so the panel must stay at the same address while its buttons exist.
  copy.onClick = [this] { CopyText(); };
  copy.Create();
  close.parent = w;
  close.name = "关闭按钮";
  close.text = "关闭";
  close.SetBounds(kWidth - 80, 8, 64, 24);
  close.onClick = [this] { window.Hide(); };
  close.Create();
  window.Reparent(video_, 0, 0);
  return true;
}

void InfoPanel::Place() {
  RECT r{};
  GetClientRect(video_, &r);
  // The panel shrinks to a smaller video: in a 1000 x 488 client area it sits at 200,54 in full
  // size, in a 500 x 300 one it fills the area from 0,0.
  int w = std::min<int>(kWidth, r.right), h = std::min<int>(kHeight, r.bottom);
  window.MoveTo((r.right - w) / 2, (r.bottom - h) / 2, w, h);
  lines.SetBounds(8, 38, w - 16, h - 46);
  SetWindowPos(window.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void InfoPanel::Show(const std::string& text) {
  text_ = text;
  lines.DeleteAllRows();
  std::size_t at = 0;
  // "A\r\nB" gives the rows "A" and "B". A break at the very end adds no empty row, while blank
  // lines in between keep theirs.
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A tab would be read as a second cell: shown as spaces.
    for (char& c : line)
      if (c == '\t') c = ' ';
    lines.AddRow({line});
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  Place();
  window.Show();
}

bool InfoPanel::CopyText() {
  std::wstring wide = skin::Wide(text_);
  if (!OpenClipboard(window.hwnd)) return false;
  EmptyClipboard();
  bool ok = false;
  // The clipboard takes movable memory, and the extra character is the terminating zero that
  // CF_UNICODETEXT requires.
  if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t))) {
    if (void* p = GlobalLock(mem)) {
      memcpy(p, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
      GlobalUnlock(mem);
      ok = SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
    }
    // After a successful SetClipboardData the system owns the block, so it is freed here only on
    // failure.
    if (!ok) GlobalFree(mem);
  }
  CloseClipboard();
  return ok;
}

}  // namespace qv
