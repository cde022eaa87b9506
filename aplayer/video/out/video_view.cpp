#include "aplayer/video/out/video_view.h"

#include <algorithm>
#include <cstdlib>

namespace aplayer {

VideoView::~VideoView() {
  if (logo_) DeleteObject(logo_);
  if (memBitmap_) DeleteObject(memBitmap_);
  if (font_) DeleteObject(font_);
}

void VideoView::Attach(HWND window, UINT frameMessage) {
  window_ = window;
  frameMessage_ = frameMessage;
  RECT rc{};
  GetClientRect(window, &rc);
  Resized(rc.right, rc.bottom);
}

void VideoView::Resized(int width, int height) {
  clientW_ = width;
  clientH_ = height;
}

// The pictures: 32-bit BGRA rows, top-down.
BITMAPINFO VideoView::FrameInfo(int w, int h) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  return bi;
}

RECT VideoView::Letterbox(int cw, int ch, double aspect) {
  int w = cw, h = static_cast<int>(cw / aspect + 0.5);
  if (h > ch) {
    h = ch;
    w = static_cast<int>(ch * aspect + 0.5);
  }
  return RECT{(cw - w) / 2, (ch - h) / 2, (cw - w) / 2 + w, (ch - h) / 2 + h};
}

RECT VideoView::PictureRect(int cw, int ch, double aspect) const {
  if (zoom_ && aspect > 0 && cw > 0 && ch > 0) {
    // Covering the window, the rest cut off; a shape too far from the window's (over four
    // times its area) stays letter-boxed.
    int w = cw, h = static_cast<int>(cw / aspect + 0.5);
    if (h < ch) {
      h = ch;
      w = static_cast<int>(ch * aspect + 0.5);
    }
    if (static_cast<double>(w) * h <= 4.0 * cw * ch)
      return RECT{(cw - w) / 2, (ch - h) / 2, (cw - w) / 2 + w, (ch - h) / 2 + h};
  }
  return Letterbox(cw, ch, aspect);
}

RECT VideoView::FrameRect(int cw, int ch, bool* asConverted) {
  double aspect = aspectOverride_ > 0   ? aspectOverride_.load()
                  : sourceAspect_ > 0 ? sourceAspect_
                                      : static_cast<double>(frameW_) / frameH_;
  RECT r = PictureRect(cw, ch, aspect);
  *asConverted = std::abs(r.right - r.left - frameW_) <= 1 && std::abs(r.bottom - r.top - frameH_) <= 1;
  // Converted at the shown size (up to rounding): centred as it is.
  if (*asConverted)
    r = RECT{(cw - frameW_) / 2, (ch - frameH_) / 2, (cw - frameW_) / 2 + frameW_, (ch - frameH_) / 2 + frameH_};
  return r;
}

void VideoView::TargetSize(int w, int h, double aspect, int* outW, int* outH) {
  int cw = clientW_, ch = clientH_;
  *outW = *outH = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    videoW_ = w;
    videoH_ = h;
  }
  if (cw <= 0 || ch <= 0 || w <= 0 || h <= 0) return;
  double source = aspect > 0 ? aspect : static_cast<double>(w) / h;
  {
    std::lock_guard<std::mutex> g(lock_);
    sourceAspect_ = source;
  }
  RECT r = PictureRect(cw, ch, aspectOverride_ > 0 ? aspectOverride_.load() : source);
  *outW = std::max(1, static_cast<int>(r.right - r.left));
  *outH = std::max(1, static_cast<int>(r.bottom - r.top));
}

void VideoView::Present(std::vector<uint8_t>& pixels, int w, int h, long long timeMs) {
  // A picture made on the CPU goes the same way as the decoded ones when Direct3D draws.
  if (useD3d_ && !d3dFailed_ && w > 0 && h > 0 && pixels.size() >= static_cast<size_t>(w) * h * 4) {
    YuvPicture picture;
    picture.layout = YuvPicture::kBgra;
    picture.width = w;
    picture.height = h;
    picture.planes[0] = pixels.data();
    picture.strides[0] = w * 4;
    if (PresentYuv(picture, static_cast<double>(w) / h, timeMs)) return;
  }
  NameOutput(false);
  {
    std::lock_guard<std::mutex> g(lock_);
    frame_.swap(pixels);
    frameTimeMs_ = timeMs;
    frameW_ = w;
    frameH_ = h;
    haveFrame_ = true;
    ++frameCount_;
  }
  if (window_ && !framePosted_.exchange(true)) PostMessageW(window_, frameMessage_, 0, 0);
}

