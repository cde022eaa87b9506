// Set-up, text conversion, fonts, the GUI-thread dispatcher, timers, pictures and the control
// base shared by every skin window.
#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>

#include "skin/internal.h"

namespace skin {
namespace detail {

// Doubles as the sign that Init has run: null until then.
HINSTANCE g_inst = nullptr;

namespace {
// The thread that made the first Init call. SendToGui compares against it to decide whether it can
// run a function directly.
DWORD g_guiThread = 0;
HWND g_dispatch = nullptr;
// Timers by id. The map does not own them; Timer::Stop, which the destructor also calls, takes the
// entry out.
std::map<UINT_PTR, Timer*> g_timers;
// Starts at 1 because an id_ of 0 means the timer is stopped.
UINT_PTR g_nextTimer = 1;
constexpr UINT kPostFn = WM_APP + 1;
constexpr UINT kSendFn = WM_APP + 2;
const wchar_t* kObjProp = kObjPropName();

LRESULT CALLBACK DispatchProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kPostFn: {
      // A posted function lives on the heap and belongs to the message, so it is deleted here
      // after its single run.
      auto* fn = reinterpret_cast<std::function<void()>*>(lp);
      Fire(*fn);
      delete fn;
      return 0;
    }
    case kSendFn:
      // A sent function lives on the stack of the sending thread, which waits inside SendMessageW.
      // It must not be deleted here.
      Fire(*reinterpret_cast<std::function<void()>*>(lp));
      return 0;
    case WM_TIMER: {
      // Looked up by id, not through a pointer in the message: a tick still queued when the timer
      // was stopped finds no entry and is dropped.
      auto it = g_timers.find(wp);
      if (it != g_timers.end()) Fire(it->second->onTick);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}
}  // namespace

UINT QueryMsg() {
  // Registering the same string yields the same number in every process of the session, so another
  // program can send this query.
  static UINT m = RegisterWindowMessageW(probe::kQueryMessage);
  return m;
}
UINT PaintBgMsg() {
  static UINT m = RegisterWindowMessageW(L"QVSkin.PaintBackground");
  return m;
}

Control* FromHwnd(HWND hwnd) {
  return hwnd ? reinterpret_cast<Control*>(GetPropW(hwnd, kObjProp)) : nullptr;
}

// Ties both directions together, window to object by the property and object to window by hwnd.
// BaseProc undoes both on WM_NCDESTROY.
void Attach(HWND hwnd, Control* c) {
  c->hwnd = hwnd;
  SetPropW(hwnd, kObjProp, reinterpret_cast<HANDLE>(c));
}

void SetNameProp(HWND hwnd, const Text& name) {
  // Global atoms are counted and outlive the process, so each one added here must be deleted
  // again, on a rename or when the window goes. An empty name only removes the old one.
  if (auto old = reinterpret_cast<UINT_PTR>(RemovePropW(hwnd, probe::kNameProp))) {
    GlobalDeleteAtom(static_cast<ATOM>(old));
  }
  if (name.empty()) return;
  ATOM a = GlobalAddAtomW(Wide(name).c_str());
  if (a) SetPropW(hwnd, probe::kNameProp, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(a)));
}

void ReplyText(HWND from, HWND replyTo, int code, const std::wstring& text) {
  if (!replyTo || !IsWindow(replyTo)) return;
  COPYDATASTRUCT cds{};
  cds.dwData = static_cast<ULONG_PTR>(code);
  // The length is in bytes and no terminator is counted: "5 10" is sent as 8 bytes. The receiver
  // has to take the length from here.
  cds.cbData = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  cds.lpData = const_cast<wchar_t*>(text.data());
  DWORD_PTR r = 0;
  // The send must wait, since the text is valid only during the call. The limit of 3000
  // milliseconds keeps a stuck receiver from holding up the GUI thread for good.
  SendMessageTimeoutW(replyTo, WM_COPYDATA, reinterpret_cast<WPARAM>(from),
                      reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG, 3000, &r);
}

std::wstring GetWindowTextString(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  if (n <= 0) return {};
  // One extra character makes room for the terminator GetWindowTextW writes. The reported length
  // may be larger than the real one, so the string is then cut to the count actually copied.
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  n = GetWindowTextW(hwnd, &s[0], n + 1);
  s.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return s;
}

// Handles what all controls share. True means *out is the final answer; false sends the message on
// to the control's own procedure.
bool BaseProc(Control* c, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT* out) {
  if (msg == WM_NCDESTROY) {
    SetNameProp(hwnd, {});
    RemovePropW(hwnd, kObjProp);
    // Checked because the object may already be tied to another window, and that link must stay.
    if (c && c->hwnd == hwnd) c->hwnd = nullptr;
    return false;  // the class procedure still sees it
  }
  if (msg != QueryMsg() || !c) return false;
  int code = static_cast<int>(wp & 0xff);
  HWND reply = reinterpret_cast<HWND>(lp);
  *out = 0;
  switch (code) {
    case probe::kKind:
      *out = static_cast<int>(c->kind());
      return true;
    case probe::kTag:
      ReplyText(hwnd, reply, code, Wide(c->tag));
      *out = 1;
      return true;
    case probe::kText:
      // Asks by message, so a control that forwards its text messages, as the edit box does,
      // answers with its real content.
      ReplyText(hwnd, reply, code, GetWindowTextString(hwnd));
      *out = 1;
      return true;
  }
  return false;  // kind-specific codes: the class procedure answers
}

void FillSolid(HDC hdc, const RECT& rc, COLORREF c) {
  COLORREF old = SetBkColor(hdc, c);
  // An opaque text call with no text simply fills the rectangle with the background colour, which
  // spares creating and deleting a brush.
  ExtTextOutW(hdc, 0, 0, ETO_OPAQUE, &rc, nullptr, 0, nullptr);
  SetBkColor(hdc, old);
}

// The lines lie inside rc and are one device pixel thick at any DPI. The right and bottom edges of
// a RECT are exclusive, hence the - 1.
void FrameSolid(HDC hdc, const RECT& rc, COLORREF c) {
  RECT r = rc;
  FillSolid(hdc, {r.left, r.top, r.right, r.top + 1}, c);
  FillSolid(hdc, {r.left, r.bottom - 1, r.right, r.bottom}, c);
  FillSolid(hdc, {r.left, r.top, r.left + 1, r.bottom}, c);
  FillSolid(hdc, {r.right - 1, r.top, r.right, r.bottom}, c);
}

// DT_NOPREFIX is added for every caller, so an ampersand in a text is drawn as it stands. The DC
// keeps the new text colour and the transparent mode afterwards.
void DrawTextIn(HDC hdc, const std::wstring& text, RECT rc, HFONT font, COLORREF color, UINT format) {
  HGDIOBJ old = SelectObject(hdc, font);
  SetBkMode(hdc, TRANSPARENT);
  SetTextColor(hdc, color);
  DrawTextW(hdc, text.c_str(), static_cast<int>(text.size()), &rc, format | DT_NOPREFIX);
  SelectObject(hdc, old);
}

BufferedPaint::BufferedPaint(HWND hwnd) : hwnd_(hwnd) {
  target_ = BeginPaint(hwnd, &ps_);
  GetClientRect(hwnd, &rc);
  // A minimised or collapsed window has no client area, but the buffer still needs at least one
  // pixel each way.
  int w = rc.right > 0 ? rc.right : 1, h = rc.bottom > 0 ? rc.bottom : 1;
  dc = CreateCompatibleDC(target_);
  // Made from the target and not from dc: a fresh memory DC holds a monochrome bitmap, and a
  // bitmap compatible with it would lose all colour.
  bmp_ = CreateCompatibleBitmap(target_, w, h);
  old_ = static_cast<HBITMAP>(SelectObject(dc, bmp_));
}

// The finished picture reaches the screen here, when the object goes out of scope. The bitmap is
// taken out of the DC before it is deleted, and EndPaint comes last because it ends the use of
// target_.
BufferedPaint::~BufferedPaint() {
  BitBlt(target_, 0, 0, rc.right, rc.bottom, dc, 0, 0, SRCCOPY);
  SelectObject(dc, old_);
  DeleteObject(bmp_);
  DeleteDC(dc);
  EndPaint(hwnd_, &ps_);
}

void PaintParentBackground(HWND hwnd, HDC hdc) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  HWND parent = GetParent(hwnd);
  if (parent) {
    POINT origin{0, 0};
    MapWindowPoints(hwnd, parent, &origin, 1);
    RECT inParent{origin.x, origin.y, origin.x + rc.right, origin.y + rc.bottom};
    POINT oldOrg;
    // For a child at (40, 10) the origin moves by (-40, -10), so what the parent draws at its own
    // (40, 10) lands on the child's top left corner.
    OffsetViewportOrgEx(hdc, -origin.x, -origin.y, &oldOrg);  // relative: nested transparency
    LRESULT done = SendMessageW(parent, PaintBgMsg(), reinterpret_cast<WPARAM>(hdc),
                                reinterpret_cast<LPARAM>(&inParent));
    SetViewportOrgEx(hdc, oldOrg.x, oldOrg.y, nullptr);
    // A parent that does not know the message returns 0, and the plain fill below takes over, as
    // it does for a window without a parent.
    if (done) return;
  }
  FillSolid(hdc, rc, color::kBack);
}

