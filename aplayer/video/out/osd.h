// The on-screen message: a short text drawn top-left over whatever the window shows (the
// picture, a paused picture, the logo), white on a dim box so it reads on any picture, its
// size following the window's height. Window thread only.
#pragma once
#include <windows.h>

#include <string>

namespace aplayer {

class OsdPainter {
 public:
  static constexpr ULONGLONG kShownMs = 2000;  // how long one message stays

  OsdPainter() = default;
  ~OsdPainter();
  OsdPainter(const OsdPainter&) = delete;
  OsdPainter& operator=(const OsdPainter&) = delete;

  void Draw(HDC dc, int width, int height, const std::wstring& text);

 private:
  HFONT font_ = nullptr;
  int fontHeight_ = 0;
};

}  // namespace aplayer
