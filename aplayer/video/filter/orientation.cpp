#include "aplayer/video/filter/orientation.h"

#include <cmath>

namespace aplayer {

namespace {
int Quarter(int degrees) { return ((degrees % 360 + 360) % 360 + 45) / 90 % 4 * 90; }
}  // namespace

Orientation OrientationFromMatrix(const int32_t m[9]) {
  Orientation o;
  double a = m[0], b = m[1], c = m[3], d = m[4];
  if (a == 0 && b == 0 && c == 0 && d == 0) return o;
  o.mirror = a * d - b * c < 0;
  // With row vectors the matrix turns, then mirrors x: taking the mirror out negates a and c.
  if (o.mirror) a = -a;
  o.rotation = Quarter(static_cast<int>(std::lround(std::atan2(b, a) * 180 / 3.14159265358979323846)));
  return o;
}

Orientation TurnedBy(Orientation o, int viewer) {
  // A turn after a mirror is the opposite turn before it.
  o.rotation = Quarter(o.mirror ? o.rotation - viewer : o.rotation + viewer);
  return o;
}

void Orient(const uint32_t* src, int sw, int sh, Orientation o, std::vector<uint32_t>* dst, int* dw, int* dh) {
  const int w = o.Swaps() ? sh : sw, h = o.Swaps() ? sw : sh;
  *dw = w;
  *dh = h;
  dst->resize(static_cast<size_t>(w) * h);
  uint32_t* out = dst->data();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int tx = o.mirror ? w - 1 - x : x;  // where the pixel sat before the mirror
      int sx, sy;
      switch (o.rotation) {
        case 90: sx = y; sy = sh - 1 - tx; break;
        case 180: sx = sw - 1 - tx; sy = sh - 1 - y; break;
        case 270: sx = sw - 1 - y; sy = tx; break;
        default: sx = tx; sy = y; break;
      }
      out[static_cast<size_t>(y) * w + x] = src[static_cast<size_t>(sy) * sw + sx];
    }
  }
}

}  // namespace aplayer
