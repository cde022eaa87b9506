// The picture a sound-only media shows in the video area: the picture attached to the file
// (ID3 APIC, MP4 covr, FLAC PICTURE: FFmpeg gives them as attached-picture streams), else
// cover.jpg, folder.jpg or front.jpg (or .png) beside a local file. Decoded through WIC.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;

namespace aplayer {

struct CoverArt {
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;  // opaque, rows top-down
};

// Any thread. False when the media has no cover and none lies beside it.
bool FindCoverArt(const AVFormatContext* format, const std::wstring& pathOrUrl, CoverArt* out);

// A picture file's or picture bytes' pixels, scaled down to fit maxSide (never up).
bool DecodeCoverBytes(const uint8_t* data, size_t size, int maxSide, CoverArt* out);
bool DecodeCoverFile(const std::wstring& path, int maxSide, CoverArt* out);

}  // namespace aplayer