bool VideoView::PresentYuv(const YuvPicture& picture, double aspect, long long timeMs) {
  if (!useD3d_ || d3dFailed_ || !window_) return false;
  // The source's shape (its own pixels' when untagged); the viewer's override and zoom apply
  // where it is drawn.
  gpuAspect_ = aspect > 0 ? aspect : picture.height > 0 ? static_cast<double>(picture.width) / picture.height : 0;
  // Before the presenter is taken: the window thread's paints need not wait for the subtitles.
  UpdateSubtitleLayer(clientW_, clientH_, timeMs, true);
  std::lock_guard<std::mutex> g(gpuLock_);
  if (!presenter_) {
    presenter_ = D3D11Presenter::Create(window_);
    if (!presenter_) {
      d3dFailed_ = true;  // no device here: GDI from now on
      return false;
    }
    std::lock_guard<std::mutex> o(overlayLock_);
    overlayDirty_ = true;  // a new presenter: the overlay of now goes to it
  }
  if (!presenter_->Upload(picture)) {
    gpuActive_ = false;  // a picture the device cannot take: this one through GDI
    return false;
  }
  gpuTimeMs_ = timeMs;
  TakeOverlay();
  if (!presenter_->Draw(clientW_, clientH_, GpuPictureRect(clientW_, clientH_))) {
    presenter_.reset();  // device lost: GDI from now on
    d3dFailed_ = true;
    gpuActive_ = false;
    return false;
  }
  gpuActive_ = true;
  ++framesPainted_;
  NameOutput(true);
  return true;
}

// Where the Direct3D path draws the picture in a cw x ch window: letter-boxed at the override or
// the source's shape, or covering the window when zoomed (as the GDI path).
RECT VideoView::GpuPictureRect(int cw, int ch) const {
  double aspect = aspectOverride_ > 0 ? aspectOverride_.load() : gpuAspect_.load();
  if (cw <= 0 || ch <= 0) return RECT{};
  return PictureRect(cw, ch, aspect > 0 ? aspect : static_cast<double>(cw) / ch);
}

// The subtitles of timeMs for the part of the picture inside a cw x ch window, drawn again only
// when they or the place changed. False when another thread is drawing them and `wait` is not set.
bool VideoView::UpdateSubtitleLayer(int cw, int ch, long long timeMs, bool wait) {
  if (!subtitles_) return true;
  std::unique_lock<std::mutex> g(layerLock_, std::defer_lock);
  if (wait) g.lock();
  else if (!g.try_lock()) return false;
  // As on the GDI path: the subtitles on the part of a zoomed picture that shows.
  RECT picture = GpuPictureRect(cw, ch), window{0, 0, cw, ch};
  IntersectRect(&picture, &picture, &window);
  int videoW, videoH;
  {
    std::lock_guard<std::mutex> l(lock_);
    videoW = videoW_;
    videoH = videoH_;
  }
  std::vector<uint32_t> layer;
  bool changed = subtitles_->DrawLayer(&layer, picture.right - picture.left, picture.bottom - picture.top, videoW,
                                       videoH, timeMs);
  std::lock_guard<std::mutex> o(overlayLock_);
  if (changed) subLayer_.swap(layer);
  if (changed || !EqualRect(&picture, &subRect_) || subW_ != cw || subH_ != ch) {
    subRect_ = picture;
    subW_ = cw;
    subH_ = ch;
    overlayDirty_ = true;
  }
  return true;
}

// For the tests (and a look from a debugger): which way the last picture went.
void VideoView::NameOutput(bool direct3d) {
  int now = direct3d ? 2 : 1;
  if (namedOutput_.exchange(now) != now) SetEnvironmentVariableW(L"QV_VIDEO_OUTPUT_IN_USE", direct3d ? L"d3d11" : L"gdi");
}

