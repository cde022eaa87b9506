/*
 * Draws a message in layers: Draw picks a font for the window's height, measures the wrapped text,
 * has Dim darken a box around it, then writes the text on top. Only the font is kept between
 * calls.
 */
#include "aplayer/video/out/osd.h"

#include <algorithm>

namespace aplayer {
namespace {

// Darkens a rectangle by half, so white text over it reads on a white picture too.
void Dim(HDC dc, const RECT& box) {
  // One black pixel is stretched over the box at a constant opacity of 140/255, so white 255 comes
  // down to about 115. If blending fails, a solid dark box takes its place.
  HDC src = CreateCompatibleDC(dc);
  HBITMAP pixel = CreateCompatibleBitmap(dc, 1, 1);
  HGDIOBJ old = SelectObject(src, pixel);
  SetPixel(src, 0, 0, RGB(0, 0, 0));
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 140, 0};
  if (!GdiAlphaBlend(dc, box.left, box.top, box.right - box.left, box.bottom - box.top, src, 0, 0, 1, 1, blend)) {
    HBRUSH dark = CreateSolidBrush(RGB(32, 32, 32));
    FillRect(dc, &box, dark);
    DeleteObject(dark);
  }
  SelectObject(src, old);
  DeleteObject(pixel);
  DeleteDC(src);
}

}  // namespace

OsdPainter::~OsdPainter() {
  if (font_) DeleteObject(font_);
}

void OsdPainter::Draw(HDC dc, int width, int height, const std::wstring& text) {
  // A height of 720 gives 40 pixels; below 216 the size stays at 12.
  int size = std::max(12, height / 18);
  if (!font_ || fontHeight_ != size) {
    if (font_) DeleteObject(font_);
    font_ = CreateFontW(-size, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, L"Microsoft YaHei");
    fontHeight_ = size;
  }
  int margin = size / 2, pad = std::max(2, size / 4);
  RECT area{margin + pad, margin + pad, width - margin - pad, height - margin - pad};
  if (area.right <= area.left || area.bottom <= area.top) return;
  HGDIOBJ oldFont = SelectObject(dc, font_);
  const UINT flags = DT_LEFT | DT_TOP | DT_WORDBREAK | DT_NOPREFIX;
  RECT textRect = area;
  DrawTextW(dc, text.c_str(), -1, &textRect, flags | DT_CALCRECT);
  // Measuring can return a rectangle larger than the area, for instance with one very long word,
  // so it is cut back.
  textRect.right = std::min(textRect.right, area.right);
  textRect.bottom = std::min(textRect.bottom, area.bottom);
  RECT box{textRect.left - pad, textRect.top - pad, textRect.right + pad, textRect.bottom + pad};
  Dim(dc, box);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  DrawTextW(dc, text.c_str(), -1, &textRect, flags);
  SelectObject(dc, oldFont);
}

}  // namespace aplayer
