#include "aplayer/video/out/video_window.h"

#include "aplayer/video/out/video_view.h"

namespace aplayer {
namespace {

constexpr UINT WM_ENGINE_EVENTS = WM_APP + 1;  // drain the event queue
constexpr UINT WM_ENGINE_FRAME = WM_APP + 2;   // a new picture arrived
constexpr UINT WM_ENGINE_DESTROY = WM_APP + 3;
constexpr UINT_PTR kCueTimer = 1;

}  // namespace

bool VideoWindow::Create(HWND parent, int x, int y, int w, int h) {
  static ATOM atom = [this] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &VideoWindow::WindowProc;
    wc.hInstance = options_.module;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)) /* IDC_ARROW */;
    wc.lpszClassName = L"QVAPlayerVideo";
    return RegisterClassExW(&wc);
  }();
  if (!atom) return false;
  thread_ = GetCurrentThreadId();
  hwnd_ = CreateWindowExW(0, L"QVAPlayerVideo", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, x, y, w, h, parent,
                          nullptr, options_.module, this);
  if (!hwnd_) return false;
  options_.view->Attach(hwnd_, WM_ENGINE_FRAME);
  SetWindowPos(hwnd_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return true;
}

void VideoWindow::Redraw() { PostMessageW(hwnd_, WM_ENGINE_FRAME, 0, 0); }

void VideoWindow::PostEvents() { PostMessageW(hwnd_, WM_ENGINE_EVENTS, 0, 0); }

void VideoWindow::Close() {
  if (GetCurrentThreadId() == thread_)
    DestroyWindow(hwnd_);  // WM_NCDESTROY tells the owner (now or after the dispatch)
  else
    PostMessageW(hwnd_, WM_ENGINE_DESTROY, 0, 0);
}

void VideoWindow::UpdateCue() {
  CueOnScreen cue = options_.cue();
  options_.view->SetCue(cue.text);
  // The window's text is the cue on screen, so screen readers (and other programs) can read
  // the subtitle as it is drawn.
  if (cue.lines != windowText_) {
    windowText_ = cue.lines;
    SetWindowTextW(hwnd_, cue.lines.c_str());
  }
}

LRESULT CALLBACK VideoWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  auto* self = reinterpret_cast<VideoWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  try {
    ++self->depth_;
    LRESULT r = self->HandleMessage(hwnd, msg, wp, lp);
    if (--self->depth_ == 0 && self->releasePending_) {
      // A copy: the call frees this object, its options with it.
      std::function<void()> release = self->options_.release;
      release();
    }
    return r;
  } catch (...) {
    --self->depth_;
    return 0;
  }
}

LRESULT VideoWindow::HandleMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) {
    options_.mouse(msg, wp, lp);
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  switch (msg) {
    case WM_CREATE:
      SetTimer(hwnd, kCueTimer, 100, nullptr);
      return 0;
    case WM_SIZE:
      options_.view->Resized(LOWORD(lp), HIWORD(lp));
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      options_.view->Paint(dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      options_.view->Paint(reinterpret_cast<HDC>(wp));
      return 0;
    case WM_TIMER:
      if (wp == kCueTimer) {
        UpdateCue();
        options_.view->Tick();
      }
      return 0;
    case WM_ENGINE_FRAME:
      // Painted now, not when the queue runs dry: the picture is due at this moment.
      InvalidateRect(hwnd, nullptr, FALSE);
      UpdateWindow(hwnd);
      return 0;
    case WM_ENGINE_EVENTS:
      options_.events();
      return 0;
    case WM_ENGINE_DESTROY:
      DestroyWindow(hwnd);
      return 0;
    case WM_NCDESTROY:
      KillTimer(hwnd, kCueTimer);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      // Destroyed with its parent before the owner let go: the owner waits for that.
      if (options_.destroyed()) releasePending_ = true;
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace aplayer