// The window needs painting while Direct3D shows the pictures: the last one drawn again, with
// the overlay of now laid over it. Never waits for the picture thread (its Present may need this
// thread's messages): when that thread holds the presenter or is drawing the subtitles, the
// overlay waits for its next picture and the paint is tried again.
bool VideoView::PaintDirect3D(int cw, int ch) {
  std::wstring cue, osd;
  {
    std::lock_guard<std::mutex> g(lock_);
    cue = cue_;
    if (GetTickCount64() < osdUntil_) osd = osd_;
  }
  // As on the GDI path: the plain cue only where no subtitles are drawn.
  if (subtitles_ && subtitles_->HasTrack()) cue.clear();
  const RECT picture = GpuPictureRect(cw, ch);
  if (cue != overlayCue_ || osd != overlayOsd_ || cw != overlayW_ || ch != overlayH_ ||
      !EqualRect(&picture, &overlayPicture_)) {
    std::vector<uint32_t> layer;
    if (!cue.empty() || !osd.empty()) {
      layer = OverlayFromGdi(cw, ch, [&](HDC dc) {
        if (!cue.empty()) DrawCue(dc, picture, cue);
        if (!osd.empty()) osdPainter_.Draw(dc, cw, ch, osd);
      });
    }
    std::lock_guard<std::mutex> g(overlayLock_);
    gdiLayer_ = std::move(layer);
    gdiW_ = cw;
    gdiH_ = ch;
    overlayDirty_ = true;
    overlayCue_ = cue;
    overlayOsd_ = osd;
    overlayW_ = cw;
    overlayH_ = ch;
    overlayPicture_ = picture;
  }
  // At the painted size, so a resize or a settings change redraws them while paused.
  bool layerDone = UpdateSubtitleLayer(cw, ch, gpuTimeMs_, false);
  std::unique_lock<std::mutex> g(gpuLock_, std::try_to_lock);
  if (!g.owns_lock() || !layerDone) {
    PostMessageW(window_, frameMessage_, 0, 0);
    return true;
  }
  if (!presenter_ || !presenter_->HasPicture()) return false;
  TakeOverlay();
  return presenter_->Draw(cw, ch, picture);
}

namespace {

// Premultiplied `below` (bw x bh) at (left, top) under the premultiplied w x h `top`.
void LayUnder(std::vector<uint32_t>* top, int w, int h, const std::vector<uint32_t>& below, int left, int topY,
              int bw, int bh) {
  int x0 = std::max(0, left), y0 = std::max(0, topY);
  int x1 = std::min(w, left + bw), y1 = std::min(h, topY + bh);
  for (int y = y0; y < y1; ++y) {
    const uint32_t* src = below.data() + static_cast<size_t>(y - topY) * bw;
    uint32_t* dst = top->data() + static_cast<size_t>(y) * w;
    for (int x = x0; x < x1; ++x) {
      uint32_t s = src[x - left], d = dst[x];
      if (!s) continue;
      unsigned keep = 255 - (d >> 24);
      if (keep == 255) {
        dst[x] = s;
        continue;
      }
      uint32_t out = 0;
      for (int shift = 0; shift < 32; shift += 8)
        out |= (((d >> shift) & 0xFF) + (((s >> shift) & 0xFF) * keep + 127) / 255) << shift;
      dst[x] = out;
    }
  }
}

}  // namespace

// With gpuLock_ held: a changed overlay goes to the presenter, the subtitles under what GDI drew.
void VideoView::TakeOverlay() {
  std::vector<uint32_t> overlay;
  int w = 0, h = 0;
  {
    std::lock_guard<std::mutex> g(overlayLock_);
    if (!overlayDirty_) return;
    overlayDirty_ = false;
    bool subtitles = !subLayer_.empty() && subLayer_.size() >= static_cast<size_t>(subRect_.right - subRect_.left) *
                                                                    (subRect_.bottom - subRect_.top);
    if (!gdiLayer_.empty()) {
      overlay = gdiLayer_;
      w = gdiW_;
      h = gdiH_;
      subtitles = subtitles && subW_ == w && subH_ == h;  // else the next picture brings them at this size
    } else if (subtitles) {
      w = subW_;
      h = subH_;
      overlay.assign(static_cast<size_t>(w) * h, 0);
    }
    if (subtitles)
      LayUnder(&overlay, w, h, subLayer_, subRect_.left, subRect_.top, subRect_.right - subRect_.left,
               subRect_.bottom - subRect_.top);
  }
  presenter_->SetOverlay(std::move(overlay), w, h);
}

void VideoView::SetLogo(HBITMAP logo) {
  HBITMAP old;
  {
    std::lock_guard<std::mutex> g(lock_);
    old = logo_;
    logo_ = logo;
  }
  if (old && old != logo) DeleteObject(old);
  if (window_) InvalidateRect(window_, nullptr, FALSE);
}

void VideoView::SetCover(std::vector<uint8_t> bgra, int w, int h) {
  {
    std::lock_guard<std::mutex> g(lock_);
    bool ok = w > 0 && h > 0 && bgra.size() == static_cast<size_t>(w) * h * 4;
    cover_ = ok ? std::move(bgra) : std::vector<uint8_t>();
    coverW_ = ok ? w : 0;
    coverH_ = ok ? h : 0;
  }
  if (window_) InvalidateRect(window_, nullptr, FALSE);
}

