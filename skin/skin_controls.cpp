// Button, picture box, label, edit box and slider.
#include <algorithm>

#include "skin/internal.h"

namespace skin {
using namespace detail;

namespace {

// The cast to short keeps the sign. While a button is held the window has the capture, so the
// pointer can be left of or above it: a low word of 0xFFFB must read as -5, not 65531.
int MouseX(LPARAM lp) { return static_cast<short>(LOWORD(lp)); }
int MouseY(LPARAM lp) { return static_cast<short>(HIWORD(lp)); }

// Expects client coordinates in lp, as mouse button messages carry them. The release handlers need
// this test because a captured mouse reports its release to the window even when the pointer is
// far outside it. The right and bottom edges count as outside.
bool Inside(HWND hwnd, LPARAM lp) {
  RECT r;
  GetClientRect(hwnd, &r);
  POINT pt{MouseX(lp), MouseY(lp)};
  return PtInRect(&r, pt) != FALSE;
}

// One request yields one WM_MOUSELEAVE and then lapses. The callers therefore ask again on the
// first move after each entry, using hot_ or hovering_ to tell that move from the later ones.
void TrackLeave(HWND hwnd) {
  TRACKMOUSEEVENT t{sizeof(t), TME_LEAVE, hwnd, 0};
  TrackMouseEvent(&t);
}

// Draws pic centred in rc at the window's scale, scaled down (keeping its shape) when it does not
// fit.
void DrawPictureFit(HWND hwnd, HDC hdc, const Picture& pic, const RECT& rc) {
  int w = rc.right - rc.left, h = rc.bottom - rc.top;
  int pw = Px(hwnd, pic.width), ph = Px(hwnd, pic.height);
  if (pw > w || ph > h) {
    // The tighter side decides, so the shape survives. At 96 DPI a 200x100 picture in a 100x80
    // area gives min(0.5, 0.8) = 0.5, is drawn at 100x50 and starts 15 pixels down.
    double s = std::min(static_cast<double>(w) / pw, static_cast<double>(h) / ph);
    // Truncation could turn a very thin picture into zero pixels, and Picture::Draw paints nothing
    // at such a size.
    pw = std::max(1, static_cast<int>(pw * s));
    ph = std::max(1, static_cast<int>(ph * s));
  }
  pic.Draw(hdc, rc.left + (w - pw) / 2, rc.top + (h - ph) / 2, pw, ph);
}

// The query of the picture a control shows (its name, "" for none); other queries get 0.
LRESULT ReplyPictureName(HWND hwnd, WPARAM wp, LPARAM lp, const PictureRef& picture) {
  // The low byte of wp holds the query code and lp the window that wants the answer. BaseProc
  // deals with the codes common to all kinds of control.
  if ((wp & 0xff) != probe::kPictureName) return 0;
  ReplyText(hwnd, reinterpret_cast<HWND>(lp), probe::kPictureName, Wide(picture ? picture->name : Text()));
  return 1;
}

// ---- Button ---------------------------------------------------------------------------------

LRESULT ButtonProc(Button* self, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Without an object there is no state to act on, so the default procedure gets the message and
  // the branches below can use self freely.
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == QueryMsg()) return ReplyPictureName(hwnd, wp, lp, self->picture);
  switch (msg) {
    case WM_ERASEBKGND:
      // Claims the erasing is done. WM_PAINT covers the whole client area from a buffer, and a
      // separate erase would show as flicker.
      return 1;
    case WM_PAINT: {
      BufferedPaint p(hwnd);
      // Comes first because a picture may be partly transparent, and a picture button at rest has
      // no fill of its own.
      PaintParentBackground(hwnd, p.dc);
      bool enabled = IsWindowEnabled(hwnd) != FALSE;
      // Pressed wins over hover: during a click both flags are normally set.
      COLORREF bg = self->down_ ? color::kPressed : (self->hot_ ? color::kHover : color::kPanel);
      if (self->picture) {
        // Picture buttons stay flat until the mouse is over them.
        if (self->down_ || self->hot_) FillSolid(p.dc, p.rc, bg);
        DrawPictureFit(hwnd, p.dc, *self->picture, p.rc);
      } else {
        FillSolid(p.dc, p.rc, bg);
        FrameSolid(p.dc, p.rc, self->hot_ ? color::kAccent : color::kBorder);
        DrawTextIn(p.dc, GetWindowTextString(hwnd), p.rc, UiFont(Px(hwnd, self->fontHeight)),
                   enabled ? color::kText : color::kDimText, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
      }
      return 0;
    }
    case WM_SETTEXT: {
      // The default procedure stores the text, and WM_PAINT reads it back from the window, so the
      // repaint is requested after the store.
      LRESULT r = DefWindowProcW(hwnd, msg, wp, lp);
      InvalidateRect(hwnd, nullptr, FALSE);
      return r;
    }
    case WM_MOUSEMOVE:
      // Only the first move after an entry changes the look. Later moves cost neither a repaint
      // nor a new leave request.
      if (!self->hot_) {
        self->hot_ = true;
        TrackLeave(hwnd);
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
    case WM_MOUSELEAVE:
      self->hot_ = false;
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDOWN:
    // The class has CS_DBLCLKS, so the second press of a quick pair arrives as a double-click.
    // Handling it as a press lets two quick clicks fire onClick twice.
    case WM_LBUTTONDBLCLK:
      self->down_ = true;
      SetCapture(hwnd);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_LBUTTONUP: {
      // Saved before ReleaseCapture, which sends WM_CAPTURECHANGED at once, and that branch clears
      // down_. Testing the field afterwards would lose every click.
      bool was = self->down_;
      self->down_ = false;
      if (GetCapture() == hwnd) ReleaseCapture();
      // A click that did not come from the mouse (a driver, a tool) leaves no hover behind.
      POINT cursor;
      if (GetCursorPos(&cursor) && WindowFromPoint(cursor) != hwnd) self->hot_ = false;
      InvalidateRect(hwnd, nullptr, FALSE);
      // The handler may destroy this window: nothing touches it afterwards.
      if (was && Inside(hwnd, lp)) Fire(self->onClick);
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Another window took the capture in mid-press. Dropping the press here keeps a later
      // release from counting as a click. After a normal release down_ is already false and
      // nothing happens.
      if (self->down_) {
        self->down_ = false;
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- PictureBox -----------------------------------------------------------------------------

LRESULT PictureProc(PictureBox* self, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == QueryMsg()) return ReplyPictureName(hwnd, wp, lp, self->picture);
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      BufferedPaint p(hwnd);
      PaintParentBackground(hwnd, p.dc);
      // With no picture the box shows just its parent's background.
      if (self->picture) DrawPictureFit(hwnd, p.dc, *self->picture, p.rc);
      return 0;
    }
    case WM_SETCURSOR:
      // The hand appears only where a click does something. Without a handler the default
      // procedure puts up the class cursor.
      if (self->onClick && LOWORD(lp) == HTCLIENT) {
        SetCursor(LoadCursorW(nullptr, CursorId(IDC_HAND)));
        return TRUE;
      }
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // No repaint is needed, as the pressed state is not drawn here. It only lets the release
      // tell a full click from a button that went down elsewhere.
      self->down_ = true;
      SetCapture(hwnd);
      return 0;
    case WM_LBUTTONUP: {
      bool was = self->down_;
      self->down_ = false;
      if (GetCapture() == hwnd) ReleaseCapture();
      if (was && Inside(hwnd, lp)) Fire(self->onClick);
      return 0;
    }
    case WM_CAPTURECHANGED:
      self->down_ = false;
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- Label ----------------------------------------------------------------------------------

LRESULT LabelProc(Label* self, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_NCHITTEST:
      return HTTRANSPARENT;  // clicks go to what lies beneath
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      BufferedPaint p(hwnd);
      if (self->opaque) {
        FillSolid(p.dc, p.rc, self->background);
        FrameSolid(p.dc, p.rc, color::kBorder);
      } else {
        PaintParentBackground(hwnd, p.dc);
      }
      std::wstring t = GetWindowTextString(hwnd);
      HFONT font = UiFont(Px(hwnd, self->fontHeight), self->fontWeight, self->charset);
      UINT align = self->align == Label::Center ? DT_CENTER : self->align == Label::Right ? DT_RIGHT : DT_LEFT;
      RECT rc = p.rc;
      if (self->centerVertically) {
        // DT_CALCRECT draws nothing and rewrites the rectangle, hence the copy. The font and the
        // word breaking must match those of the real drawing below, or the measured height would
        // belong to a different layout.
        RECT calc = rc;
        HGDIOBJ old = SelectObject(p.dc, font);
        DrawTextW(p.dc, t.c_str(), static_cast<int>(t.size()), &calc, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | align);
        SelectObject(p.dc, old);
        int h = calc.bottom - calc.top;
        // A 20 pixel text in a label 60 high starts at (60 - 20) / 2 = 20. Text that is as tall as
        // the label or taller stays at the top, so that its first line is not pushed out of view.
        if (h < rc.bottom) rc.top = (rc.bottom - h) / 2;
      }
      DrawTextIn(p.dc, t, rc, font, self->textColor, DT_WORDBREAK | align);
      return 0;
    }
    case WM_SETTEXT: {
      LRESULT r = DefWindowProcW(hwnd, msg, wp, lp);
      InvalidateRect(hwnd, nullptr, FALSE);
      return r;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- Edit -----------------------------------------------------------------------------------

const wchar_t* kEditOwnerProp = L"QVSkinEditOwner";
// Both names are properties on the inner system edit: one leads to the owning Edit, this one holds
// the window procedure that InnerEditProc forwards to.
const wchar_t* kEditOldProc = L"QVSkinEditProc";

// Null once ~Edit has removed the property. InnerEditProc then merely forwards, and no handler of
// a dead object is called.
Edit* EditOf(HWND inner) { return reinterpret_cast<Edit*>(GetPropW(inner, kEditOwnerProp)); }

void FireEnter(Edit* e) { Fire(e->onEnter); }
HWND g_clickEntering = nullptr;  // the edit whose click is moving the focus into it

// The system edit inside the skinned box: reports entering and double-clicks.
LRESULT CALLBACK InnerEditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Must run for every message, WM_NCDESTROY included, because that is when Original removes its
  // property and unhooks this procedure. The pointer it returns still serves to forward that last
  // message.
  WNDPROC old = Original(hwnd, kEditOldProc, msg);
  Edit* e = EditOf(hwnd);
  if (msg == WM_NCDESTROY) {
    RemovePropW(hwnd, kEditOwnerProp);
    // From here on the Edit's methods use their stored text and leave the dead window alone.
    if (e) e->inner_ = nullptr;
    return CallWindowProcW(old, hwnd, msg, wp, lp);
  }
  if (e) {
    // An exception from a handler must not pass through a window procedure into the system code
    // that called it.
    try {
      if (msg == WM_LBUTTONDOWN && GetFocus() != hwnd) {
        // Entered by a click: the hint goes before the caret lands in it.
        FireEnter(e);
        // The onEnter handler may have destroyed this edit. In that case neither e nor the old
        // procedure may be used again.
        if (!IsWindow(hwnd)) return 0;
        g_clickEntering = hwnd;
        // The system edit takes the focus while it handles the press, so WM_SETFOCUS arrives
        // nested inside this call and finds g_clickEntering set. That is how one click reports one
        // entry.
        LRESULT r = CallWindowProcW(old, hwnd, msg, wp, lp);
        g_clickEntering = nullptr;
        return r;
      }
      if (msg == WM_SETFOCUS) {
        LRESULT r = CallWindowProcW(old, hwnd, msg, wp, lp);
        // A click already reported the entry.
        if (g_clickEntering != hwnd) FireEnter(e);
        // The frame belongs to the box, and EditProc picks its colour by whether the inner edit
        // has the focus.
        if (HWND box = GetParent(hwnd)) InvalidateRect(box, nullptr, FALSE);
        return r;
      }
      if (msg == WM_KILLFOCUS) {
        // This only queues a repaint. The box is painted later, when the focus has moved on, and
        // so gets its normal frame colour. The message itself still goes to the system edit below.
        if (HWND box = GetParent(hwnd)) InvalidateRect(box, nullptr, FALSE);
      }
      if (msg == WM_LBUTTONDBLCLK) {
        // Forwarded first, so the edit has made its own double-click selection by the time the
        // handler runs.
        LRESULT r = CallWindowProcW(old, hwnd, msg, wp, lp);
        Fire(e->onDoubleClick);
        return r;
      }
    } catch (...) {
    }
  }
  return CallWindowProcW(old, hwnd, msg, wp, lp);
}

// Made once and kept for the life of the process. The system does not free a brush returned for a
// colour message, so a new one per message would pile up.
HBRUSH PanelBrush() {
  static HBRUSH b = CreateSolidBrush(color::kPanel);
  return b;
}

LRESULT EditProc(Edit* self, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  // Null while the box is being created, before Edit::Create has made the inner window, and again
  // after that window is destroyed. Each use below has to allow for this.
  HWND inner = self->inner_;
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      BufferedPaint p(hwnd);
      PaintParentBackground(hwnd, p.dc);
      FillSolid(p.dc, p.rc, color::kPanel);
      bool focused = inner && GetFocus() == inner;
      FrameSolid(p.dc, p.rc, focused ? color::kAccent : color::kBorder);
      return 0;
    }
    case WM_SIZE:
      if (inner) {
        // Also after a change of scale: the font follows.
        SendMessageW(inner, WM_SETFONT, reinterpret_cast<WPARAM>(UiFont(Px(hwnd, self->fontHeight))), FALSE);
        // At 96 DPI, with fontHeight 14 and a box of 200x30, h is min(26, 20) = 20 and m is 6. The
        // inner edit then sits at (6, 5) and is 188 wide. A low box limits h to its own height
        // less 4.
        int h = std::min<int>(HIWORD(lp) - 4, Px(hwnd, self->fontHeight + 6));
        int m = Px(hwnd, 6);
        SetWindowPos(inner, nullptr, m, (HIWORD(lp) - h) / 2, LOWORD(lp) - 2 * m, h, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    case WM_CTLCOLOREDIT:
    // A read-only or disabled edit asks for its colours with the static message. Answering both
    // alike keeps it matching the panel colour EditProc fills around it.
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wp);
      SetTextColor(dc, color::kText);
      SetBkColor(dc, color::kPanel);
      return reinterpret_cast<LRESULT>(PanelBrush());
    }
    case WM_COMMAND:
      // Edit::SetText raises settingText_ while it works, since the inner edit reports EN_CHANGE
      // before SetWindowTextW returns. Changes made through that method therefore stay silent.
      if (HIWORD(wp) == EN_CHANGE && !self->settingText_) Fire(self->onChange);
      return 0;
    case WM_LBUTTONDOWN:
      if (inner && GetFocus() != inner) {
        FireEnter(self);
        // Reached by a click on the rim around the inner edit. The field is read again because the
        // onEnter handler may have destroyed the inner window, which clears it.
        if (self->inner_) {
          g_clickEntering = self->inner_;
          SetFocus(self->inner_);
          g_clickEntering = nullptr;
        }
      }
      return 0;
    // The box speaks for its inner edit: text, typed characters.
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
    case WM_CHAR:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_PASTE:
    case EM_SETSEL:
    case EM_REPLACESEL:
      // This also makes BaseProc's text query work for an edit: it asks the box for its text and
      // receives the inner edit's content.
      if (inner) return SendMessageW(inner, msg, wp, lp);
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- Slider ---------------------------------------------------------------------------------

constexpr int kThumb = 12;

// Half a thumb is kept free at each end, so the round thumb is not cut off at 0 or at the maximum.
// The thumb is never taller than the window, and the inset shrinks with it.
int SliderInset(HWND hwnd) {
  RECT r;
  GetClientRect(hwnd, &r);
  return std::min<int>(Px(hwnd, kThumb), r.bottom) / 2;
}

int SliderValueAt(const Slider* s, HWND hwnd, int x) {
  RECT r;
  GetClientRect(hwnd, &r);
  int inset = SliderInset(hwnd);
  int span = r.right - 2 * inset;
  if (span <= 0 || s->max <= 0) return 0;
  // The inverse of SliderX, rounded to the nearest value by adding half the span. With a width of
  // 212, inset 6, span 200 and max 100, x = 57 gives (5100 + 100) / 200 = 26. The 64-bit product
  // keeps a large max from overflowing.
  long long v = (static_cast<long long>(x - inset) * s->max + span / 2) / span;
  // A drag may run past either end of the track; the value then rests at 0 or at max.
  return static_cast<int>(std::clamp<long long>(v, 0, s->max));
}

int SliderX(HWND hwnd, int value, int max) {
  RECT r;
  GetClientRect(hwnd, &r);
  int inset = SliderInset(hwnd);
  int span = r.right - 2 * inset;
  if (max <= 0 || span <= 0) return inset;
  long long v = std::clamp(value, 0, max);
  // With inset 6, span 200 and max 100, the value 50 lands at 6 + 50 * 200 / 100 = 106. The value
  // was clamped first, so the result lies between the two insets.
  return inset + static_cast<int>(v * span / max);
}

// The path for changes made with the mouse. It fires onChange, after pos is stored so that the
// handler can read it, and stays quiet while the pointer moves within one value. SetPos changes
// the position without firing.
void SliderTrack(Slider* s, HWND hwnd, int x) {
  int v = SliderValueAt(s, hwnd, x);
  if (v == s->pos) return;
  s->pos = v;
  InvalidateRect(hwnd, nullptr, FALSE);
  Fire(s->onChange);
}

void SliderLetGo(Slider* s, HWND hwnd) {
  if (!s->dragging_) return;
  // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED back into SliderProc. With the
  // flag still set, that message would end the drag a second time and fire onRelease twice.
  s->dragging_ = false;
  if (GetCapture() == hwnd) ReleaseCapture();
  InvalidateRect(hwnd, nullptr, FALSE);
  Fire(s->onRelease);
}

LRESULT SliderProc(Slider* self, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == QueryMsg()) {
    // Numbers are returned as the message result itself. The marks go out as text through
    // ReplyText: marks 5 and 10 are sent as "5 10".
    switch (wp & 0xff) {
      case probe::kSliderPos: return self->pos;
      case probe::kSliderMax: return self->max;
      case probe::kSliderPos2: return self->pos2;
      case probe::kSliderMax2: return self->max2;
      case probe::kSliderIdle: return self->idle ? 1 : 0;
      case probe::kSliderMarks: {
        std::wstring text;
        for (int m : self->marks) text += (text.empty() ? L"" : L" ") + std::to_wstring(m);
        ReplyText(hwnd, reinterpret_cast<HWND>(lp), probe::kSliderMarks, text);
        return 1;
      }
    }
    return 0;
  }
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      BufferedPaint p(hwnd);
      PaintParentBackground(hwnd, p.dc);
      int h = p.rc.bottom;
      // A third of the height, kept between 2 and 4 design pixels. At 96 DPI a slider 30 high gets
      // a track of 4, one 9 high gets 3.
      int track = std::max(Px(hwnd, 2), std::min(Px(hwnd, 4), h / 3));
      int top = (h - track) / 2;
      int inset = SliderInset(hwnd);
      RECT all{inset, top, p.rc.right - inset, top + track};
      FillSolid(p.dc, all, self->idle ? RGB(0x33, 0x35, 0x3c) : color::kBorder);
      // The second position has its own scale, max2. It is drawn before the main one, so it shows
      // only where it reaches further.
      int x2 = SliderX(hwnd, self->pos2, self->max2);
      if (x2 > inset) FillSolid(p.dc, {inset, top, x2, top + track}, color::kAccent2);
      int x1 = SliderX(hwnd, self->pos, self->max);
      if (x1 > inset) FillSolid(p.dc, {inset, top, x1, top + track}, self->idle ? color::kDimText : color::kAccent);
      if (!self->idle) {
        int tw = Px(hwnd, 2), reach = Px(hwnd, 3);
        for (int t : self->ticks) {
          if (t <= 0 || t > self->max) continue;  // one at the very start marks nothing
          int x = SliderX(hwnd, t, self->max);
          FillSolid(p.dc, {x - tw / 2, std::max(0, top - reach), x - tw / 2 + tw, std::min(h, top + track + reach)},
                    color::kTick);
        }
      }
      for (int m : self->marks) {
        // A mark at 0 is drawn, unlike a tick, and marks also show while the slider is idle. They
        // extend one track thickness above and below the track, within the window.
        if (m < 0 || m > self->max) continue;
        int x = SliderX(hwnd, m, self->max), w = std::max(1, Px(hwnd, 2));
        FillSolid(p.dc, {x - w / 2, std::max(0, top - track), x - w / 2 + w, std::min(h, top + 2 * track)}, color::kText);
      }
      if (self->showThumb && !self->idle) {
        int d = std::min(Px(hwnd, kThumb), h);
        HBRUSH b = CreateSolidBrush(self->dragging_ ? color::kText : RGB(0xd8, 0xe9, 0xff));
        HGDIOBJ ob = SelectObject(p.dc, b);
        HGDIOBJ op = SelectObject(p.dc, GetStockObject(NULL_PEN));
        // Without a pen GDI draws the shape one pixel smaller than its rectangle, so the extra 1
        // restores the diameter d.
        Ellipse(p.dc, x1 - d / 2, (h - d) / 2, x1 - d / 2 + d + 1, (h - d) / 2 + d + 1);
        // Both old objects go back before DeleteObject, because a brush still selected into a DC
        // cannot be deleted.
        SelectObject(p.dc, op);
        SelectObject(p.dc, ob);
        DeleteObject(b);
      }
      return 0;
    }
    case WM_SETCURSOR:
      if (LOWORD(lp) == HTCLIENT) {
        SetCursor(LoadCursorW(nullptr, CursorId(IDC_HAND)));
        return TRUE;
      }
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      self->dragging_ = true;
      SetCapture(hwnd);
      InvalidateRect(hwnd, nullptr, FALSE);
      Fire(self->onPress);
      // BaseProc clears the control's hwnd when the window is destroyed, so this comparison shows
      // whether the onPress handler closed it. If not, the slider jumps to the pointer at once,
      // without waiting for a move.
      if (self->hwnd == hwnd) SliderTrack(self, hwnd, MouseX(lp));
      return 0;
    case WM_MOUSEMOVE:
      if (self->dragging_) SliderTrack(self, hwnd, MouseX(lp));
      // Leave tracking starts only if somebody listens for hovering.
      if (self->hwnd == hwnd && (self->onHover || self->onHoverEnd)) {
        if (!self->hovering_) {
          self->hovering_ = true;
          TrackLeave(hwnd);
        }
        Fire(self->onHover, MouseX(lp));
      }
      return 0;
    case WM_MOUSELEAVE:
      self->hovering_ = false;
      // Held: the pointer is still ours (captured) even off the slider.
      if (!self->dragging_) Fire(self->onHoverEnd);
      return 0;
    case WM_LBUTTONUP:
      if (self->dragging_) {
        // The final position is applied first, so onRelease sees the value where the button came
        // up.
        SliderTrack(self, hwnd, MouseX(lp));
        if (self->hwnd == hwnd) SliderLetGo(self, hwnd);
        // WM_MOUSELEAVE reports no end of hovering during a drag. If the pointer is off the slider
        // when the drag ends, the report is made up for here.
        if (self->hwnd == hwnd && !Inside(hwnd, lp)) Fire(self->onHoverEnd);
      }
      return 0;
    case WM_CAPTURECHANGED:
      // lp names the window that gains the capture. When this slider captures again, it is not a
      // loss and the drag goes on.
      if (self->dragging_ && reinterpret_cast<HWND>(lp) != hwnd) SliderLetGo(self, hwnd);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

// ---- Button ---------------------------------------------------------------------------------

bool Button::Create() {
  // Init has to come before the registration, which files the class under g_inst. A second Create
  // finds the existing window and still reports success.
  Init();
  RegisterClassOnce(L"QVSkinButton", Thunk<Button, ButtonProc>, CursorId(IDC_HAND), CS_DBLCLKS);
  return CreateControl(L"QVSkinButton", 0, 0, Wide(text)) != nullptr;
}

void Button::SetText(const Text& t) {
  // The copy is what Create shows when the text is set before the window exists.
  text = t;
  if (hwnd) SetWindowTextW(hwnd, Wide(t).c_str());
}

// Once there is a window its own text counts, so a change that reached it by WM_SETTEXT is seen
// here too.
Text Button::GetText() const { return hwnd ? Gbk(GetWindowTextString(hwnd)) : text; }

void Button::SetPicture(PictureRef p) {
  picture = std::move(p);
  if (hwnd) InvalidateRect(hwnd, nullptr, FALSE);
}

// ---- PictureBox -----------------------------------------------------------------------------

bool PictureBox::Create() {
  Init();
  RegisterClassOnce(L"QVSkinPicture", Thunk<PictureBox, PictureProc>, CursorId(IDC_ARROW), CS_DBLCLKS);
  return CreateControl(L"QVSkinPicture", 0, 0, L"") != nullptr;
}

void PictureBox::SetPicture(PictureRef p) {
  picture = std::move(p);
  if (hwnd) InvalidateRect(hwnd, nullptr, FALSE);
}

bool PictureBox::SetPictureBytes(const void* data, size_t size, const Text& pictureName) {
  PictureRef p = Picture::FromBytes(data, size, pictureName);
  // Bytes that cannot be decoded leave the current picture in place.
  if (!p) return false;
  SetPicture(std::move(p));
  return true;
}

// ---- Label ----------------------------------------------------------------------------------

bool Label::Create() {
  Init();
  RegisterClassOnce(L"QVSkinLabel", Thunk<Label, LabelProc>);
  return CreateControl(L"QVSkinLabel", 0, 0, Wide(text)) != nullptr;
}

void Label::SetText(const Text& t) {
  text = t;
  if (hwnd) SetWindowTextW(hwnd, Wide(t).c_str());
}

Text Label::GetText() const { return hwnd ? Gbk(GetWindowTextString(hwnd)) : text; }

// ---- Edit -----------------------------------------------------------------------------------

bool Edit::Create() {
  Init();
  RegisterClassOnce(L"QVSkinEdit", Thunk<Edit, EditProc>, CursorId(IDC_IBEAM));
  // WS_CLIPCHILDREN keeps the box's buffered paint, which copies its whole client area, from
  // covering the inner edit.
  if (!CreateControl(L"QVSkinEdit", WS_CLIPCHILDREN, 0, L"")) return false;
  DWORD style = WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | (password ? ES_PASSWORD : 0);
  RECT box;
  GetClientRect(hwnd, &box);
  // The same geometry as in EditProc's WM_SIZE branch, which does nothing while inner_ is null. A
  // change to one needs the same change in the other.
  int h = std::min<int>(box.bottom - 4, Px(hwnd, fontHeight + 6)), m = Px(hwnd, 6);
  inner_ = CreateWindowExW(0, L"EDIT", Wide(text).c_str(), style, m, (box.bottom - h) / 2, box.right - 2 * m, h, hwnd,
                           nullptr, g_inst, nullptr);
  if (!inner_) return false;
  SendMessageW(inner_, WM_SETFONT, reinterpret_cast<WPARAM>(UiFont(Px(hwnd, fontHeight))), FALSE);
  // The box already leaves m pixels on each side, so the edit adds no margins of its own.
  SendMessageW(inner_, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(0, 0));
  // Set before subclassing, so that InnerEditProc finds its Edit from the first message it
  // receives.
  SetPropW(inner_, kEditOwnerProp, reinterpret_cast<HANDLE>(this));
  Subclass(inner_, kEditOldProc, InnerEditProc);
  return true;
}

Edit::~Edit() {
  // The inner window outlives this destructor: ~Control destroys the box, and the edit with it,
  // only afterwards. Cutting the link now keeps InnerEditProc from reaching into a destroyed Edit.
  if (inner_ && IsWindow(inner_)) RemovePropW(inner_, kEditOwnerProp);
}

void Edit::SetText(const Text& t) {
  text = t;
  if (!inner_) return;
  settingText_ = true;
  SetWindowTextW(inner_, Wide(t).c_str());
  settingText_ = false;
}

Text Edit::GetText() const { return inner_ ? Gbk(GetWindowTextString(inner_)) : text; }

void Edit::Focus() {
  if (inner_) SetFocus(inner_);
}

// ---- Slider ---------------------------------------------------------------------------------

bool Slider::Create() {
  Init();
  RegisterClassOnce(L"QVSkinSlider", Thunk<Slider, SliderProc>, CursorId(IDC_ARROW), CS_DBLCLKS);
  return CreateControl(L"QVSkinSlider", 0, 0, L"") != nullptr;
}

int Slider::ValueAt(int clientX) const { return hwnd ? SliderValueAt(this, hwnd, clientX) : 0; }

static void Repaint(HWND h) {
  if (h) InvalidateRect(h, nullptr, FALSE);
}

void Slider::SetPos(int v) {
  // std::clamp needs its upper bound to be no lower than the lower one, hence the inner max with
  // 0.
  pos = std::clamp(v, 0, std::max(max, 0));
  Repaint(hwnd);
}
void Slider::SetMax(int v) {
  max = std::max(v, 0);
  // The position is pulled down with the range. When both change, set the maximum first: with max
  // at 50, SetPos(80) stores 50, and a later SetMax(100) does not bring the 80 back.
  pos = std::min(pos, max);
  Repaint(hwnd);
}
void Slider::SetPos2(int v) {
  pos2 = std::clamp(v, 0, std::max(max2, 0));
  Repaint(hwnd);
}
void Slider::SetMax2(int v) {
  max2 = std::max(v, 0);
  pos2 = std::min(pos2, max2);
  Repaint(hwnd);
}
void Slider::SetIdle(bool v) {
  idle = v;
  Repaint(hwnd);
}
void Slider::SetTicks(std::vector<int> positions) {
  // Stored as given. Painting skips the ones outside the range, so ticks may be set before the
  // maximum that fits them.
  ticks = std::move(positions);
  Repaint(hwnd);
}
void Slider::SetMarks(std::vector<int> v) {
  marks = std::move(v);
  Repaint(hwnd);
}

}  // namespace skin