void RegisterClassOnce(const wchar_t* name, WNDPROC proc, LPCWSTR cursor, UINT style) {
  WNDCLASSEXW wc{sizeof(wc)};
  if (GetClassInfoExW(g_inst, name, &wc)) return;
  // The lookup may have written to the structure, so it is reset before it is filled in.
  wc = WNDCLASSEXW{sizeof(wc)};
  wc.style = style;
  wc.lpfnWndProc = proc;
  wc.hInstance = g_inst;
  wc.hCursor = LoadCursorW(nullptr, cursor);
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

void Subclass(HWND hwnd, const wchar_t* prop, WNDPROC proc) {
  // The old procedure is stored before the new one goes in, since the new one reads this property
  // through Original for every message it gets.
  SetPropW(hwnd, prop, reinterpret_cast<HANDLE>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC)));
  SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
}

// Call it once per message, before anything else. On WM_NCDESTROY, the window's last message, it
// also removes the property and puts the old procedure back; the returned pointer stays usable for
// forwarding.
WNDPROC Original(HWND hwnd, const wchar_t* prop, UINT msg) {
  auto old = reinterpret_cast<WNDPROC>(GetPropW(hwnd, prop));
  if (msg == WM_NCDESTROY) {
    RemovePropW(hwnd, prop);
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
  }
  return old;
}

}  // namespace detail

