// Report list (a system list view in a skinned box) and the pop-up menu.
#include "skin/internal.h"

#include <commctrl.h>

#include <algorithm>

namespace skin {
using namespace detail;

namespace {

const wchar_t* kListOldProc = L"QVSkinListProc";

// Relies on the list view being the first child of its box. A null box gives null, so the
// ReportList methods below can be called before Create and then do nothing to the control.
HWND ListViewOf(HWND box) { return box ? GetWindow(box, GW_CHILD) : nullptr; }

// LVM_GETITEMTEXTW doesn't say when it cut the text short, so a result that fills the buffer
// counts as cut and is read again with four times the room. A text of 255 characters fills the
// first 256 (one goes to the NUL) and is re-read with 1024. Growth stops at 1048576, where
// whatever was read is returned.
std::wstring ItemText(HWND lv, int item, int sub) {
  std::vector<wchar_t> buf(256);
  for (;;) {
    LVITEMW it{};
    it.iSubItem = sub;
    it.pszText = buf.data();
    it.cchTextMax = static_cast<int>(buf.size());
    int n = static_cast<int>(SendMessageW(lv, LVM_GETITEMTEXTW, item, reinterpret_cast<LPARAM>(&it)));
    if (n < static_cast<int>(buf.size()) - 1 || buf.size() >= (1u << 20)) return std::wstring(buf.data(), n > 0 ? n : 0);
    buf.resize(buf.size() * 4);
  }
}

// The list view has no message for its number of columns, so its header control is asked instead.
int ColumnCount(HWND lv) {
  HWND header = reinterpret_cast<HWND>(SendMessageW(lv, LVM_GETHEADER, 0, 0));
  return header ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
}

const wchar_t* kHeaderOldProc = L"QVSkinHeaderProc";

// The header paints its items through custom draw; the strip after the last one is ours too.
LRESULT CALLBACK HeaderProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  WNDPROC old = Original(hwnd, kHeaderOldProc, msg);
  if (msg == WM_ERASEBKGND) return 1;
  // The original paints first and the strip goes on top; in the other order the header's own
  // background would cover it.
  LRESULT r = CallWindowProcW(old, hwnd, msg, wp, lp);
  if (msg == WM_PAINT) {
    RECT client, last{};
    GetClientRect(hwnd, &client);
    int n = static_cast<int>(SendMessageW(hwnd, HDM_GETITEMCOUNT, 0, 0));
    int right = 0;
    // Takes the furthest right edge, not that of the last index, because index order need not be
    // screen order. With items ending at 80 and 200 in a header 300 wide, the strip runs from 200
    // to 300.
    for (int i = 0; i < n; i++) {
      if (SendMessageW(hwnd, HDM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&last))) right = std::max<int>(right, last.right);
    }
    if (right < client.right) {
      HDC dc = GetDC(hwnd);
      FillSolid(dc, {right, 0, client.right, client.bottom}, color::kBar);
      ReleaseDC(hwnd, dc);
    }
  }
  return r;
}

