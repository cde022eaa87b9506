// Strict bencode: integers i<digits>e without leading zeros or "-0", strings <length>:<bytes>
// with a length that fits in what is left, lists l...e, dictionaries d...e with string keys.
#include "magnet/bencode.h"

#include <cstring>

namespace qv::magnet {
namespace {

class Reader {
 public:
  Reader(const unsigned char* data, size_t size) : p_(data), size_(size) {}

  // Skips one value starting at pos_; false on any malformation.
  bool Value(int depth) {
    if (pos_ >= size_) return false;
    const unsigned char c = p_[pos_];
    if (c == 'i') return Integer();
    if (c >= '0' && c <= '9') return String(nullptr, nullptr);
    if (depth >= kMaxBencodeDepth) return false;
    if (c == 'l') {
      ++pos_;
      while (pos_ < size_ && p_[pos_] != 'e') {
        if (!Value(depth + 1)) return false;
      }
      return Close();
    }
    if (c == 'd') return Dictionary(depth, nullptr);
    return false;
  }

  // A dictionary at pos_; when info is given, records the span of the first "info" value.
  bool Dictionary(int depth, ByteSpan* info) {
    if (pos_ >= size_ || p_[pos_] != 'd') return false;
    ++pos_;
    bool found = false;
    while (pos_ < size_ && p_[pos_] != 'e') {
      const unsigned char* key = nullptr;
      size_t keyLength = 0;
      if (!String(&key, &keyLength)) return false;
      const size_t valueStart = pos_;
      const bool isInfo = info && !found && keyLength == 4 && std::memcmp(key, "info", 4) == 0;
      if (isInfo && (pos_ >= size_ || p_[pos_] != 'd')) return false;
      if (!Value(depth + 1)) return false;
      if (isInfo) {
        info->offset = valueStart;
        info->length = pos_ - valueStart;
        found = true;
      }
    }
    if (!Close()) return false;
    return info == nullptr || found;
  }

  bool AtEnd() const { return pos_ == size_; }

 private:
  bool Close() {
    if (pos_ >= size_ || p_[pos_] != 'e') return false;
    ++pos_;
    return true;
  }

  bool Integer() {
    ++pos_;  // 'i'
    if (pos_ < size_ && p_[pos_] == '-') ++pos_;
    const size_t digits = pos_;
    while (pos_ < size_ && p_[pos_] >= '0' && p_[pos_] <= '9') ++pos_;
    const size_t count = pos_ - digits;
    if (count == 0) return false;
    if (p_[digits] == '0' && (count > 1 || p_[digits - 1] == '-')) return false;
    return Close();
  }

  bool String(const unsigned char** start, size_t* length) {
    const size_t digits = pos_;
    size_t n = 0;
    while (pos_ < size_ && p_[pos_] >= '0' && p_[pos_] <= '9') {
      const size_t d = p_[pos_] - '0';
      if (n > (size_ - d) / 10) return false;  // longer than the whole input
      n = n * 10 + d;
      ++pos_;
    }
    if (pos_ == digits || pos_ >= size_ || p_[pos_] != ':') return false;
    if (p_[digits] == '0' && pos_ - digits > 1) return false;
    ++pos_;
    if (n > size_ - pos_) return false;
    if (start) *start = p_ + pos_;
    if (length) *length = n;
    pos_ += n;
    return true;
  }

  const unsigned char* p_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

bool FindInfoSpan(const unsigned char* data, size_t size, ByteSpan& span) {
  if (data == nullptr || size == 0) return false;
  Reader reader(data, size);
  ByteSpan found;
  if (!reader.Dictionary(0, &found) || !reader.AtEnd()) return false;
  span = found;
  return true;
}

}  // namespace qv::magnet