using namespace detail;

// ---- set-up ---------------------------------------------------------------------------------

void Init() {
  // Only the first call does the work, so the other entry points can call Init freely. It should
  // come from the thread that runs the message loop, as that thread will own the dispatch window.
  if (g_inst) return;
  g_inst = GetModuleHandleW(nullptr);
  // A DLL (the plug-in) must register the classes under its own module.
  HMODULE self = nullptr;
  // Finds the module that contains Init itself. The reference count is left alone, so there is
  // nothing to free later.
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&Init), &self)) {
    g_inst = self;
  }
  g_guiThread = GetCurrentThreadId();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // WIC; an existing apartment is fine

  WNDCLASSEXW wc{sizeof(wc)};
  wc.lpfnWndProc = DispatchProc;
  wc.hInstance = g_inst;
  wc.lpszClassName = L"QVSkinDispatch";
  RegisterClassExW(&wc);
  // A message-only window: it is never shown and exists to receive posted functions, sent
  // functions and timer ticks on the GUI thread.
  g_dispatch = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, g_inst, nullptr);
  QueryMsg();
  PaintBgMsg();
}

bool OnGuiThread() { return GetCurrentThreadId() == g_guiThread; }

// ---- DPI --------------------------------------------------------------------------------------

namespace {
template <typename F>
F User32Function(const char* name) {
  // Looked up at run time, because linking to these functions directly would keep the program from
  // starting on a Windows that lacks them. The result is null there and the callers fall back.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}
}  // namespace

int SystemDpi() {
  static const int dpi = [] {
    if (auto f = User32Function<UINT(WINAPI*)()>("GetDpiForSystem")) return static_cast<int>(f());
    HDC dc = GetDC(nullptr);
    int d = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
    if (dc) ReleaseDC(nullptr, dc);
    return d;
  }();
  return dpi > 0 ? dpi : 96;
}

int Dpi(HWND hwnd) {
  static const auto forWindow = User32Function<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
  if (forWindow && hwnd) {
    // The function returns 0 for an invalid window; the system value is used then.
    if (UINT d = forWindow(hwnd)) return static_cast<int>(d);
  }
  return SystemDpi();
}

// Design pixels are pixels at 96 DPI: 12 of them become 18 at 144. MulDiv rounds to the nearest
// pixel instead of cutting off.
int Px(HWND hwnd, int designPixels) { return MulDiv(designPixels, Dpi(hwnd), 96); }

namespace detail {
void PlaceAtDpi(Control* c) {
  HWND h = c->hwnd;
  if (!h) return;
  // A top-level window keeps its screen position; only its size is designed.
  bool top = !(GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD);
  int X = top ? c->x : Px(h, c->x), Y = top ? c->y : Px(h, c->y);
  SetWindowPos(h, nullptr, X, Y, Px(h, c->dx), Px(h, c->dy), SWP_NOZORDER | SWP_NOACTIVATE);
}
}  // namespace detail

void PostToGui(std::function<void()> fn) {
  if (!g_dispatch || !fn) return;
  auto* p = new std::function<void()>(std::move(fn));
  // Ownership passes to the message. If posting fails, DispatchProc will never see the function,
  // so it is deleted here.
  if (!PostMessageW(g_dispatch, kPostFn, 0, reinterpret_cast<LPARAM>(p))) delete p;
}

void SendToGui(std::function<void()> fn) {
  if (!fn) return;
  // The GUI thread runs the function on the spot. So does any other thread as long as there is no
  // dispatch window to send to.
  if (OnGuiThread() || !g_dispatch) {
    Fire(fn);
    return;
  }
  // The address of a local is good enough because SendMessageW returns only after the function has
  // run. The calling thread is blocked until then.
  SendMessageW(g_dispatch, kSendFn, 0, reinterpret_cast<LPARAM>(&fn));
}

void PumpMessages() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      // WM_QUIT was taken from the queue by this inner loop. Posting it again with the same exit
      // code lets the main loop end as well.
      PostQuitMessage(static_cast<int>(m.wParam));
      return;
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

void Timer::Start(int periodMs) {
  Init();
  if (periodMs <= 0) {
    Stop();
    return;
  }
  // Starting a running timer keeps its id, and SetTimer then replaces the period instead of adding
  // a second timer.
  if (!id_) {
    id_ = g_nextTimer++;
    g_timers[id_] = this;
  }
  SetTimer(g_dispatch, id_, static_cast<UINT>(periodMs), nullptr);
}

void Timer::Stop() {
  if (!id_) return;
  KillTimer(g_dispatch, id_);
  g_timers.erase(id_);
  id_ = 0;
}

Timer::~Timer() { Stop(); }

// ---- text -----------------------------------------------------------------------------------

static std::wstring ToWide(UINT cp, const std::string& s) {
  if (s.empty()) return {};
  // The first call measures, the second converts. The length is passed explicitly, so the result
  // has no terminator counted in and zero characters inside the text survive.
  int n = MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

static std::string FromWide(UINT cp, const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

// Code page 936 is GBK, the encoding of Text. Characters it does not contain are lost in Gbk,
// while Utf8 can carry them.
std::wstring Wide(const Text& gbk) { return ToWide(936, gbk); }
Text Gbk(const std::wstring& wide) { return FromWide(936, wide); }
std::wstring WideFromUtf8(const std::string& utf8) { return ToWide(CP_UTF8, utf8); }
std::string Utf8(const std::wstring& wide) { return FromWide(CP_UTF8, wide); }

// ---- fonts ----------------------------------------------------------------------------------

static int CALLBACK FontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  // One match is enough, and 0 stops the enumeration.
  return 0;
}

std::wstring UiFontFace() {
  static std::wstring face = [] {
    const wchar_t* candidates[] = {L"Microsoft YaHei", L"\x5FAE\x8F6F\x96C5\x9ED1" /* 微软雅黑 */,
                                   L"WenQuanYi Micro Hei", L"\x6587\x6CC9\x9A7F\x5FAE\x7C73\x9ED1" /* 文泉驿微米黑 */,
                                   L"SimHei", L"SimSun", L"Noto Sans CJK SC"};
    HDC dc = GetDC(nullptr);
    std::wstring pick = L"Microsoft YaHei";  // GDI falls back by character set when absent
    // Listed in order of preference; the first face that is installed wins. The search runs once
    // and its result is kept.
    for (const wchar_t* c : candidates) {
      LOGFONTW lf{};
      lf.lfCharSet = DEFAULT_CHARSET;
      lstrcpynW(lf.lfFaceName, c, LF_FACESIZE);
      bool found = false;
      EnumFontFamiliesExW(dc, &lf, FontFound, reinterpret_cast<LPARAM>(&found), 0);
      if (found) {
        pick = c;
        break;
      }
    }
    ReleaseDC(nullptr, dc);
    return pick;
  }();
  return face;
}

HFONT UiFont(int height, int weight, BYTE charset) {
  static std::map<long long, HFONT> cache;
  static std::mutex lock;
  // Height, weight and character set share one number: the set takes the low 8 bits, the weight
  // the 16 above, so weights up to 1000 do not run into the height. Fonts stay in the cache, so
  // callers must not delete them.
  long long key = (static_cast<long long>(height) << 24) | (static_cast<long long>(weight) << 8) | charset;
  std::lock_guard<std::mutex> g(lock);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  // The negative height asks for a character height of that many pixels, without the internal
  // leading a positive value would include.
  HFONT f = CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, charset, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, UiFontFace().c_str());
  cache[key] = f;
  return f;
}

// ---- pictures -------------------------------------------------------------------------------

Picture::~Picture() {
  if (bitmap) DeleteObject(bitmap);
  if (scaled_) DeleteObject(scaled_);
}

namespace {
// Which source pixels make destination pixel i, and how much each counts: the source span under
// it, so a picture shrunk by any ratio stays smooth (area averaging).
struct Taps {
  int first = 0;
  // Entry k belongs to source pixel first + k. The weights of one destination pixel add up to 1,
  // apart from rounding, so brightness is kept.
  std::vector<float> weights;
};

std::vector<Taps> SpanWeights(int from, int to) {
  std::vector<Taps> taps(static_cast<size_t>(to));
  // Shrinking 3 pixels to 2 gives k = 1.5. Pixel 0 covers 0 to 1.5 and takes source pixels 0 and 1
  // with weights 0.67 and 0.33; pixel 1 takes 1 and 2 with 0.33 and 0.67.
  double k = static_cast<double>(from) / to;
  for (int i = 0; i < to; i++) {
    double a = i * k, b = (i + 1) * k;
    // Rounding in b could push the end one past the last source pixel, so it is limited to from.
    int j0 = static_cast<int>(a), j1 = std::min(from, static_cast<int>(std::ceil(b)));
    taps[i].first = j0;
    for (int j = j0; j < j1; j++) {
      double o = std::min(b, j + 1.0) - std::max(a, static_cast<double>(j));
      taps[i].weights.push_back(static_cast<float>(o / (b - a)));
    }
  }
  return taps;
}

// Premultiplied BGRA, top-down rows of w * 4 bytes.
void Resample(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh) {
  std::vector<Taps> tx = SpanWeights(sw, dw), ty = SpanWeights(sh, dh);
  // Rows are shrunk first, into dw by sh pixels, and columns second. Keeping floats in between
  // means the values are rounded only once, at the end.
  std::vector<float> rows(static_cast<size_t>(dw) * sh * 4);
  for (int y = 0; y < sh; y++) {
    for (int x = 0; x < dw; x++) {
      float acc[4] = {0, 0, 0, 0};
      const Taps& t = tx[x];
      for (size_t k = 0; k < t.weights.size(); k++) {
        const uint8_t* p = src + (static_cast<size_t>(y) * sw + t.first + k) * 4;
        // All four channels are averaged alike. That is correct only because the colours are
        // premultiplied: a transparent pixel adds no colour of its own at the edges.
        for (int c = 0; c < 4; c++) acc[c] += p[c] * t.weights[k];
      }
      for (int c = 0; c < 4; c++) rows[(static_cast<size_t>(y) * dw + x) * 4 + c] = acc[c];
    }
  }
  for (int y = 0; y < dh; y++) {
    const Taps& t = ty[y];
    for (int x = 0; x < dw; x++) {
      float acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < t.weights.size(); k++) {
        const float* p = &rows[((t.first + k) * dw + x) * 4];
        for (int c = 0; c < 4; c++) acc[c] += p[c] * t.weights[k];
      }
      uint8_t* q = dst + (static_cast<size_t>(y) * dw + x) * 4;
      for (int c = 0; c < 4; c++) q[c] = static_cast<uint8_t>(std::clamp(acc[c] + 0.5f, 0.0f, 255.0f));
    }
  }
}

// At 32 bits per pixel the rows need no padding, so a row is exactly w * 4 bytes, which the
// callers rely on. The caller owns the bitmap.
HBITMAP NewDib(int w, int h, void** bits) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  return CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, bits, nullptr, 0);
}