// The list view itself: keeps hidden (width 0) columns hidden and paints a dark header.
LRESULT CALLBACK ListViewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  WNDPROC old = Original(hwnd, kListOldProc, msg);
  if (msg == WM_NCDESTROY) return CallWindowProcW(old, hwnd, msg, wp, lp);
  // The header sends its notifications to its parent, the list view, so they must be caught here
  // and not in the box's ListProc.
  if (msg == WM_NOTIFY) {
    auto* nm = reinterpret_cast<NMHDR*>(lp);
    if (nm->code == HDN_BEGINTRACKW || nm->code == HDN_BEGINTRACKA || nm->code == HDN_DIVIDERDBLCLICKW ||
        nm->code == HDN_DIVIDERDBLCLICKA) {
      auto* h = reinterpret_cast<NMHEADERW*>(lp);
      // A column of width 0 still has a divider at its neighbour's edge, which the user could drag
      // or double-click to open it. TRUE refuses the drag, and not passing the message on keeps
      // the list view from fitting the column to its text.
      if (SendMessageW(hwnd, LVM_GETCOLUMNWIDTH, h->iItem, 0) == 0) return TRUE;
    }
    if (nm->code == NM_CUSTOMDRAW &&
        nm->hwndFrom == reinterpret_cast<HWND>(SendMessageW(hwnd, LVM_GETHEADER, 0, 0))) {
      auto* cd = reinterpret_cast<NMCUSTOMDRAW*>(lp);
      if (cd->dwDrawStage == CDDS_PREPAINT) {
        RECT all;
        GetClientRect(nm->hwndFrom, &all);
        FillSolid(cd->hdc, all, color::kBar);
        // Asks for a notification per item; without this answer the CDDS_ITEMPREPAINT branch below
        // would not be reached.
        return CDRF_NOTIFYITEMDRAW;
      }
      if (cd->dwDrawStage == CDDS_ITEMPREPAINT) {
        RECT r = cd->rc;
        FillSolid(cd->hdc, r, color::kBar);
        FillSolid(cd->hdc, {r.right - 1, r.top + 4, r.right, r.bottom - 4}, color::kBorder);
        wchar_t text[256] = {};
        HDITEMW hi{};
        hi.mask = HDI_TEXT;
        hi.pszText = text;
        // One less than the zeroed buffer holds, so the text stays NUL-terminated even when a long
        // heading is cut.
        hi.cchTextMax = 255;
        SendMessageW(nm->hwndFrom, HDM_GETITEMW, cd->dwItemSpec, reinterpret_cast<LPARAM>(&hi));
        r.left += Px(hwnd, 6);
        DrawTextIn(cd->hdc, text, r, UiFont(Px(hwnd, 13)), color::kDimText, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
        // Tells the header that the item is done, or it would draw its standard look over this
        // one.
        return CDRF_SKIPDEFAULT;
      }
    }
  }
  return CallWindowProcW(old, hwnd, msg, wp, lp);
}

