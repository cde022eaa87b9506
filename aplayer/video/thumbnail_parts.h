// The seek-bar pictures' portable parts: the picture's size, the turn for the file's
// rotation, the cache by time bucket, the text the player reads it through, and which
// addresses may be read for it. No <windows.h>: unit-tested natively.
#pragma once
#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace aplayer {

struct ThumbnailPicture {
  long long askedMs = -1;  // the time asked for
  long long frameMs = 0;   // the time of the key frame it shows
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;  // top-down rows, width * 4 bytes each
};

constexpr int kThumbnailWidth = 160;
constexpr int kThumbnailMaxHeight = 160;  // a portrait clip stays a small box too

// The picture's size for a w x h frame with pixel aspect sarNum:sarDen (0 or 0:0 square)
// shown turned by `rotation` degrees clockwise (0, 90, 180, 270): about 160 px wide at the
// shape the viewer sees, never taller than kThumbnailMaxHeight. 0 x 0 for an empty frame.
void ThumbnailSize(int w, int h, int sarNum, int sarDen, int rotation, int* outW, int* outH);

// Degrees clockwise to turn a picture upright from a display matrix's rotation (counter-
// clockwise degrees, as av_display_rotation_get gives, NaN when none), rounded to quarter turns.
int UprightTurn(double matrixRotation);

// A BGRA picture turned clockwise by 90, 180 or 270 degrees (else unchanged).
std::vector<uint8_t> TurnBgra(const std::vector<uint8_t>& bgra, int w, int h, int rotation, int* outW, int* outH);

// Pictures kept by time bucket, the last used kept longest.
class ThumbnailCache {
 public:
  // bucketMs: the width of one bucket; capacity: how many pictures are kept.
  ThumbnailCache(long long bucketMs, size_t capacity);
  static long long BucketFor(long long durationMs);  // about a pixel of a wide bar, 0.5 .. 10 s
  long long Bucket(long long ms) const { return ms < 0 ? 0 : ms / bucketMs_; }
  bool Find(long long ms, ThumbnailPicture* out);  // the picture made for ms's bucket
  void Put(const ThumbnailPicture& picture);       // kept under its asked time's bucket
  size_t Size() const { return entries_.size(); }

 private:
  long long bucketMs_;
  size_t capacity_;
  std::list<std::pair<long long, ThumbnailPicture>> entries_;  // most recently used first
};

// The text the engine hands a picture out as: asked ms, frame ms, width, height (decimal, TAB
// between) and, after a fourth TAB, the BGRA bytes in base64. "" for no picture.
std::string ThumbnailText(const ThumbnailPicture& picture);
// False for anything that is not such a text (sizes out of range, pixels missing or extra).
bool ParseThumbnailText(const std::string& text, ThumbnailPicture* out);

std::string Base64Encode(const uint8_t* data, size_t size);
bool Base64Decode(const std::string& text, std::vector<uint8_t>* out);

// Where pictures may come from for an address. The gateway's transfer addresses (the path
// "/ftn_handler/" the magnet plug-in hands over, or its "FTN5K=" cookie) cost the swarm a fetch
// for every byte: they are read only from what the playing reader holds already.
enum class ThumbnailAccess { kFile, kNetwork, kCachedOnly };
ThumbnailAccess ThumbnailAccessFor(const std::wstring& address, const std::string& cookie);

}  // namespace aplayer
