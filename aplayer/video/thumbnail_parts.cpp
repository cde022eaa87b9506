/*
 * Holds the steps around a seek-bar picture that need neither decoder nor window: its size and
 * turn, a cache by time bucket, its form as text and the choice of where an address may be read
 * from. The free functions keep no state. The cache takes no lock, so callers sharing one must
 * serialise their calls. ThumbnailText and ParseThumbnailText mirror each other, so a change to
 * the field order or the base64 has to be made in both.
 */
#include "aplayer/video/thumbnail_parts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwctype>

namespace aplayer {

void ThumbnailSize(int w, int h, int sarNum, int sarDen, int rotation, int* outW, int* outH) {
  *outW = *outH = 0;
  if (w <= 0 || h <= 0) return;
  double shownW = w, shownH = h;
  // Pixel aspect stretches the width before the turn swaps the sides: 720 x 576 at 64:45 counts as
  // 1024 x 576 and gives 160 x 90.
  if (sarNum > 0 && sarDen > 0) shownW = w * static_cast<double>(sarNum) / sarDen;
  if (rotation == 90 || rotation == 270) std::swap(shownW, shownH);
  int tw = kThumbnailWidth;
  int th = static_cast<int>(std::lround(tw * shownH / shownW));
  // A 1920 x 1080 frame turned by 90 would be 160 x 284, so the height is capped at 160 and the
  // width recomputed as 90.
  if (th > kThumbnailMaxHeight) {
    th = kThumbnailMaxHeight;
    tw = static_cast<int>(std::lround(th * shownW / shownH));
  }
  *outW = std::max(1, tw);
  *outH = std::max(1, th);
}

int UprightTurn(double matrixRotation) {
  if (std::isnan(matrixRotation)) return 0;
  // The matrix turns counter-clockwise; showing it upright turns the other way.
  long quarters = std::lround(-matrixRotation / 90.0);
  // The remainder keeps the sign in C++, hence the added 4: a matrix rotation of 90 gives -1
  // quarters, then 3, so 270.
  return static_cast<int>(((quarters % 4) + 4) % 4) * 90;
}

std::vector<uint8_t> TurnBgra(const std::vector<uint8_t>& bgra, int w, int h, int rotation, int* outW, int* outH) {
  bool sideways = rotation == 90 || rotation == 270;
  *outW = sideways ? h : w;
  *outH = sideways ? w : h;
  // Other angles return the pixels with w and h unswapped. For the turns below, bgra must hold w *
  // h * 4 bytes, which is not checked here.
  if (rotation != 90 && rotation != 180 && rotation != 270) return bgra;
  std::vector<uint8_t> out(bgra.size());
  const uint32_t* src = reinterpret_cast<const uint32_t*>(bgra.data());
  uint32_t* dst = reinterpret_cast<uint32_t*>(out.data());
  int dw = *outW;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int dx, dy;
      if (rotation == 90) {  // clockwise: the left column becomes the top row
        // With w 3 and h 2, the bottom left pixel (0, 1) lands at (0, 0) of the 2 x 3 result.
        dx = h - 1 - y;
        dy = x;
      } else if (rotation == 180) {
        dx = w - 1 - x;
        dy = h - 1 - y;
      } else {
        dx = y;
        dy = w - 1 - x;
      }
      dst[static_cast<size_t>(dy) * dw + dx] = src[static_cast<size_t>(y) * w + x];
    }
  }
  return out;
}

// Both values are at least 1: Bucket divides by the width, and Put must not drop the picture it
// has just added.
ThumbnailCache::ThumbnailCache(long long bucketMs, size_t capacity)
    : bucketMs_(bucketMs > 0 ? bucketMs : 1), capacity_(capacity > 0 ? capacity : 1) {}

long long ThumbnailCache::BucketFor(long long durationMs) {
  // A thousandth of the duration: two hours give buckets of 7200 ms, and anything under 500 s,
  // zero included, gives 500.
  long long b = durationMs / 1000;
  return b < 500 ? 500 : b > 10000 ? 10000 : b;
}

bool ThumbnailCache::Find(long long ms, ThumbnailPicture* out) {
  long long key = Bucket(ms);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first != key) continue;
    // Moves the node to the front without copying the picture, which marks it as last used. The
    // copy handed out keeps the askedMs it was stored with.
    entries_.splice(entries_.begin(), entries_, it);
    *out = entries_.front().second;
    return true;
  }
  return false;
}