// Window procedure of the box around the list view. It answers state queries, draws the frame,
// keeps the list view inside it and turns the list view's zero-based notifications into callbacks
// with 1-based rows, where 0 means no row.
LRESULT ListProc(ReportList* self, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  HWND lv = ListViewOf(hwnd);
  if (msg == QueryMsg()) {
    // The low byte of wp is the query and the bits above it are the 1-based row: 0x305 is query 5
    // for row 3.
    int code = static_cast<int>(wp & 0xff), row = static_cast<int>(wp >> 8);
    HWND reply = reinterpret_cast<HWND>(lp);
    switch (code) {
      case probe::kRowCount: return self->RowCount();
      case probe::kCurrentRow: return self->CurrentRow();
      // Cells are joined by tabs and rows by newlines, so two rows of two cells come back as
      // "a\tb\nc\td".
      case probe::kRows: {
        std::wstring all;
        int rows = self->RowCount(), cols = ColumnCount(lv);
        for (int r = 0; r < rows; r++) {
          if (r) all += L'\n';
          for (int c = 0; c < cols; c++) {
            if (c) all += L'\t';
            all += ItemText(lv, r, c);
          }
        }
        ReplyText(hwnd, reply, code, all);
        return 1;
      }
      case probe::kColumns: {
        std::wstring all;
        for (size_t c = 0; c < self->columns.size(); c++) {
          if (c) all += L'\t';
          // The width comes from the live control, so it is in screen pixels and follows the
          // user's dragging, unlike the design width kept in columns.
          all += Wide(self->columns[c].heading) + L":" +
                 std::to_wstring(SendMessageW(lv, LVM_GETCOLUMNWIDTH, c, 0));
        }
        ReplyText(hwnd, reply, code, all);
        return 1;
      }
      case probe::kRowRect: {
        if (row < 1 || row > self->RowCount()) return 0;
        // Scrolls the row into view first, as the position of a row scrolled away would lie
        // outside the visible list.
        SendMessageW(lv, LVM_ENSUREVISIBLE, row - 1, FALSE);
        RECT r{};
        // The message reads the wanted part of the item from r.left before it overwrites the
        // rectangle.
        r.left = LVIR_BOUNDS;
        if (!SendMessageW(lv, LVM_GETITEMRECT, row - 1, reinterpret_cast<LPARAM>(&r))) return 0;
        MapWindowPoints(lv, hwnd, reinterpret_cast<POINT*>(&r), 2);
        // Top goes in the low word and bottom in the high word, in the box's client pixels: 20 and
        // 38 give 38 * 65536 + 20 = 2490388.
        return MAKELONG(r.top, r.bottom);
      }
    }
    return 0;
  }
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      BufferedPaint p(hwnd);
      FillSolid(p.dc, p.rc, color::kPanel);
      FrameSolid(p.dc, p.rc, color::kBorder);
      return 0;
    }
    case WM_SIZE:
      // Leaves one pixel on each side for the frame drawn in WM_PAINT: a 200 x 100 box gets a 198
      // x 98 list. While the box itself is being created there is no list view yet, so Create does
      // the first sizing.
      if (lv) SetWindowPos(lv, nullptr, 1, 1, LOWORD(lp) - 2, HIWORD(lp) - 2, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    case WM_NOTIFY: {
      auto* nm = reinterpret_cast<NMHDR*>(lp);
      if (nm->hwndFrom != lv) break;
      if (nm->code == NM_DBLCLK) {
        int item = reinterpret_cast<NMITEMACTIVATE*>(lp)->iItem;
        // A double click on the empty area has item -1 and is reported as row 0.
        Fire(self->onDoubleClick, item >= 0 ? item + 1 : 0);
        return 0;
      }
      if (nm->code == LVN_ITEMCHANGED) {
        auto* v = reinterpret_cast<NMLISTVIEW*>(lp);
        // Moving the selection sends one change for the row that loses it and one for the row that
        // gains it; this lets just the gain through. SetCurrentRow passes here too, so selecting
        // from code also fires onSelect.
        if ((v->uChanged & LVIF_STATE) && (v->uNewState & LVIS_SELECTED) && !(v->uOldState & LVIS_SELECTED)) {
          Fire(self->onSelect, v->iItem + 1);
        }
        return 0;
      }
      break;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

// Builds the box, then the list view in it, then subclasses both the list view and its header.
// Returns false when either window can't be made. Columns may be added before or after this call.
bool ReportList::Create() {
  Init();
  static bool common = [] {
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_LISTVIEW_CLASSES};
    return InitCommonControlsEx(&icc) != FALSE;
  }();
  (void)common;
  RegisterClassOnce(L"QVSkinList", Thunk<ReportList, ListProc>);
  if (!CreateControl(L"QVSkinList", WS_CLIPCHILDREN, 0, L"")) return false;
  HWND lv = CreateWindowExW(0, WC_LISTVIEWW, L"",
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                            1, 1, 1, 1, hwnd, nullptr, g_inst, nullptr);
  if (!lv) return false;
  RECT box;
  GetClientRect(hwnd, &box);
  SetWindowPos(lv, nullptr, 1, 1, std::max<int>(box.right - 2, 1), std::max<int>(box.bottom - 2, 1), SWP_NOZORDER | SWP_NOACTIVATE);
  Subclass(lv, kListOldProc, ListViewProc);
  SendMessageW(lv, WM_SETFONT, reinterpret_cast<WPARAM>(UiFont(Px(hwnd, 13))), FALSE);
  if (HWND header = reinterpret_cast<HWND>(SendMessageW(lv, LVM_GETHEADER, 0, 0))) {
    Subclass(header, kHeaderOldProc, HeaderProc);
  }
  SendMessageW(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  SendMessageW(lv, LVM_SETBKCOLOR, 0, color::kPanel);
  SendMessageW(lv, LVM_SETTEXTBKCOLOR, 0, color::kPanel);
  SendMessageW(lv, LVM_SETTEXTCOLOR, 0, color::kText);
  // Columns added earlier were only recorded. They are moved out first because AddColumn records
  // each one again; without the swap they would be doubled, and the loop would walk a vector that
  // grows under it.
  std::vector<ListColumn> cols;
  cols.swap(columns);
  for (const ListColumn& c : cols) AddColumn(c.heading, c.width);
  return true;
}

// The width is in design pixels and is scaled here; zero or less gives a hidden column. Before
// Create the column is just remembered.
void ReportList::AddColumn(const Text& heading, int width) {
  columns.push_back({heading, width});
  HWND lv = ListViewOf(hwnd);
  if (!lv) return;
  std::wstring w = Wide(heading);
  LVCOLUMNW c{};
  c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
  c.cx = Px(hwnd, std::max(width, 0));
  c.pszText = &w[0];
  c.iSubItem = static_cast<int>(columns.size()) - 1;
  SendMessageW(lv, LVM_INSERTCOLUMNW, columns.size() - 1, reinterpret_cast<LPARAM>(&c));
}

// Appends a row and returns its 1-based number, or 0 on failure. With two rows present the new one
// gets index 2, its second cell is set through SetCell(3, 2, ...) and 3 is returned.
int ReportList::AddRow(const std::vector<Text>& cells) {
  HWND lv = ListViewOf(hwnd);
  if (!lv) return 0;
  std::wstring first = cells.empty() ? std::wstring() : Wide(cells[0]);
  LVITEMW it{};
  it.mask = LVIF_TEXT;
  it.iItem = RowCount();
  it.pszText = &first[0];
  int idx = static_cast<int>(SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)));
  if (idx < 0) return 0;
  for (size_t c = 1; c < cells.size(); c++) SetCell(idx + 1, static_cast<int>(c) + 1, cells[c]);
  return idx + 1;
}

