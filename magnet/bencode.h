// A strict bencode reader for .torrent files, which come from anywhere: it accepts only a
// well-formed top-level dictionary and locates the exact bytes of its "info" value, whose
// SHA-1 digest is the torrent's info hash. Portable: no <windows.h>.
#pragma once
#include <cstddef>

namespace qv::magnet {

struct ByteSpan {
  size_t offset = 0;
  size_t length = 0;
};

// Deeper nesting than this is refused rather than recursed into.
constexpr int kMaxBencodeDepth = 200;

// True when data is exactly one well-formed bencoded dictionary (nothing after it) holding
// an "info" key whose value is itself a dictionary; span then covers that value's bytes.
// The first "info" key counts when a malformed file repeats it.
bool FindInfoSpan(const unsigned char* data, size_t size, ByteSpan& span);

}  // namespace qv::magnet