void Blend(HDC hdc, HBITMAP bmp, int sw, int sh, int x, int y, int w, int h) {
  HDC mem = CreateCompatibleDC(hdc);
  HGDIOBJ old = SelectObject(mem, bmp);
  // AC_SRC_ALPHA expects premultiplied colours, and 255 adds no further transparency. AlphaBlend
  // scales by itself when the two sizes differ.
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  AlphaBlend(hdc, x, y, w, h, mem, 0, 0, sw, sh, bf);
  SelectObject(mem, old);
  DeleteDC(mem);
}
}  // namespace

std::shared_ptr<Picture> Picture::FromBytes(const void* data, size_t size, const Text& name) {
  if (!data || size == 0 || size > 0x7fffffff) return nullptr;
  // WIC needs COM, which Init sets up for the thread that first calls it.
  Init();
  IWICImagingFactory* factory = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* conv = nullptr;
  std::shared_ptr<Picture> result;
  UINT w = 0, h = 0;
  // Each step needs the one before it, and the first failure ends the chain. The pointers not
  // reached stay null, which the releases below check. The size limit keeps w * h * 4 at no more
  // than 2^30, within 32 bits.
  if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                 __uuidof(IWICImagingFactory), reinterpret_cast<void**>(&factory))) &&
      SUCCEEDED(factory->CreateStream(&stream)) &&
      SUCCEEDED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(data)), static_cast<DWORD>(size))) &&
      SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
      SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&conv)) &&
      SUCCEEDED(conv->Initialize(frame, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                 WICBitmapPaletteTypeCustom)) &&
      SUCCEEDED(conv->GetSize(&w, &h)) && w > 0 && h > 0 && w <= 16384 && h <= 16384) {
    void* bits = nullptr;
    HBITMAP bmp = NewDib(static_cast<int>(w), static_cast<int>(h), &bits);
    // Decoding may happen as late as this call, and the stream reads the caller's bytes without a
    // copy, so data must stay valid up to here.
    if (bmp && SUCCEEDED(conv->CopyPixels(nullptr, w * 4, w * h * 4, static_cast<BYTE*>(bits)))) {
      result = std::make_shared<Picture>();
      result->bitmap = bmp;
      result->width = static_cast<int>(w);
      result->height = static_cast<int>(h);
      result->name = name;
    } else if (bmp) {
      DeleteObject(bmp);
    }
  }
  if (conv) conv->Release();
  if (frame) frame->Release();
  if (decoder) decoder->Release();
  if (stream) stream->Release();
  if (factory) factory->Release();
  return result;
}

