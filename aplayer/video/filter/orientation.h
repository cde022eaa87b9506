// How a picture is turned for showing: the stream's display matrix (phones record portrait
// video as landscape pixels with a 90° matrix) and the viewer's own turn on top. Portable.
#pragma once
#include <cstdint>
#include <vector>

namespace aplayer {

// Turn clockwise by `rotation` degrees (0, 90, 180, 270), then mirror left to right.
struct Orientation {
  int rotation = 0;
  bool mirror = false;
  bool operator==(const Orientation& o) const { return rotation == o.rotation && mirror == o.mirror; }
  bool Identity() const { return rotation == 0 && !mirror; }
  bool Swaps() const { return rotation == 90 || rotation == 270; }  // width and height change places
};

// From an ISO/IEC 14496-12 display matrix (a b u / c d v / x y w, as FFmpeg keeps it): the
// nearest quarter turn; a negative determinant mirrors. An all-zero matrix is no turn.
Orientation OrientationFromMatrix(const int32_t m[9]);
// `viewer` degrees clockwise (a multiple of 90) more, as seen on screen.
Orientation TurnedBy(Orientation o, int viewer);

// src (sw x sh BGRA, tightly packed) turned into dst, which becomes the shown size; *dw, *dh
// receive it.
void Orient(const uint32_t* src, int sw, int sh, Orientation o, std::vector<uint32_t>* dst, int* dw, int* dh);

}  // namespace aplayer