void VideoView::SetCue(const std::wstring& cue) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (cue_ == cue) return;
    cue_ = cue;
  }
  if (window_) InvalidateRect(window_, nullptr, FALSE);
}

void VideoView::SetAspectOverride(double aspect) {
  aspectOverride_ = aspect > 0 ? aspect : 0;
  if (window_) InvalidateRect(window_, nullptr, FALSE);  // a paused picture takes it at once
}

void VideoView::SetZoom(bool fill) {
  zoom_ = fill;
  if (window_) InvalidateRect(window_, nullptr, FALSE);
}

void VideoView::SetOsd(const std::wstring& text) {
  {
    std::lock_guard<std::mutex> g(lock_);
    osd_ = text;
    osdUntil_ = GetTickCount64() + OsdPainter::kShownMs;
  }
  if (window_) InvalidateRect(window_, nullptr, FALSE);
}

void VideoView::Tick() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (osd_.empty() || GetTickCount64() < osdUntil_) return;
    osd_.clear();
  }
  if (window_) InvalidateRect(window_, nullptr, FALSE);
}

void VideoView::Clear() {
  {
    std::lock_guard<std::mutex> g(lock_);
    haveFrame_ = false;
    std::vector<uint8_t>().swap(frame_);
  }
  {
    // The swap chain goes with the media, so GDI paints the logo again.
    std::lock_guard<std::mutex> g(gpuLock_);
    gpuActive_ = false;
    presenter_.reset();
  }
  if (window_ && !framePosted_.exchange(true)) PostMessageW(window_, frameMessage_, 0, 0);
}