void ThumbnailCache::Put(const ThumbnailPicture& picture) {
  long long key = Bucket(picture.askedMs);
  // The bucket's older picture goes first, so a key appears once and Find cannot meet a stale one.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      entries_.erase(it);
      break;
    }
  }
  entries_.emplace_front(key, picture);
  while (entries_.size() > capacity_) entries_.pop_back();
}

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// A decimal field of [lo, hi] up to the next TAB; advances *pos past the TAB.
bool Field(const std::string& text, size_t* pos, long long lo, long long hi, long long* out) {
  size_t tab = text.find('\t', *pos);
  // At most 18 characters, so the sum below cannot overflow a long long. The TAB is required after
  // the last number too.
  if (tab == std::string::npos || tab == *pos || tab - *pos > 18) return false;
  long long v = 0;
  size_t i = *pos;
  bool negative = text[i] == '-';
  if (negative) ++i;
  if (i == tab) return false;
  for (; i < tab; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  if (negative) v = -v;
  // A refused field leaves *out and *pos untouched.
  if (v < lo || v > hi) return false;
  *out = v;
  *pos = tab + 1;
  return true;
}
}  // namespace

std::string Base64Encode(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    uint32_t v = static_cast<uint32_t>(data[i]) << 16;
    if (i + 1 < size) v |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (i + 2 < size) v |= data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    // Missing bytes count as zero bits and their characters become '=': the single byte 0xFF gives
    // "/w==".
    out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[v & 63] : '=';
  }
  return out;
}

bool Base64Decode(const std::string& text, std::vector<uint8_t>* out) {
  out->clear();
  // Only whole groups of four are taken; empty text succeeds with no bytes. After a later failure,
  // out may hold the bytes decoded so far.
  if (text.size() % 4 != 0) return false;
  out->reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int s[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padding is accepted only in the last two places of the last group; one '=' drops one byte,
      // two drop two.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        s[k] = 0;
        ++pad;
      } else {
        if (pad) return false;  // data after padding
        s[k] = Sextet(c);
        if (s[k] < 0) return false;
      }
    }
    uint32_t v = (s[0] << 18) | (s[1] << 12) | (s[2] << 6) | s[3];
    out->push_back(static_cast<uint8_t>(v >> 16));
    if (pad < 2) out->push_back(static_cast<uint8_t>(v >> 8));
    if (pad < 1) out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

std::string ThumbnailText(const ThumbnailPicture& p) {
  if (p.width <= 0 || p.height <= 0 || p.bgra.size() != static_cast<size_t>(p.width) * p.height * 4) return "";
  return std::to_string(p.askedMs) + "\t" + std::to_string(p.frameMs) + "\t" + std::to_string(p.width) + "\t" +
         std::to_string(p.height) + "\t" + Base64Encode(p.bgra.data(), p.bgra.size());
}

bool ParseThumbnailText(const std::string& text, ThumbnailPicture* out) {
  size_t pos = 0;
  long long asked, frame, w, h;
  const long long kDay = 24ll * 3600 * 1000 * 365;
  // The frame's time may be negative, the asked one may not. Each side is at most 640, which
  // bounds the pixel bytes at 1638400.
  if (!Field(text, &pos, 0, kDay, &asked) || !Field(text, &pos, -kDay, kDay, &frame) ||
      !Field(text, &pos, 1, 4 * kThumbnailWidth, &w) || !Field(text, &pos, 1, 4 * kThumbnailMaxHeight, &h))
    return false;
  std::vector<uint8_t> pixels;
  if (!Base64Decode(text.substr(pos), &pixels) || pixels.size() != static_cast<size_t>(w * h * 4)) return false;
  // Written only after every check has passed, so a refused text leaves *out as it was.
  out->askedMs = asked;
  out->frameMs = frame;
  out->width = static_cast<int>(w);
  out->height = static_cast<int>(h);
  out->bgra = std::move(pixels);
  return true;
}

ThumbnailAccess ThumbnailAccessFor(const std::wstring& address, const std::string& cookie) {
  std::wstring lower;
  for (wchar_t c : address) lower += static_cast<wchar_t>(std::towlower(c));
  bool network = lower.rfind(L"http://", 0) == 0 || lower.rfind(L"https://", 0) == 0;
  if (!network) return ThumbnailAccess::kFile;
  // The query and fragment are cut off so that the marker counts only in the path. The path is
  // compared in lower case, the cookie as given.
  std::wstring path = lower.substr(0, lower.find_first_of(L"?#"));
  if (path.find(L"/ftn_handler/") != std::wstring::npos || cookie.find("FTN5K=") != std::string::npos)
    return ThumbnailAccess::kCachedOnly;
  return ThumbnailAccess::kNetwork;
}

}  // namespace aplayer
