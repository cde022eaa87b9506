// libavformat's seek callback over a byte source of a known length (the network reader).
#pragma once
extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <cerrno>
#include <cstdio>

namespace aplayer {

// Moves *pos; gives the new position (the length for AVSEEK_SIZE), or a negative error.
inline int64_t AvioSeek(long long* pos, long long length, int64_t offset, int whence) {
  if (whence & AVSEEK_SIZE) return length;
  whence &= ~AVSEEK_FORCE;
  long long target = whence == SEEK_SET ? offset
                     : whence == SEEK_CUR ? *pos + offset
                     : whence == SEEK_END ? length + offset
                                          : -1;
  if (target < 0) return AVERROR(EINVAL);
  *pos = target;
  return target;
}

}  // namespace aplayer
