// Shared by the skin's own sources only.
#pragma once

#include <exception>
#include <utility>

#include "skin/probe.h"
#include "skin/skin.h"

namespace skin::detail {

// Resource ids of system cursors, for the W functions without UNICODE defined.
inline LPCWSTR CursorId(LPCSTR id) { return reinterpret_cast<LPCWSTR>(id); }

extern HINSTANCE g_inst;
inline const wchar_t* kObjPropName() { return L"QVSkinObj"; }  // the control struct of a window
UINT QueryMsg();        // registered "QVSkin.Query"
UINT PaintBgMsg();      // registered "QVSkin.PaintBackground": wParam HDC, lParam RECT* (parent coords)

// Handlers run inside window procedures: nothing may escape into the system.
template <class F, class... A>
void Fire(const F& fn, A&&... args) {
  if (!fn) return;
  try {
    fn(std::forward<A>(args)...);
  } catch (...) {
  }
}

// The control struct of one of our windows (nullptr for others or after destruction).
Control* FromHwnd(HWND hwnd);
void Attach(HWND hwnd, Control* c);  // at WM_NCCREATE
// Common handling every skin window procedure runs first: the name property's release, the
// control's hwnd reset, the queries. Returns true when it answered msg (result in *out).
bool BaseProc(Control* c, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT* out);
// Sends a text answer of the query protocol.
void ReplyText(HWND from, HWND replyTo, int code, const std::wstring& text);
void SetNameProp(HWND hwnd, const Text& name);
// Puts a control where its design bounds say, at its window's DPI.
void PlaceAtDpi(Control* c);

// Paints what lies behind a transparent control: its parent's background (and skin).
void PaintParentBackground(HWND hwnd, HDC hdc);
// Paints a form's background for rc (client coordinates of form) into hdc.
void PaintFormBackground(HWND form, HDC hdc, const RECT& rc);
// The frame painter, used by the form to draw frames under transparent controls.
void PaintFrame(HWND frame, HDC hdc);

// Off-screen painting to avoid flicker.
struct BufferedPaint {
  explicit BufferedPaint(HWND hwnd);
  ~BufferedPaint();
  HDC dc = nullptr;  // draw here
  RECT rc{};         // client rect
  HWND hwnd_;
  PAINTSTRUCT ps_{};
  HDC target_ = nullptr;
  HBITMAP bmp_ = nullptr, old_ = nullptr;
};

void FillSolid(HDC hdc, const RECT& rc, COLORREF c);
void FrameSolid(HDC hdc, const RECT& rc, COLORREF c);
void DrawTextIn(HDC hdc, const std::wstring& text, RECT rc, HFONT font, COLORREF color, UINT format);
std::wstring GetWindowTextString(HWND hwnd);

}  // namespace skin::detail

namespace skin::detail {

// Registers one of our window classes (once) whose procedure is Proc(T*, hwnd, msg, wp, lp);
// the T* is the control that created the window (nullptr once it is gone).
template <class T, LRESULT (*Proc)(T*, HWND, UINT, WPARAM, LPARAM)>
LRESULT CALLBACK Thunk(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    if (cs->lpCreateParams) Attach(hwnd, static_cast<Control*>(static_cast<T*>(cs->lpCreateParams)));
  }
  Control* c = FromHwnd(hwnd);
  LRESULT r = 0;
  if (BaseProc(c, hwnd, msg, wp, lp, &r)) return r;
  T* self = static_cast<T*>(c);
  if (msg == WM_NCDESTROY) self = nullptr;
  try {
    return Proc(self, hwnd, msg, wp, lp);
  } catch (...) {
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

// Window subclassing with the original procedure kept in property `prop`.
void Subclass(HWND hwnd, const wchar_t* prop, WNDPROC proc);
// The original procedure, for the subclass procedure to call; on WM_NCDESTROY it is also put back.
WNDPROC Original(HWND hwnd, const wchar_t* prop, UINT msg);

void RegisterClassOnce(const wchar_t* name, WNDPROC proc, LPCWSTR cursor = CursorId(IDC_ARROW), UINT style = 0);

}  // namespace skin::detail
