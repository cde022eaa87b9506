// A picture subtitle as decoded (PGS, VobSub, DVB): palette bitmaps placed on the stream's own
// canvas, shown from start until end or until the next one replaces it.
#pragma once
#include <cstdint>
#include <vector>

namespace aplayer {

struct SubtitleBitmap {
  int x = 0, y = 0, w = 0, h = 0;  // on the canvas
  std::vector<uint8_t> indices;    // w * h palette indices
  uint32_t palette[256] = {};      // 0xAARRGGBB, alpha not premultiplied
};

struct SubtitlePicture {
  long long startMs = 0, endMs = 0;  // endMs = INT64_MAX: until the next picture
  int canvasW = 0, canvasH = 0;
  std::vector<SubtitleBitmap> bitmaps;  // none: clears the screen
};

}  // namespace aplayer