// The pixels must be top-down, tightly packed and premultiplied, since Draw blends them as such.
// They are copied, so the caller keeps its buffer.
std::shared_ptr<Picture> Picture::FromBgra(const uint8_t* pixels, int w, int h, const Text& name) {
  if (!pixels || w <= 0 || h <= 0 || w > 16384 || h > 16384) return nullptr;
  void* bits = nullptr;
  HBITMAP bmp = NewDib(w, h, &bits);
  if (!bmp) return nullptr;
  memcpy(bits, pixels, static_cast<size_t>(w) * h * 4);
  auto result = std::make_shared<Picture>();
  result->bitmap = bmp;
  result->width = w;
  result->height = h;
  result->name = name;
  return result;
}

void Picture::Draw(HDC hdc, int x, int y, int w, int h) const {
  if (!bitmap || w <= 0 || h <= 0) return;
  // Larger than drawn: from the large picture, shrunk (never a small one blown up).
  const Picture* src = (large && large->bitmap && (w > width || h > height)) ? large.get() : this;
  // Same size needs no resampling. Above 1024 * 1024 drawn pixels the copy is not made either:
  // 1200x900 is 1,080,000 and goes straight to AlphaBlend, while 1000x1000 is resampled and kept.
  if ((w == src->width && h == src->height) || static_cast<long long>(w) * h > 1024 * 1024) {
    Blend(hdc, src->bitmap, src->width, src->height, x, y, w, h);
    return;
  }
  // One scaled copy is kept, for the last size drawn. Repaints at that size reuse it; a picture
  // drawn in turn at two sizes is resampled each time.
  if (!scaled_ || scaledW_ != w || scaledH_ != h) {
    if (scaled_) DeleteObject(scaled_);
    scaled_ = nullptr;
    DIBSECTION from{};
    void* bits = nullptr;
    // The full DIBSECTION size comes back only for a bitmap with directly readable pixels, which
    // is what Resample needs. Otherwise the blend at the end does the scaling.
    if (GetObjectW(src->bitmap, sizeof from, &from) == sizeof from && from.dsBm.bmBits) {
      scaled_ = NewDib(w, h, &bits);
      if (scaled_)
        Resample(static_cast<const uint8_t*>(from.dsBm.bmBits), src->width, src->height, static_cast<uint8_t*>(bits), w, h);
    }
    scaledW_ = w, scaledH_ = h;
  }
  if (scaled_) {
    GdiFlush();
    Blend(hdc, scaled_, w, h, x, y, w, h);
  } else {
    Blend(hdc, src->bitmap, src->width, src->height, x, y, w, h);
  }
}

