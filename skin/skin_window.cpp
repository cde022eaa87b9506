// Forms, the skinned frame and the message box.
#include <algorithm>

#include "skin/internal.h"

namespace skin {
using namespace detail;

namespace {

// The two class names keep forms and frames in separate window classes, registered with their own
// procedures through Thunk. Both classes get CS_DBLCLKS, without which the WM_LBUTTONDBLCLK cases
// below would not be reached by a real double click.
const wchar_t* kWindowClass = L"QVSkinWindow";
const wchar_t* kFrameClass = L"QVSkinFrame";

Window* AsWindow(Control* c) { return c && c->kind() == Kind::Window ? static_cast<Window*>(c) : nullptr; }

// EnumChildWindows also visits grandchildren, so nested forms are told as well. Returning TRUE
// keeps the enumeration going past children that are not forms.
BOOL CALLBACK ActivateChild(HWND h, LPARAM active) {
  if (Window* w = AsWindow(FromHwnd(h))) Fire(w->onActivate, active != 0);
  return TRUE;
}

// Takes the form's new client width in physical pixels and stores it back in design units of 96
// dpi: 1200 pixels at 144 dpi become dx = 800. Frames created with an explicit width are left
// alone.
BOOL CALLBACK ResizeFrame(HWND h, LPARAM width) {
  Control* c = FromHwnd(h);
  if (c && c->kind() == Kind::Frame && static_cast<SkinFrame*>(c)->autoWidth_) {
    c->dx = MulDiv(static_cast<int>(width), 96, Dpi(h));
    SetWindowPos(h, nullptr, 0, 0, static_cast<int>(width), Px(h, c->dy), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return TRUE;
}

// Runs for descendants when the top-level window changes scale. The design coordinates stay as
// they are; the pixel position is worked out from them again.
BOOL CALLBACK PlaceChildAtDpi(HWND h, LPARAM) {
  if (Control* c = FromHwnd(h)) {
    PlaceAtDpi(c);
    InvalidateRect(h, nullptr, FALSE);
  }
  return TRUE;
}

bool IsFrame(HWND h) {
  Control* c = FromHwnd(h);
  return c && c->kind() == Kind::Frame;
}

constexpr int kSizingBorder = 5;

// A point (screen) on the sizing border of hwnd's top-level window, when that one is resizable.
bool OnSizingBorder(HWND hwnd, LPARAM lp) {
  HWND root = GetAncestor(hwnd, GA_ROOT);
  if (!root || !(GetWindowLongPtrW(root, GWL_STYLE) & WS_THICKFRAME) || IsZoomed(root)) return false;
  // The casts to short keep the sign. On a monitor left of or above the primary one, screen
  // coordinates are negative and a plain LOWORD would turn -10 into 65526.
  POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
  RECT wr;
  GetWindowRect(root, &wr);
  // Negative amounts shrink the rectangle, so what is left is the inside of the window. A point
  // that misses it lies on the border.
  InflateRect(&wr, -Px(root, kSizingBorder), -Px(root, kSizingBorder));
  return !PtInRect(&wr, pt);
}

// A resizable form: the sizing border along its edges, the caption over its frame's bar.
LRESULT ResizableHit(HWND hwnd, LPARAM lp) {
  POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
  RECT wr;
  GetWindowRect(hwnd, &wr);
  if (!IsZoomed(hwnd)) {
    // Corners reach further along an edge than the border is thick, which makes the diagonal grips
    // easier to catch.
    int b = Px(hwnd, kSizingBorder), corner = Px(hwnd, 16);
    bool left = pt.x < wr.left + b, right = pt.x >= wr.right - b;
    bool top = pt.y < wr.top + b, bottom = pt.y >= wr.bottom - b;
    // On a side edge the corner test replaces the thin top and bottom test. At 96 dpi a point 3
    // pixels from the left and 12 below the top gives HTTOPLEFT, while 20 below the top gives
    // HTLEFT.
    if (left || right) {
      top = top || pt.y < wr.top + corner;
      bottom = bottom || pt.y >= wr.bottom - corner;
    } else if (top || bottom) {
      left = pt.x < wr.left + corner;
      right = pt.x >= wr.right - corner;
    }
    if (top) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    if (bottom) return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
  }
  // Reached inside the border, or anywhere when maximised. Direct children are enough here,
  // because a frame is looked for on the form itself.
  for (HWND h = GetWindow(hwnd, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
    RECT fr;
    if (IsFrame(h) && IsWindowVisible(h) && GetWindowRect(h, &fr) && PtInRect(&fr, pt)) return HTCAPTION;
  }
  return HTCLIENT;
}

// The frame's window is the caption of a resizable top-level form (the system moves, snaps and
// maximises it then).
bool FrameIsCaption(HWND frame) {
  HWND parent = GetParent(frame);
  return parent && !(GetWindowLongPtrW(parent, GWL_STYLE) & WS_CHILD) &&
         (GetWindowLongPtrW(parent, GWL_STYLE) & WS_THICKFRAME);
}

const wchar_t* kBorderOldProc = L"QVSkinBorderProc";

// Lets a child window that would cover the sizing border give it up: HTTRANSPARENT makes the
// system ask the window below in the same thread, down to the form that answers with the sizing
// code.
LRESULT CALLBACK PassBorderProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  WNDPROC old = Original(hwnd, kBorderOldProc, msg);
  if (msg == WM_NCHITTEST && OnSizingBorder(hwnd, lp)) return HTTRANSPARENT;
  return CallWindowProcW(old, hwnd, msg, wp, lp);
}

// WS_MAXIMIZEBOX is set by Window::Create for resizable forms, so a double click on the bar of a
// fixed-size form does nothing here.
void ToggleMaximizedWindow(HWND root) {
  if (root && (GetWindowLongPtrW(root, GWL_STYLE) & WS_MAXIMIZEBOX)) ShowWindow(root, IsZoomed(root) ? SW_RESTORE : SW_MAXIMIZE);
}

LRESULT WindowProc(Window* self, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Messages can arrive before an object is tied to the window; those get the default treatment.
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  // The hook runs ahead of the form's own handling and can replace it for any message, painting
  // and closing included. Its return value counts only if it sets handled.
  if (self->onMessage) {
    bool handled = false;
    LRESULT r = self->onMessage(msg, wp, lp, handled);
    if (handled) return r;
  }
  if (msg == PaintBgMsg()) {
    // The sender passes its device context in wp and a pointer to the rectangle in lp, so the
    // pointer must stay valid for the length of the call.
    PaintFormBackground(hwnd, reinterpret_cast<HDC>(wp), *reinterpret_cast<RECT*>(lp));
    return 1;
  }
  // The style is read afresh because Reparent can turn a resizable form into a child, which then
  // must not size or maximise itself.
  bool sizable = self->resizable && !(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD);
  switch (msg) {
    case WM_NCHITTEST:
      if (self->clickThrough) return HTTRANSPARENT;
      if (sizable) return ResizableHit(hwnd, lp);
      // A child form along the edge of a resizable one (the video area) lets the border through.
      if (OnSizingBorder(hwnd, lp)) return HTTRANSPARENT;
      break;
    case WM_NCCALCSIZE:
      if (sizable && wp) return 0;  // no system frame: the client is the whole window
      break;
    case WM_GETMINMAXINFO: {
      if (!sizable) break;
      auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
      mm->ptMinTrackSize = {Px(hwnd, self->minWidth), Px(hwnd, self->minHeight)};
      // Maximised: the work area of its monitor, not past its edges as a system frame would be.
      MONITORINFO mi{sizeof(mi)};
      if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi)) {
        // The position is relative to the monitor, not to the desktop. A monitor starting at 1920
        // whose work area starts at 1980 gives x = 60.
        mm->ptMaxPosition = {mi.rcWork.left - mi.rcMonitor.left, mi.rcWork.top - mi.rcMonitor.top};
        mm->ptMaxSize = {mi.rcWork.right - mi.rcWork.left, mi.rcWork.bottom - mi.rcWork.top};
      }
      return 0;
    }
    case WM_DPICHANGED: {
      if (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD) break;
      // Children first, at the new scale; the new size then lays out what follows the size.
      EnumChildWindows(hwnd, PlaceChildAtDpi, 0);
      // LOWORD(wp) is the new dpi. The callback runs before the window takes the size suggested by
      // the system, and the WM_SIZE from that resize then stretches automatic frames.
      Fire(self->onDpiChanged, static_cast<int>(LOWORD(wp)));
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    // Reporting the background as erased avoids a flash, since WM_PAINT draws the whole background
    // through a buffer.
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      BufferedPaint p(hwnd);
      PaintFormBackground(hwnd, p.dc, p.rc);
      return 0;
    }
    case WM_ACTIVATE: {
      bool active = LOWORD(wp) != WA_INACTIVE;
      Fire(self->onActivate, active);
      // A child form (the video area) counts as active while its top-level window is.
      EnumChildWindows(hwnd, ActivateChild, active);
      // The default handling still has to run: it gives the keyboard focus to the window being
      // activated.
      break;
    }
    case WM_SIZE:
      // Frames are widened before onSize runs, so a layout done in that callback already sees
      // their new width.
      EnumChildWindows(hwnd, ResizeFrame, LOWORD(lp));
      Fire(self->onSize, static_cast<int>(LOWORD(lp)), static_cast<int>(HIWORD(lp)));
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDBLCLK:
      Fire(self->onDoubleClick, static_cast<int>(static_cast<short>(LOWORD(lp))),
           static_cast<int>(static_cast<short>(HIWORD(lp))));
      return 0;
    case WM_CLOSE: {
      bool keep = false;
      if (self->onClose) {
        try {
          // onClose returns true to allow closing. If it throws, keep stays false and the window
          // closes, so a failing callback cannot leave a form that refuses to go away.
          keep = !self->onClose();
        } catch (...) {
        }
      }
      if (keep) return 0;
      // The owner must be enabled before the window is destroyed; otherwise the system finds it
      // disabled and activates some other window.
      if (self->modal_ && self->owner && self->ownerWasEnabled_) EnableWindow(self->owner, TRUE);
      DestroyWindow(hwnd);
      return 0;
    }
    case WM_DESTROY:
      Fire(self->onDestroy);
      // Covers a modal form destroyed without EndModal, for example through WM_CLOSE. The empty
      // message gets GetMessageW in RunModal to return, so that the loop looks at endModal_ again.
      if (self->modal_) {
        self->endModal_ = true;
        PostMessageW(nullptr, WM_NULL, 0, 0);
      }
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Title-bar buttons from the left: 1 menu, 2 minimise, 3 close, right-aligned in the bar.
constexpr int kButtonW = 34;

LRESULT FrameProc(SkinFrame* self, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  // Returns the button number under a client point, or 0 for none. It relies on ButtonRect giving
  // an empty rectangle for hidden buttons, which PtInRect never matches.
  auto hit = [&](LPARAM p) {
    POINT pt{static_cast<short>(LOWORD(p)), static_cast<short>(HIWORD(p))};
    for (int n = 1; n <= 4; n++) {
      RECT r = self->ButtonRect(n);
      if (PtInRect(&r, pt)) return n;
    }
    return 0;
  };
  if (msg == QueryMsg()) {
    // The low byte of wp picks the question and the bits above it carry the button number, so the
    // close button is asked for with 3 << 8 added. The answer is the button's centre in client
    // pixels, or 0 when it is not shown.
    if ((wp & 0xff) == probe::kButtonRect) {
      RECT r = self->ButtonRect(static_cast<int>(wp >> 8));
      if (IsRectEmpty(&r)) return 0;
      return MAKELONG((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    return 0;
  }
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      BufferedPaint p(hwnd);
      PaintFrame(hwnd, p.dc);
      return 0;
    }
    case WM_SETTEXT: {
      // The default handler stores the text first; PaintFrame reads it back from the window when
      // it repaints.
      LRESULT r = DefWindowProcW(hwnd, msg, wp, lp);
      InvalidateRect(hwnd, nullptr, FALSE);
      return r;
    }
    case WM_NCHITTEST: {
      // Outside the buttons of a resizable form's bar, the form answers (caption, sizing border).
      POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      // Hit tests arrive in screen coordinates while the button rectangles are in client ones.
      ScreenToClient(hwnd, &pt);
      if (FrameIsCaption(hwnd) && !hit(MAKELPARAM(pt.x, pt.y))) return HTTRANSPARENT;
      break;
    }
    case WM_LBUTTONDBLCLK:
      if (!hit(lp)) {
        ToggleMaximizedWindow(GetAncestor(hwnd, GA_ROOT));
        return 0;
      }
      // The second press of a fast double click arrives as this message instead of WM_LBUTTONDOWN.
      // Handing it on makes two quick clicks on a button count as two.
      return FrameProc(self, hwnd, WM_LBUTTONDOWN, wp, lp);
    case WM_MOUSEMOVE: {
      int h = hit(lp);
      // Repainting only on a change of button keeps plain mouse movement from redrawing the bar.
      if (h != self->hot_) {
        self->hot_ = h;
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      // Leave tracking ends once WM_MOUSELEAVE has been delivered, so it is requested again on
      // each move.
      TRACKMOUSEEVENT t{sizeof(t), TME_LEAVE, hwnd, 0};
      TrackMouseEvent(&t);
      return 0;
    }
    case WM_MOUSELEAVE:
      if (self->hot_) {
        self->hot_ = 0;
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
    case WM_LBUTTONDOWN: {
      int h = hit(lp);
      if (h) {
        self->pressed_ = h;
        // With the capture the release is delivered here even if the mouse has left the bar;
        // otherwise the button would stay drawn as pressed.
        SetCapture(hwnd);
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
      }
      HWND root = GetAncestor(hwnd, GA_ROOT);
      // Only a button really held starts the system's move (not a click sent by a tool).
      if (root && !IsZoomed(root) && GetKeyState(VK_LBUTTON) < 0) {
        POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
        ClientToScreen(hwnd, &pt);
        // Makes the press look like one on a system caption. The root's default handling then runs
        // the move loop, which needs the capture free and the point in screen coordinates.
        ReleaseCapture();
        SendMessageW(root, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(pt.x, pt.y));
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      int pressed = self->pressed_;
      if (!pressed) return 0;
      // Cleared before ReleaseCapture, because that call sends WM_CAPTURECHANGED back into this
      // procedure. The local copy still knows which button was pressed.
      self->pressed_ = 0;
      if (GetCapture() == hwnd) ReleaseCapture();
      InvalidateRect(hwnd, nullptr, FALSE);
      // Letting go anywhere else cancels the click.
      if (hit(lp) != pressed) return 0;
      self->hot_ = 0;  // a menu, the taskbar or nothing is under the mouse next
      HWND root = GetAncestor(hwnd, GA_ROOT);
      if (pressed == 1) {
        Fire(self->onButton, 1);
      } else if (pressed == 2) {
        ShowWindow(root, SW_MINIMIZE);
      } else if (pressed == 3) {
        // Posted, not sent, so that this handler has returned before the form and its frame are
        // destroyed.
        PostMessageW(root, WM_CLOSE, 0, 0);
      } else if (pressed == 4) {
        ToggleMaximizedWindow(root);
      }
      return 0;
    }
    // Another window took the capture in the middle of a press, so the release may never come
    // here; the press is dropped without running the button.
    case WM_CAPTURECHANGED:
      if (self->pressed_) {
        self->pressed_ = 0;
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void Line(HDC hdc, int x1, int y1, int x2, int y2) {
  MoveToEx(hdc, x1, y1, nullptr);
  LineTo(hdc, x2, y2);
}

// Carries the painting state through the single LPARAM of EnumChildWindows. It lives on the stack
// of PaintFormBackground, which is enough because the enumeration finishes before that returns.
struct FrameChildren {
  HDC hdc;
  RECT rc;
  HWND form;
};

BOOL CALLBACK PaintFrameUnder(HWND h, LPARAM lp) {
  auto* f = reinterpret_cast<FrameChildren*>(lp);
  // The enumeration goes down to grandchildren, whose frames belong to another form's background.
  if (GetParent(h) != f->form || !IsWindowVisible(h)) return TRUE;
  Control* c = FromHwnd(h);
  if (!c || c->kind() != Kind::Frame) return TRUE;
  RECT wr;
  GetWindowRect(h, &wr);
  MapWindowPoints(nullptr, f->form, reinterpret_cast<POINT*>(&wr), 2);
  RECT both;
  if (!IntersectRect(&both, &wr, &f->rc)) return TRUE;
  POINT old;
  // PaintFrame draws from (0, 0) of the frame. Moving the origin puts that at the frame's place in
  // the form: for a frame at (10, 20) its corner lands on (10, 20). The old origin is put back for
  // the next frame.
  OffsetViewportOrgEx(f->hdc, wr.left, wr.top, &old);
  PaintFrame(h, f->hdc);
  SetViewportOrgEx(f->hdc, old.x, old.y, nullptr);
  return TRUE;
}

}  // namespace

namespace detail {

// Serves both WM_PAINT and the background request from controls, so the two give the same picture.
// A transparent child form shows its parent's background instead of its own colour, and then has
// no border either.
void PaintFormBackground(HWND form, HDC hdc, const RECT& rc) {
  Window* w = AsWindow(FromHwnd(form));
  if (w && w->transparent && GetParent(form)) {
    PaintParentBackground(form, hdc);
  } else {
    FillSolid(hdc, rc, w ? w->background : color::kBack);
  }
  if (w && w->border && !w->transparent) {
    RECT client;
    GetClientRect(form, &client);
    FrameSolid(hdc, client, color::kBorder);
  }
  // Frames sit under every other control: draw them too, for transparent controls above them.
  FrameChildren f{hdc, rc, form};
  EnumChildWindows(form, PaintFrameUnder, reinterpret_cast<LPARAM>(&f));
}

// Draws in the frame's own client coordinates into whatever context it is given, so it works for
// the frame's own painting and for PaintFrameUnder alike.
void PaintFrame(HWND hwnd, HDC hdc) {
  auto* self = static_cast<SkinFrame*>(FromHwnd(hwnd));
  RECT rc;
  GetClientRect(hwnd, &rc);
  if (!self || rc.right < 4 || rc.bottom < 4) return;
  FillSolid(hdc, rc, color::kBar);
  FillSolid(hdc, {rc.left, rc.bottom - 1, rc.right, rc.bottom}, color::kBorder);
  auto s = [hwnd](int v) { return Px(hwnd, v); };
  int textRight = rc.right - s(8);
  for (int n = 1; n <= 4; n++) {
    RECT b = self->ButtonRect(n);
    if (IsRectEmpty(&b)) continue;
    // The caption ends 8 units left of the leftmost visible button, whichever that is, and is cut
    // with an ellipsis there.
    textRight = std::min<int>(textRight, b.left - s(8));
    bool hot = self->hot_ == n, down = self->pressed_ == n;
    if (hot || down) {
      // The close button turns red for both hover and press; the others have a separate shade for
      // each.
      COLORREF bg = n == 3 ? RGB(0xc4, 0x2b, 0x1c) : (down ? color::kPressed : color::kHover);
      FillSolid(hdc, b, bg);
    }
    HPEN pen = CreatePen(PS_SOLID, s(2), color::kText);
    HGDIOBJ old = SelectObject(hdc, pen);
    HGDIOBJ oldBrush = SelectObject(hdc, GetStockObject(NULL_BRUSH));
    int cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;
    if (n == 1) {
      for (int k = -5; k <= 5; k += 5) Line(hdc, cx - s(7), cy + s(k), cx + s(7), cy + s(k));
    } else if (n == 2) {
      Line(hdc, cx - s(7), cy + s(4), cx + s(7), cy + s(4));
    } else if (n == 4) {
      HWND root = GetAncestor(hwnd, GA_ROOT);
      if (root && IsZoomed(root)) {  // restore: two windows, one behind the other
        Rectangle(hdc, cx - s(6), cy - s(3), cx + s(4), cy + s(7));
        Line(hdc, cx - s(3), cy - s(6), cx + s(7), cy - s(6));
        Line(hdc, cx + s(7), cy - s(6), cx + s(7), cy + s(4));
      } else {
        Rectangle(hdc, cx - s(6), cy - s(6), cx + s(7), cy + s(7));
      }
    } else {
      Line(hdc, cx - s(6), cy - s(6), cx + s(6), cy + s(6));
      Line(hdc, cx + s(6), cy - s(6), cx - s(6), cy + s(6));
    }
    // The pen has to be out of the context before DeleteObject, as GDI does not delete a selected
    // object properly.
    SelectObject(hdc, oldBrush);
    SelectObject(hdc, old);
    DeleteObject(pen);
  }
  RECT tr{rc.left + s(self->captionLeft), rc.top, textRight, rc.bottom};
  DrawTextIn(hdc, GetWindowTextString(hwnd), tr, UiFont(s(15)), color::kText,
             DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS);
}

}  // namespace detail

// ---- Window ---------------------------------------------------------------------------------

void PassSizingBorder(HWND window) {
  // The property marks a window that already has this procedure. Installing it twice would make
  // PassBorderProc its own predecessor and the call would never end.
  if (window && IsWindow(window) && !GetPropW(window, kBorderOldProc)) Subclass(window, kBorderOldProc, PassBorderProc);
}

bool Window::Create() {
  Init();
  if (hwnd) return true;
  RegisterClassOnce(kWindowClass, Thunk<Window, WindowProc>, CursorId(IDC_ARROW), CS_DBLCLKS);
  if (child) {
    return CreateControl(kWindowClass, WS_CLIPCHILDREN, 0, Wide(title)) != nullptr;
  }
  DWORD style = WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX;
  if (resizable) style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
  DWORD ex = taskbar ? WS_EX_APPWINDOW : WS_EX_TOOLWINDOW;
  int dpi = SystemDpi();
  // x and y are screen pixels and go in unscaled, while dx and dy are design units: 400 wide at
  // 144 dpi gives 600 pixels.
  HWND h = CreateWindowExW(ex, kWindowClass, Wide(title).c_str(), style, x, y, MulDiv(dx, dpi, 96), MulDiv(dy, dpi, 96),
                           owner, nullptr, g_inst, this);
  if (!h) return false;
  // Created on a monitor of another scale: sized for that one.
  if (Dpi(h) != dpi) SetWindowPos(h, nullptr, 0, 0, Px(h, dx), Px(h, dy), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Creation sends WM_NCCALCSIZE with a zero wParam, which WindowProc does not handle.
  // SWP_FRAMECHANGED asks again with a nonzero one, and that removes the system frame.
  if (resizable) SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  SetNameProp(h, name);
  if (visible) ShowWindow(h, SW_SHOW);
  return true;
}

void Window::SetTitle(const Text& t) {
  title = t;
  if (hwnd) SetWindowTextW(hwnd, Wide(t).c_str());
}

Text Window::Title() const { return hwnd ? Gbk(GetWindowTextString(hwnd)) : title; }

// Takes the same path as the user closing the form, so onClose can refuse and the window may still
// exist afterwards.
void Window::Close() {
  if (hwnd) SendMessageW(hwnd, WM_CLOSE, 0, 0);
}

void Window::Reparent(HWND newParent, int nx, int ny) {
  if (!hwnd) return;
  LONG_PTR st = GetWindowLongPtrW(hwnd, GWL_STYLE);
  if (newParent) {
    // WS_CHILD has to be set before SetParent gives the window a parent. On the way back the order
    // is reversed: detach first, then drop WS_CHILD.
    st = (st & ~static_cast<LONG_PTR>(WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX)) | WS_CHILD | WS_CLIPSIBLINGS;
    SetWindowLongPtrW(hwnd, GWL_STYLE, st);
    SetParent(hwnd, newParent);
    child = true;
  } else {
    SetParent(hwnd, nullptr);
    st = (st & ~static_cast<LONG_PTR>(WS_CHILD)) | WS_POPUP;
    SetWindowLongPtrW(hwnd, GWL_STYLE, st);
    child = false;
  }
  parent = newParent;
  x = nx, y = ny;
  // A child's place is in design pixels of its new parent; a top-level one's in screen pixels.
  int px = newParent ? Px(newParent, nx) : nx, py = newParent ? Px(newParent, ny) : ny;
  SetWindowPos(hwnd, nullptr, px, py, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void Window::SetTopmost(bool on) {
  if (hwnd) SetWindowPos(hwnd, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// The units depend on the form: screen pixels for an existing top-level one, design units for a
// child or a form not yet created.
void Window::MoveTo(int nx, int ny, int w, int h) {
  if (hwnd && !(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD)) {
    SetPixelBounds(nx, ny, w, h);
    return;
  }
  x = nx, y = ny, dx = w, dy = h;
  PlaceAtDpi(this);
}

void Window::ToggleMaximized() { ToggleMaximizedWindow(hwnd); }

bool Window::IsMaximized() const { return hwnd && IsZoomed(hwnd); }

// Physical pixels once the window exists, the design width before that.
int Window::ClientWidth() const {
  RECT r{};
  if (hwnd) GetClientRect(hwnd, &r);
  return hwnd ? r.right : dx;
}

int Window::ClientHeight() const {
  RECT r{};
  if (hwnd) GetClientRect(hwnd, &r);
  return hwnd ? r.bottom : dy;
}

int Window::RunModal() {
  if (!hwnd && !Create()) return 0;
  modal_ = true;
  endModal_ = false;
  // Remembered so that an owner already disabled, say by an outer modal form, is not enabled by
  // this one ending.
  ownerWasEnabled_ = owner && IsWindowEnabled(owner);
  if (ownerWasEnabled_) EnableWindow(owner, FALSE);
  ShowWindow(hwnd, SW_SHOW);
  SetForegroundWindow(hwnd);
  MSG m;
  while (!endModal_ && hwnd) {
    BOOL r = GetMessageW(&m, nullptr, 0, 0);
    if (r <= 0) {
      // GetMessageW has consumed the quit message, so it is posted again with the same exit code.
      // A result of -1 is an error and just ends this loop.
      if (r == 0) PostQuitMessage(static_cast<int>(m.wParam));  // let the outer loop end too
      break;
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  if (owner && ownerWasEnabled_) EnableWindow(owner, TRUE);  // before the destroy: keeps activation
  // Still needed when the loop was left by a quit or an error, with the window alive.
  if (hwnd) DestroyWindow(hwnd);
  if (owner && IsWindow(owner)) SetForegroundWindow(owner);
  modal_ = false;
  // A form closed without EndModal returns whatever modalResult_ held before the loop.
  return modalResult_;
}

void Window::EndModal(int result) {
  if (modal_ && endModal_) return;  // the first ending wins (OK before a late time-out)
  modalResult_ = result;
  endModal_ = true;
  PostMessageW(nullptr, WM_NULL, 0, 0);  // wakes the modal loop when this runs inside a sent message
  if (owner && ownerWasEnabled_) EnableWindow(owner, TRUE);
  if (hwnd) DestroyWindow(hwnd);
}

// ---- SkinFrame ------------------------------------------------------------------------------

bool SkinFrame::Create() {
  if (hwnd) return true;
  Init();
  RegisterClassOnce(kFrameClass, Thunk<SkinFrame, FrameProc>, CursorId(IDC_ARROW), CS_DBLCLKS);
  if (!parent) return false;
  // No width given means the frame follows its parent, here at creation and later through
  // ResizeFrame.
  if (dx <= 0) {
    RECT r;
    GetClientRect(parent, &r);
    autoWidth_ = true;
    dx = MulDiv(r.right, 96, Dpi(parent));
  }
  if (dy <= 0) dy = barHeight;
  if (!CreateControl(kFrameClass, 0, 0, Wide(caption))) return false;
  // At the bottom of the z-order the frame cannot cover controls that share its area.
  SetWindowPos(hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (!(GetWindowLongPtrW(parent, GWL_STYLE) & WS_CHILD)) SetWindowTextW(parent, Wide(caption).c_str());
  return true;
}

void SkinFrame::SetCaption(const Text& t) {
  caption = t;
  if (!hwnd) return;
  std::wstring w = Wide(t);
  SetWindowTextW(hwnd, w.c_str());
  // The top-level window's title follows, for the taskbar.
  HWND p = GetParent(hwnd);
  if (p && !(GetWindowLongPtrW(p, GWL_STYLE) & WS_CHILD)) SetWindowTextW(p, w.c_str());
}

Text SkinFrame::Caption() const { return hwnd ? Gbk(GetWindowTextString(hwnd)) : caption; }

// The one source of button geometry for painting, hit testing and the query message, so a change
// here moves all three together. The result is in client pixels once the window exists, in design
// units before.
RECT SkinFrame::ButtonRect(int n) const {
  bool shown[5] = {false, menuButton, minimizeButton, closeButton, maximizeButton};
  if (n < 1 || n > 4 || !shown[n]) return RECT{0, 0, 0, 0};
  int w = dx, h = dy, bw = kButtonW, bar = barHeight, inset = 4, most = 30;
  if (hwnd) {
    RECT r;
    GetClientRect(hwnd, &r);
    w = r.right, h = r.bottom;
    bw = Px(hwnd, kButtonW), bar = Px(hwnd, barHeight), inset = Px(hwnd, 4), most = Px(hwnd, 30);
  }
  // Too narrow for three buttons or too low: none is shown, even if only one was asked for.
  if (w < bw * 3 || h < 16) return RECT{0, 0, 0, 0};
  int bh = std::min(h, most);
  // Buttons are centred in the bar, not in the frame, which may be taller. At 96 dpi with a height
  // of 400 and a bar of 36, bh is 30 and top is 3.
  int top = (std::min(h, bar) - bh) / 2;
  // From the right: close, maximise, minimise, menu.
  const int order[4] = {3, 4, 2, 1};
  // Walks left past the visible buttons until it meets n. At 96 dpi and width 500, close spans 462
  // to 496 and maximise 428 to 462; with maximise hidden, minimise takes 428 to 462.
  int right = w - inset;
  for (int k : order) {
    if (k == n) break;
    if (shown[k]) right -= bw;
  }
  return RECT{right - bw, top, right, top + bh};
}

// ---- message box ----------------------------------------------------------------------------

int ShowMessageBox(HWND owner, const Text& title, const Text& text, int timeoutMs) {
  // Returns 1 for OK or Enter, 2 for Escape or closing the box, and 0 for a time-out or when the
  // box cannot be created.
  Init();
  // Disabling a child control would leave the rest of its window usable, so the owner is raised to
  // the top-level window.
  if (owner) owner = GetAncestor(owner, GA_ROOT);
  std::wstring wtext = Wide(text);
  RECT tr{0, 0, 380, 0};
  HDC dc = GetDC(nullptr);
  HGDIOBJ oldFont = SelectObject(dc, UiFont(14));
  DrawTextW(dc, wtext.c_str(), static_cast<int>(wtext.size()), &tr, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, oldFont);
  ReleaseDC(nullptr, dc);
  int textW = std::max<int>(tr.right, 200), textH = std::max<int>(tr.bottom, 18);
  textH = std::min(textH, 600);
  // Margins of 24 on both sides; from top to bottom the bar, a gap, the text, a gap, the button
  // and the bottom margin. The shortest text gives 248 by 138.
  int w = textW + 48, h = 36 + 18 + textH + 18 + 32 + 16;

  RECT area;
  if (owner && IsWindowVisible(owner) && !IsIconic(owner)) {
    GetWindowRect(owner, &area);
  } else {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  Window box;
  box.name = "消息框";
  box.title = title;
  box.owner = owner;
  box.taskbar = owner == nullptr;
  // Kept hidden until RunModal shows it, so the box appears with its controls in place.
  box.visible = false;
  box.x = (area.left + area.right - MulDiv(w, SystemDpi(), 96)) / 2;
  box.y = (area.top + area.bottom - MulDiv(h, SystemDpi(), 96)) / 2;
  box.dx = w, box.dy = h;
  // Preset for closing by the title bar, which does not go through EndModal.
  box.modalResult_ = 2;
  if (!box.Create()) return 0;

  SkinFrame frame;
  frame.parent = box.hwnd;
  frame.name = "消息框标题";
  frame.caption = title;
  frame.menuButton = false;
  frame.minimizeButton = false;
  frame.Create();

  Label label;
  label.parent = box.hwnd;
  label.name = "消息文本";
  label.text = text;
  label.centerVertically = false;
  label.SetBounds(24, 36 + 18, textW, textH + 2);
  label.Create();

  Button ok;
  ok.parent = box.hwnd;
  ok.name = "确定按钮";
  ok.text = "确定";
  ok.SetBounds(w - 24 - 90, h - 16 - 32, 90, 32);
  ok.onClick = [&box] { box.EndModal(1); };
  ok.Create();

  box.onMessage = [&box](UINT msg, WPARAM wp, LPARAM, bool& handled) -> LRESULT {
    if (msg == WM_KEYDOWN && (wp == VK_RETURN || wp == VK_ESCAPE)) {
      handled = true;
      box.EndModal(wp == VK_RETURN ? 1 : 2);
    }
    return 0;
  };
  Timer timeout;
  timeout.onTick = [&] {
    // Stopped first so that it cannot tick again while the box is being taken down.
    timeout.Stop();
    box.EndModal(0);
  };
  if (timeoutMs > 0) timeout.Start(timeoutMs);
  // The callbacks hold references to these locals, which is fine because the call does not return
  // before the box has ended.
  return box.RunModal();
}

}  // namespace skin