void ReportList::SetCell(int row, int col, const Text& value) {
  HWND lv = ListViewOf(hwnd);
  if (!lv || row < 1 || col < 1) return;
  std::wstring w = Wide(value);
  LVITEMW it{};
  it.iSubItem = col - 1;
  it.pszText = &w[0];
  SendMessageW(lv, LVM_SETITEMTEXTW, row - 1, reinterpret_cast<LPARAM>(&it));
}

Text ReportList::Cell(int row, int col) const {
  HWND lv = ListViewOf(hwnd);
  if (!lv || row < 1 || col < 1 || row > RowCount()) return {};
  return Gbk(ItemText(lv, row - 1, col - 1));
}

int ReportList::RowCount() const {
  HWND lv = ListViewOf(hwnd);
  return lv ? static_cast<int>(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0)) : 0;
}

void ReportList::DeleteAllRows() {
  if (HWND lv = ListViewOf(hwnd)) SendMessageW(lv, LVM_DELETEALLITEMS, 0, 0);
}

// The search starts before the first item and gives -1 when nothing is selected, which the + 1
// turns into 0.
int ReportList::CurrentRow() const {
  HWND lv = ListViewOf(hwnd);
  if (!lv) return 0;
  return static_cast<int>(SendMessageW(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)) + 1;
}

// Clears selection and focus on all items first (index -1 means all), so a row out of range, such
// as 0, leaves nothing selected.
void ReportList::SetCurrentRow(int row) {
  HWND lv = ListViewOf(hwnd);
  if (!lv) return;
  LVITEMW it{};
  it.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  it.state = 0;
  SendMessageW(lv, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&it));
  if (row < 1 || row > RowCount()) return;
  it.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(lv, LVM_SETITEMSTATE, row - 1, reinterpret_cast<LPARAM>(&it));
  SendMessageW(lv, LVM_ENSUREVISIBLE, row - 1, FALSE);
}

// ---- PopupMenu ------------------------------------------------------------------------------