// ---- control base ---------------------------------------------------------------------------

Control::~Control() {
  // The derived parts are gone already: the window must not call back into them.
  if (hwnd && IsWindow(hwnd)) RemovePropW(hwnd, kObjPropName());
  Destroy();
}

void Control::Destroy() {
  if (hwnd && IsWindow(hwnd)) {
    HWND h = hwnd;
    // During this call BaseProc clears hwnd if the property still links window and object. From
    // the destructor that link is already cut, so the line below clears it.
    DestroyWindow(h);
  }
  hwnd = nullptr;
}

void Control::SetBounds(int nx, int ny, int ndx, int ndy) {
  // The design values are stored even without a window; CreateControl uses them later.
  x = nx, y = ny, dx = ndx, dy = ndy;
  if (hwnd) PlaceAtDpi(this);
}

void Control::SetPixelBounds(int px, int py, int pw, int ph) {
  if (!hwnd) return;
  int dpi = Dpi(hwnd);
  bool top = !(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD);
  // The reverse of PlaceAtDpi: at 144 DPI a child at pixel 150 is stored as 100. The window itself
  // gets the exact pixels passed in, free of the rounding in the stored values.
  x = top ? px : MulDiv(px, 96, dpi), y = top ? py : MulDiv(py, 96, dpi);
  dx = MulDiv(pw, 96, dpi), dy = MulDiv(ph, 96, dpi);
  SetWindowPos(hwnd, nullptr, px, py, pw, ph, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Control::Show(bool show) {
  // Remembered so that a control hidden before its creation also starts hidden. SW_SHOWNA shows
  // the window without activating it.
  visible = show;
  if (hwnd) ShowWindow(hwnd, show ? SW_SHOWNA : SW_HIDE);
}

// The system call also looks at the parents, so this is false inside a hidden window even if
// visible is true.
bool Control::IsVisible() const { return hwnd && IsWindowVisible(hwnd); }

void Control::Enable(bool enable) {
  if (hwnd) EnableWindow(hwnd, enable);
}

HWND Control::CreateControl(const wchar_t* cls, DWORD style, DWORD exStyle, const std::wstring& text) {
  Init();
  if (hwnd) return hwnd;
  if (!parent || !IsWindow(parent)) return nullptr;
  style |= WS_CHILD | WS_CLIPSIBLINGS | (visible ? WS_VISIBLE : 0);
  // There is no window of its own to ask yet, so the parent's DPI is used.
  auto s = [this](int v) { return Px(parent, v); };
  HWND h = CreateWindowExW(exStyle, cls, text.c_str(), style, s(x), s(y), s(dx), s(dy), parent, nullptr, g_inst, this);
  if (!h) return nullptr;
  // The object is passed as the creation parameter, so the link may have been made while the
  // window was being created. It is added here only if it is not there yet.
  if (!FromHwnd(h)) Attach(h, this);
  SetNameProp(h, name);
  // Later controls lie above earlier ones (and above the frame, which keeps to the bottom).
  SetWindowPos(h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return h;
}

}  // namespace skin
