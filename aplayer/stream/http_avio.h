// FFmpeg's read and seek callbacks over an HttpReader, for every demuxer that reads an address
// through one (playback, the subtitle sync). Header only: the callers include FFmpeg already.
#pragma once
extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <cstdio>

#include "aplayer/stream/avio_seek.h"
#include "aplayer/stream/http_reader.h"

namespace aplayer {

inline int HttpAvioRead(HttpReader& reader, long long* pos, uint8_t* buffer, int size) {
  int n = reader.Read(*pos, buffer, size);
  if (n == 0) return AVERROR_EOF;
  if (n < 0) return AVERROR(EIO);
  *pos += n;
  return n;
}

inline int64_t HttpAvioSeek(HttpReader& reader, long long* pos, int64_t offset, int whence) {
  return AvioSeek(pos, reader.Length(), offset, whence);
}

}  // namespace aplayer