namespace {

constexpr int kMenuPad = 4;
constexpr int kSeparatorH = 9;

// Design pixels (96 DPI) to the menu's pixels.
int MenuPx(const PopupMenu* m, int designPixels) { return MulDiv(designPixels, m->dpi_, 96); }

int MenuRowHeight(const PopupMenu* m, int index) {  // index 1-based
  return MenuPx(m, m->items_[index - 1].separator ? kSeparatorH : m->itemHeight);
}

// Sums the rows above, since separators are lower than items. Count() + 1 is a valid index here
// and gives the bottom of the last row, which Show uses for the height.
int MenuItemTop(const PopupMenu* m, int index) {
  int y = MenuPx(m, kMenuPad);
  for (int i = 1; i < index; i++) y += MenuRowHeight(m, i);
  return y;
}

// Returns 0 for the padding above and below the items. Separators and disabled items are returned
// like others, so callers must filter them.
int MenuItemAt(const PopupMenu* m, int y) {
  int top = MenuPx(m, kMenuPad);
  for (int i = 1; i <= m->Count(); i++) {
    int h = MenuRowHeight(m, i);
    if (y >= top && y < top + h) return i;
    top += h;
  }
  return 0;
}

PopupMenu* MenuRoot(PopupMenu* m) {
  while (m->parent_) m = m->parent_;
  return m;
}

bool Choosable(const PopupMenu* m, int index) {
  return index >= 1 && index <= m->Count() && !m->items_[index - 1].separator && !m->items_[index - 1].disabled;
}

// Also takes the keys back from the submenu, so that the arrows move in this menu again.
void CloseSub(PopupMenu* m) {
  if (m->openSub_ && m->openSub_ <= m->Count() && m->items_[m->openSub_ - 1].submenu)
    m->items_[m->openSub_ - 1].submenu->Close();
  m->openSub_ = 0;
  m->keysToSub_ = false;
}

// The item at index must have a submenu. If it is already open, only the routing of keys changes,
// which avoids closing and showing it again.
void OpenSub(PopupMenu* m, int index, bool keys) {
  if (m->openSub_ == index && m->items_[index - 1].submenu->IsOpen()) {
    m->keysToSub_ = keys;
    return;
  }
  CloseSub(m);
  PopupMenu* sub = m->items_[index - 1].submenu.get();
  RECT r;
  GetWindowRect(m->hwnd_, &r);
  // Lines up the submenu's first row with the item that opens it, since both menus start with the
  // same padding. At 96 DPI, a menu at 100 with the item at 34 gives 130, and the submenu's first
  // row lands on 134.
  int top = r.top + MenuItemTop(m, index) - MenuPx(m, kMenuPad);
  sub->parent_ = m;
  sub->Show(m->hwnd_, r.right - 2, top, &r);
  if (!sub->IsOpen()) return;
  m->openSub_ = index;
  m->keysToSub_ = keys;
  if (keys) sub->hot_ = 0;
}

// An item with a submenu opens it; any other closes the whole tree and then calls the handler of
// its own menu, with its index in that menu and not in the root.
void MenuChoose(PopupMenu* m, int index) {
  if (!Choosable(m, index)) return;
  if (m->items_[index - 1].submenu) {
    OpenSub(m, index, false);
    return;
  }
  // The handler of a submenu may change or close the whole tree: keep it before closing.
  std::function<void(int)> handler = m->onClick;
  MenuRoot(m)->Close();
  Fire(handler, index);
}

void MenuMoveHot(PopupMenu* m, int step) {
  int n = m->Count();
  for (int k = 0, i = m->hot_; k < n; k++) {
    // Wraps at both ends on 1-based numbers. With five items, down from 5 gives (5 - 1 + 1) % 5 +
    // 1 = 1. Up from 1 gives -1 % 5 = -1, which the added n turns into 4, so item 5. The loop
    // makes at most n steps, so a menu of nothing but separators ends too.
    i = ((i - 1 + step) % n + n) % n + 1;
    if (!m->items_[i - 1].separator) {
      m->hot_ = i;
      break;
    }
  }
  InvalidateRect(m->hwnd_, nullptr, FALSE);
}

// Keys reach the root (it has the focus); with a submenu taking them, they go down to it.
void MenuKey(PopupMenu* m, WPARAM key) {
  if (m->keysToSub_ && m->openSub_ && m->items_[m->openSub_ - 1].submenu->IsOpen()) {
    PopupMenu* sub = m->items_[m->openSub_ - 1].submenu.get();
    // Left and Escape close just the deepest menu that takes keys: the inner test sends the key
    // further down while that submenu has one of its own taking them.
    if ((key == VK_LEFT || key == VK_ESCAPE) && !sub->keysToSub_) {
      CloseSub(m);
      return;
    }
    MenuKey(sub, key);
    return;
  }
  if (key == VK_ESCAPE) MenuRoot(m)->Close();
  if (key == VK_DOWN) MenuMoveHot(m, 1);
  if (key == VK_UP) MenuMoveHot(m, -1);
  // Must come before MenuChoose, which would open the submenu without giving it the keys.
  if ((key == VK_RIGHT || key == VK_RETURN) && Choosable(m, m->hot_) && m->items_[m->hot_ - 1].submenu) {
    OpenSub(m, m->hot_, true);
    return;
  }
  if (key == VK_RETURN) MenuChoose(m, m->hot_);
}

// True when `other` is a window of this menu tree (a submenu taking a click, say).
bool InMenuTree(PopupMenu* root, HWND other) {
  for (PopupMenu* m = root; m; ) {
    if (m->hwnd_ == other) return true;
    m = m->openSub_ ? m->items_[m->openSub_ - 1].submenu.get() : nullptr;
  }
  return false;
}

void DrawArrow(HDC dc, int x, int yMid, int size, COLORREF c) {
  POINT pts[3] = {{x, yMid - size}, {x + size, yMid}, {x, yMid + size}};
  HBRUSH b = CreateSolidBrush(c);
  HPEN pen = CreatePen(PS_SOLID, 1, c);
  HGDIOBJ ob = SelectObject(dc, b), op = SelectObject(dc, pen);
  Polygon(dc, pts, 3);
  // A GDI object can't be deleted while it is selected, so the old ones go back first.
  SelectObject(dc, ob);
  SelectObject(dc, op);
  DeleteObject(b);
  DeleteObject(pen);
}

void DrawTick(HDC dc, int x, int yMid, const PopupMenu* m, COLORREF c) {
  HPEN pen = CreatePen(PS_SOLID, MenuPx(m, 2), c);
  HGDIOBJ op = SelectObject(dc, pen);
  MoveToEx(dc, x, yMid, nullptr);
  LineTo(dc, x + MenuPx(m, 3), yMid + MenuPx(m, 3));
  LineTo(dc, x + MenuPx(m, 9), yMid - MenuPx(m, 4));
  SelectObject(dc, op);
  DeleteObject(pen);
}

LRESULT CALLBACK MenuProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Show passes the PopupMenu as the creation parameter. Messages that come before this one, or
  // after WM_NCDESTROY clears the pointer, go to the default procedure.
  if (msg == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
  }
  auto* m = reinterpret_cast<PopupMenu*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!m) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == QueryMsg()) {
    int code = static_cast<int>(wp & 0xff), row = static_cast<int>(wp >> 8);
    switch (code) {
      case probe::kKind: return static_cast<int>(Kind::Menu);
      case probe::kRowCount: return m->Count();
      case probe::kCurrentRow: return m->hot_;
      case probe::kRows: {
        std::wstring all;
        for (int i = 0; i < m->Count(); i++) {
          const PopupMenu::Item& it = m->items_[i];
          // Separators are listed too, so the line number matches the 1-based item number. A
          // ticked, greyed item reads "text\tchecked\tdisabled".
          all += (i ? L"\n" : L"") + Wide(it.text);
          if (it.checked) all += L"\tchecked";
          if (it.disabled) all += L"\tdisabled";
        }
        ReplyText(hwnd, reinterpret_cast<HWND>(lp), code, all);
        return 1;
      }
      case probe::kRowRect:
        if (row < 1 || row > m->Count()) return 0;
        return MAKELONG(MenuItemTop(m, row), MenuItemTop(m, row) + MenuRowHeight(m, row));
    }
    return 0;
  }
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;
    case WM_MOUSEACTIVATE:
      // A submenu leaves the activation with the root, which closes when it loses it.
      return m->parent_ ? MA_NOACTIVATE : MA_ACTIVATE;
    case WM_PAINT: {
      BufferedPaint p(hwnd);
      FillSolid(p.dc, p.rc, color::kPanel);
      FrameSolid(p.dc, p.rc, color::kBorder);
      for (int i = 1; i <= m->Count(); i++) {
        int top = MenuItemTop(m, i);
        const PopupMenu::Item& it = m->items_[i - 1];
        int rowH = MenuRowHeight(m, i), pad = MenuPx(m, kMenuPad);
        if (it.separator) {
          int inset = MenuPx(m, 10), line = std::max(1, MenuPx(m, 1));
          FillSolid(p.dc, {inset, top + rowH / 2, p.rc.right - inset, top + rowH / 2 + line}, color::kBorder);
          continue;
        }
        RECT r{pad, top, p.rc.right - pad, top + rowH};
        // The item whose submenu is open stays lit while the pointer is elsewhere.
        if ((i == m->hot_ || i == m->openSub_) && !it.disabled) FillSolid(p.dc, r, color::kAccent);
        COLORREF fg = it.disabled ? color::kDimText : color::kText;
        if (it.checked) DrawTick(p.dc, r.left + MenuPx(m, 3), (r.top + r.bottom) / 2, m, fg);
        if (it.submenu) DrawArrow(p.dc, r.right - MenuPx(m, 12), (r.top + r.bottom) / 2, MenuPx(m, 4), fg);
        r.left += MenuPx(m, 16);
        r.right -= MenuPx(m, 18);
        if (!it.hint.empty())
          DrawTextIn(p.dc, Wide(it.hint), r, UiFont(MenuPx(m, 13)), i == m->hot_ ? color::kText : color::kDimText,
                     DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
        DrawTextIn(p.dc, Wide(it.text), r, UiFont(MenuPx(m, 14)), fg, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
      }
      return 0;
    }
    case WM_MOUSEMOVE: {
      int i = MenuItemAt(m, static_cast<short>(HIWORD(lp)));
      // Over a separator, a disabled item or the padding nothing is hot, but an open submenu stays
      // open until another item is pointed at.
      if (i && (m->items_[i - 1].separator || m->items_[i - 1].disabled)) i = 0;
      if (i != m->hot_) {
        m->hot_ = i;
        InvalidateRect(hwnd, nullptr, FALSE);
        // Pointing at an item opens its submenu, or closes another one.
        if (i && m->items_[i - 1].submenu)
          OpenSub(m, i, false);
        else if (i && m->openSub_)
          CloseSub(m);
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      RECT r;
      GetClientRect(hwnd, &r);
      POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      if (!PtInRect(&r, pt)) {
        MenuRoot(m)->Close();
        return 0;
      }
      MenuChoose(m, MenuItemAt(m, pt.y));
      return 0;
    }
    case WM_KEYDOWN:
      MenuKey(m, wp);
      return 0;
    case WM_ACTIVATE:
      // lp is the window being activated. The close is posted, not done here, so the menu isn't
      // destroyed in the middle of the activation change.
      if (LOWORD(wp) == WA_INACTIVE && !InMenuTree(MenuRoot(m), reinterpret_cast<HWND>(lp)))
        PostMessageW(MenuRoot(m)->hwnd_ ? MenuRoot(m)->hwnd_ : hwnd, WM_CLOSE, 0, 0);
      return 0;
    case WM_CLOSE:
      // Submenu windows are owned by their menu's window, so the system destroys them along with
      // it.
      DestroyWindow(hwnd);
      return 0;
    case WM_NCDESTROY:
      SetNameProp(hwnd, {});
      // The window can go without PopupMenu::Close, through WM_CLOSE or with its owner, so the
      // object is told here. The parent forgets its open submenu only if it is this one.
      if (m->hwnd_ == hwnd) {
        m->hwnd_ = nullptr;
        if (m->parent_ && m->parent_->openSub_ && m->parent_->items_[m->parent_->openSub_ - 1].submenu.get() == m)
          m->parent_->openSub_ = 0;
      }
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

void PopupMenu::AddItem(const Text& text, const Text& hint, bool checked, bool disabled) {
  Item it;
  it.text = text;
  it.hint = hint;
  it.checked = checked;
  it.disabled = disabled;
  items_.push_back(std::move(it));
}

void PopupMenu::AddSeparator(const Text& text) {
  Item it;
  it.text = text;
  it.separator = true;
  items_.push_back(std::move(it));
}

// The submenu is allocated on its own, so the returned reference survives later additions to
// items_, but not Clear. It takes the itemHeight of this moment; later changes in the parent don't
// reach it.
PopupMenu& PopupMenu::AddSubmenu(const Text& text, const Text& subName) {
  Item it;
  it.text = text;
  it.submenu = std::make_unique<PopupMenu>();
  it.submenu->name = subName;
  it.submenu->itemHeight = itemHeight;
  it.submenu->parent_ = this;
  items_.push_back(std::move(it));
  return *items_.back().submenu;
}

void PopupMenu::Clear() {
  // Windows must go before the items, as an open submenu's WM_NCDESTROY still reads its parent's
  // items_.
  Close();
  items_.clear();
  hot_ = 0;
}

void PopupMenu::Popup(HWND owner, int sx, int sy) {
  parent_ = nullptr;
  Show(owner, sx, sy, nullptr);
}

void PopupMenu::Show(HWND owner, int sx, int sy, const RECT* beside) {
  Init();
  Close();
  RegisterClassOnce(L"QVSkinMenu", MenuProc);
  // At the scale of the window it opens from (a submenu: its menu's), as the rest of the skin.
  dpi_ = parent_ ? parent_->dpi_ : Dpi(owner);
  int w = MenuPx(this, width);
  HDC dc = GetDC(nullptr);
  for (const Item& it : items_) {
    if (it.separator) continue;
    SIZE sz{}, hint{};
    std::wstring t = Wide(it.text), h = Wide(it.hint);
    HGDIOBJ old = SelectObject(dc, UiFont(MenuPx(this, 14)));
    GetTextExtentPoint32W(dc, t.c_str(), static_cast<int>(t.size()), &sz);
    SelectObject(dc, UiFont(MenuPx(this, 13)));
    if (!h.empty()) GetTextExtentPoint32W(dc, h.c_str(), static_cast<int>(h.size()), &hint);
    SelectObject(dc, old);
    // At 96 DPI a label of 60 and a hint of 40 need 60 + 40 + 24 + 48 = 172. The 48 covers the
    // paddings, the tick and arrow margins (4 + 4 + 16 + 18 = 42) and a little slack.
    w = std::max<int>(w, sz.cx + (hint.cx ? hint.cx + MenuPx(this, 24) : 0) + MenuPx(this, 48));
  }
  ReleaseDC(nullptr, dc);
  int h = MenuItemTop(this, Count() + 1) + MenuPx(this, kMenuPad);
  // Keep it on the screen the point is on; a submenu goes to the left of its menu when the right
  // has no room.
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  MONITORINFO mi{sizeof(mi)};
  if (GetMonitorInfoW(MonitorFromPoint({sx, sy}, MONITOR_DEFAULTTONEAREST), &mi)) work = mi.rcWork;
  // beside is the parent menu's rectangle. With its left edge at 500 and a width of 200, the
  // submenu starts at 302 and overlaps it by two pixels, as on the right side.
  if (beside && sx + w > work.right) sx = beside->left - w + 2;
  // The left and top limits are applied last, so a menu larger than the work area keeps its first
  // items visible.
  sx = std::max<int>(work.left, std::min<int>(sx, work.right - w));
  sy = std::max<int>(work.top, std::min<int>(sy, work.bottom - h));
  hot_ = 0;
  openSub_ = 0;
  keysToSub_ = false;
  if (owner && !parent_) owner = GetAncestor(owner, GA_ROOT);
  DWORD ex = WS_EX_TOOLWINDOW | WS_EX_TOPMOST | (parent_ ? WS_EX_NOACTIVATE : 0);
  hwnd_ = CreateWindowExW(ex, L"QVSkinMenu", Wide(name).c_str(), WS_POPUP, sx, sy, w, h, owner, nullptr, g_inst, this);
  if (!hwnd_) return;
  SetNameProp(hwnd_, name);
  // A submenu is shown without activation, or the root would lose the focus through which all keys
  // arrive.
  if (parent_) {
    ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
    return;
  }
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  SetFocus(hwnd_);
}

// Closes submenus first and may be called when nothing is open.
void PopupMenu::Close() {
  for (Item& it : items_)
    if (it.submenu) it.submenu->Close();
  openSub_ = 0;
  keysToSub_ = false;
  if (hwnd_) DestroyWindow(hwnd_);
  hwnd_ = nullptr;
}

// The window holds a bare pointer to this object, so it must be gone before the object is.
PopupMenu::~PopupMenu() { Close(); }

}  // namespace skin