// A picture without a cue goes straight to the window: the bars around it are filled apart,
// so nothing flickers and no full-window copy is made for every frame.
bool VideoView::PaintDirect(HDC target, int cw, int ch) {
  std::lock_guard<std::mutex> g(lock_);
  if (!haveFrame_ || frame_.empty() || !cue_.empty() || !osd_.empty() || (subtitles_ && subtitles_->HasTrack()))
    return false;
  bool asConverted = false;
  RECT picture = FrameRect(cw, ch, &asConverted);
  if (!asConverted) return false;
  int saved = SaveDC(target);
  ExcludeClipRect(target, picture.left, picture.top, picture.right, picture.bottom);
  RECT all{0, 0, cw, ch};
  FillRect(target, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  RestoreDC(target, saved);
  BITMAPINFO bi = FrameInfo(frameW_, frameH_);
  SetDIBitsToDevice(target, picture.left, picture.top, frameW_, frameH_, 0, 0, 0, frameH_, frame_.data(), &bi,
                    DIB_RGB_COLORS);
  if (frameCount_ != lastPainted_) {
    lastPainted_ = frameCount_;
    ++framesPainted_;
  }
  return true;
}

void VideoView::Paint(HDC target) {
  framePosted_ = false;
  RECT rc;
  GetClientRect(window_, &rc);
  int cw = rc.right, ch = rc.bottom;
  if (cw <= 0 || ch <= 0) return;
  if (gpuActive_ && PaintDirect3D(cw, ch)) return;
  if (PaintDirect(target, cw, ch)) return;
  HDC mem = CreateCompatibleDC(target);
  if (!memBitmap_ || memW_ != cw || memH_ != ch) {
    if (memBitmap_) DeleteObject(memBitmap_);
    // A DIB section: the subtitles are blended straight into its pixels.
    BITMAPINFO bi = FrameInfo(cw, ch);
    void* bits = nullptr;
    memBitmap_ = CreateDIBSection(target, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    memBits_ = static_cast<uint8_t*>(bits);
    memW_ = cw;
    memH_ = ch;
  }
  HGDIOBJ oldBitmap = SelectObject(mem, memBitmap_);
  FillRect(mem, &rc, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  RECT picture = rc;
  std::wstring cue, osd;
  bool subtitlesDrawn = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (haveFrame_ && !frame_.empty()) {
      bool asConverted = false;
      picture = FrameRect(cw, ch, &asConverted);
      int w = picture.right - picture.left, h = picture.bottom - picture.top;
      BITMAPINFO bi = FrameInfo(frameW_, frameH_);
      if (asConverted) {
        // Converted at the shown size already: a plain copy.
        SetDIBitsToDevice(mem, picture.left, picture.top, w, h, 0, 0, 0, frameH_, frame_.data(), &bi,
                          DIB_RGB_COLORS);
      } else {
        // The window changed size since: stretched until the next picture comes.
        SetStretchBltMode(mem, COLORONCOLOR);
        StretchDIBits(mem, picture.left, picture.top, w, h, 0, 0, frameW_, frameH_, frame_.data(), &bi,
                      DIB_RGB_COLORS, SRCCOPY);
      }
      if (frameCount_ != lastPainted_) {
        lastPainted_ = frameCount_;
        ++framesPainted_;
      }
      // At the painted size, so a resize redraws them sharp even while paused.
      if (subtitles_ && memBits_ && subtitles_->HasTrack()) {
        GdiFlush();
        int left = std::max(0, static_cast<int>(picture.left)), top = std::max(0, static_cast<int>(picture.top));
        int pw = std::min(cw, static_cast<int>(picture.right)) - left, ph = std::min(ch, static_cast<int>(picture.bottom)) - top;
        subtitles_->Draw(memBits_ + (static_cast<ptrdiff_t>(top) * cw + left) * 4, pw, ph, cw * 4, videoW_, videoH_,
                         frameTimeMs_);
        subtitlesDrawn = true;
      }
    } else if (!cover_.empty()) {
      // Like a picture: as large as the window allows, at its own shape.
      picture = Letterbox(cw, ch, static_cast<double>(coverW_) / coverH_);
      BITMAPINFO bi = FrameInfo(coverW_, coverH_);
      SetStretchBltMode(mem, HALFTONE);
      SetBrushOrgEx(mem, 0, 0, nullptr);
      StretchDIBits(mem, picture.left, picture.top, picture.right - picture.left, picture.bottom - picture.top, 0, 0,
                    coverW_, coverH_, cover_.data(), &bi, DIB_RGB_COLORS, SRCCOPY);
    } else if (logo_) {
      BITMAP bm{};
      GetObjectW(logo_, sizeof(bm), &bm);
      if (bm.bmWidth > 0 && bm.bmHeight > 0) {
        double scale = std::min(1.0, std::min(static_cast<double>(cw) / bm.bmWidth,
                                              static_cast<double>(ch) / bm.bmHeight));
        int w = static_cast<int>(bm.bmWidth * scale), h = static_cast<int>(bm.bmHeight * scale);
        HDC src = CreateCompatibleDC(target);
        HGDIOBJ old = SelectObject(src, logo_);
        SetStretchBltMode(mem, HALFTONE);
        StretchBlt(mem, (cw - w) / 2, (ch - h) / 2, w, h, src, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
        SelectObject(src, old);
        DeleteDC(src);
      }
    }
    cue = cue_;
    if (GetTickCount64() < osdUntil_) osd = osd_;
  }
  // A zoomed picture reaches past the window: the cue stays inside it.
  IntersectRect(&picture, &picture, &rc);
  if (!cue.empty() && !subtitlesDrawn) DrawCue(mem, picture, cue);
  if (!osd.empty()) osdPainter_.Draw(mem, cw, ch, osd);
  BitBlt(target, 0, 0, cw, ch, mem, 0, 0, SRCCOPY);
  SelectObject(mem, oldBitmap);
  DeleteDC(mem);
}

void VideoView::DrawCue(HDC dc, const RECT& picture, const std::wstring& text) {
  int height = std::max(14, static_cast<int>((picture.bottom - picture.top) / 14));
  if (!font_ || fontHeight_ != height) {
    if (font_) DeleteObject(font_);
    font_ = CreateFontW(-height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, L"Microsoft YaHei");
    fontHeight_ = height;
  }
  HGDIOBJ oldFont = SelectObject(dc, font_);
  SetBkMode(dc, TRANSPARENT);
  RECT box = picture;
  box.left += height / 2;
  box.right -= height / 2;
  box.bottom -= height / 2;
  RECT measure = box;
  DrawTextW(dc, text.c_str(), -1, &measure, DT_CENTER | DT_WORDBREAK | DT_CALCRECT);
  box.top = box.bottom - (measure.bottom - measure.top);
  // A dark outline keeps white text legible on any picture.
  SetTextColor(dc, RGB(0, 0, 0));
  int o = std::max(1, height / 12);
  for (int dx = -o; dx <= o; dx += o)
    for (int dy = -o; dy <= o; dy += o) {
      if (!dx && !dy) continue;
      RECT r = box;
      OffsetRect(&r, dx, dy);
      DrawTextW(dc, text.c_str(), -1, &r, DT_CENTER | DT_WORDBREAK);
    }
  SetTextColor(dc, RGB(255, 255, 255));
  DrawTextW(dc, text.c_str(), -1, &box, DT_CENTER | DT_WORDBREAK);
  SelectObject(dc, oldFont);
}

}  // namespace aplayer
