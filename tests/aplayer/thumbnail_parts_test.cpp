// The seek-bar pictures' sizes, turns, cache and text form, and which addresses they may read.
#include "aplayer/video/thumbnail_parts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace aplayer;

namespace {

// Checks the pure functions behind the preview pictures, with no media opened: target size, turn,
// pixel rotation, cache, text form and the access decision for an address. ThumbnailPicture is the
// value that links several of them, as the cache stores it by its asked time and the text form
// carries it with its pixels in base64. Most tests are tables of inputs and exact results, while
// the cache test depends on the order of its calls.
TEST(ThumbnailParts, SizeFollowsTheShapeTheViewerSees) {
  struct Case {
    int w, h, sarNum, sarDen, rotation, wantW, wantH;
  } cases[] = {
      {1920, 1080, 0, 0, 0, 160, 90},      // 16:9
      {640, 480, 1, 1, 0, 160, 120},       // 4:3
      {720, 576, 64, 45, 0, 160, 90},      // anamorphic PAL 16:9
      {1280, 720, 0, 0, 90, 90, 160},      // a phone clip held upright
      {1280, 720, 0, 0, 180, 160, 90},     // upside down: same shape
      {720, 1280, 0, 0, 0, 90, 160},       // stored upright
      {100, 1000, 0, 0, 0, 16, 160},       // very tall: capped in height
      {0, 480, 0, 0, 0, 0, 0},             // no picture
  };
  for (const Case& c : cases) {
    int w, h;
    ThumbnailSize(c.w, c.h, c.sarNum, c.sarDen, c.rotation, &w, &h);
    EXPECT_EQ(w, c.wantW) << c.w << "x" << c.h << " turned " << c.rotation;
    EXPECT_EQ(h, c.wantH) << c.w << "x" << c.h << " turned " << c.rotation;
  }
}

TEST(ThumbnailParts, UprightTurnUndoesTheMatrix) {
  struct Case {
    double matrix;
    int turn;
  } cases[] = {{-90, 90}, {90, 270}, {180, 180}, {-180, 180}, {0, 0}, {-89.6, 90}, {270, 90},
               {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const Case& c : cases) EXPECT_EQ(UprightTurn(c.matrix), c.turn) << c.matrix;
}

TEST(ThumbnailParts, TurnMovesEachCornerWhereItBelongs) {
  // 3 x 2 picture, each pixel its own value: a b c / d e f
  std::vector<uint8_t> bgra;
  // The value goes into the first byte of each four-byte pixel, which is the byte read back below
  // as out[i * 4].
  for (uint32_t v = 1; v <= 6; ++v)
    for (int k = 0; k < 4; ++k) bgra.push_back(static_cast<uint8_t>(k == 0 ? v : 0));
  struct Case {
    int rotation, w, h;
    std::vector<int> order;  // the pixels' values row by row afterwards
  } cases[] = {
      {90, 2, 3, {4, 1, 5, 2, 6, 3}},
      {180, 3, 2, {6, 5, 4, 3, 2, 1}},
      {270, 2, 3, {3, 6, 2, 5, 1, 4}},
      {0, 3, 2, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    int w, h;
    std::vector<uint8_t> out = TurnBgra(bgra, 3, 2, c.rotation, &w, &h);
    ASSERT_EQ(w, c.w);
    ASSERT_EQ(h, c.h);
    for (size_t i = 0; i < c.order.size(); ++i) EXPECT_EQ(out[i * 4], c.order[i]) << c.rotation << " at " << i;
  }
}

// The 8 bytes are 2 x 1 pixels of four bytes. The frame time differs from the asked time by 300
// ms, so a mix-up of the two would show.
ThumbnailPicture Picture(long long asked, uint8_t value) {
  ThumbnailPicture p;
  p.askedMs = asked;
  p.frameMs = asked - 300;
  p.width = 2;
  p.height = 1;
  p.bgra.assign(8, value);
  return p;
}

TEST(ThumbnailParts, CacheFindsByBucketAndDropsTheLeastUsed) {
  // Buckets are 1000 ms wide and three pictures fit. A time is divided by the width, so 1999 and
  // 1200 share bucket 1, while 999 falls in bucket 0.
  ThumbnailCache cache(1000, 3);
  cache.Put(Picture(1200, 1));
  cache.Put(Picture(2500, 2));
  cache.Put(Picture(3100, 3));
  ThumbnailPicture got;
  ASSERT_TRUE(cache.Find(1999, &got));  // same second as 1200
  EXPECT_EQ(got.bgra[0], 1);
  EXPECT_FALSE(cache.Find(999, &got));
  // The Find at 1999 counted as a use of the 1200 picture. By order of insertion alone that one
  // would be dropped here instead.
  cache.Put(Picture(4000, 4));  // evicts 2500, the one used longest ago
  EXPECT_EQ(cache.Size(), 3u);
  EXPECT_FALSE(cache.Find(2000, &got));
  EXPECT_TRUE(cache.Find(1000, &got));
  EXPECT_TRUE(cache.Find(3000, &got));
  cache.Put(Picture(3900, 5));  // the same bucket as 3100: replaced, not added
  ASSERT_TRUE(cache.Find(3500, &got));
  EXPECT_EQ(got.bgra[0], 5);

  struct Case {
    long long duration, bucket;
  } buckets[] = {{10000, 500}, {600000, 600}, {7200000, 7200}, {86400000, 10000}};
  for (const auto& b : buckets) EXPECT_EQ(ThumbnailCache::BucketFor(b.duration), b.bucket);
}

TEST(ThumbnailParts, TextRoundTripsAndRefusesDamage) {
  ThumbnailPicture p = Picture(45000, 0);
  p.width = 3;
  p.height = 2;
  p.bgra.clear();
  // 3 x 2 pixels of four bytes make 24 bytes, which code to 32 base64 characters without padding.
  // The largest value, 23 * 11 = 253, still fits a byte.
  for (int i = 0; i < 24; ++i) p.bgra.push_back(static_cast<uint8_t>(i * 11));
  std::string text = ThumbnailText(p);
  ThumbnailPicture back;
  ASSERT_TRUE(ParseThumbnailText(text, &back));
  EXPECT_EQ(back.askedMs, 45000);
  EXPECT_EQ(back.frameMs, 44700);
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.height, 2);
  EXPECT_EQ(back.bgra, p.bgra);

  // Cutting or adding four characters leaves valid base64 of 21 or 27 bytes, so only the
  // comparison with width * height * 4 can refuse it. The row of asterisks has the right length
  // and fails on its alphabet alone.
  std::string bad[] = {
      "",
      text.substr(0, text.size() - 4),                  // pixels missing
      text + "AAAA",                                    // pixels extra
      "45000\t44700\t0\t2\t",                           // no width
      "45000\t44700\t3\t2",                             // no pixels field
      "x\t44700\t3\t2\t" + text.substr(text.rfind('\t') + 1),
      "45000\t44700\t3\t2\t" + std::string(32, '*'),    // not base64
  };
  for (const std::string& s : bad) EXPECT_FALSE(ParseThumbnailText(s, &back)) << s.substr(0, 40);

  ThumbnailPicture empty;
  // A picture without pixels gives an empty text, which the parser refuses, as the first bad row
  // shows.
  EXPECT_EQ(ThumbnailText(empty), "");
}

TEST(ThumbnailParts, Base64MatchesTheStandardAlphabet) {
  struct Case {
    std::string raw, coded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const Case& c : cases) {
    std::string coded = Base64Encode(reinterpret_cast<const uint8_t*>(c.raw.data()), c.raw.size());
    EXPECT_EQ(coded, c.coded);
    std::vector<uint8_t> back;
    ASSERT_TRUE(Base64Decode(c.coded, &back));
    EXPECT_EQ(std::string(back.begin(), back.end()), c.raw);
  }
  std::vector<uint8_t> out;
  // In turn: a length that is no multiple of four, a single symbol with too few bits for a byte,
  // padding before the end, and a character outside the alphabet.
  for (const char* s : {"Zg=", "Z===", "Zg==Zg==", "Zm9*"}) EXPECT_FALSE(Base64Decode(s, &out)) << s;
}

TEST(ThumbnailParts, AddressDecidesWhereBytesMayComeFrom) {
  struct Case {
    const wchar_t* address;
    const char* cookie;
    ThumbnailAccess access;
  } cases[] = {
      {L"C:\\media\\film.mkv", "", ThumbnailAccess::kFile},
      {L"\\\\nas\\share\\film.mp4", "", ThumbnailAccess::kFile},
      {L"http://127.0.0.1:8000/film.mp4", "", ThumbnailAccess::kNetwork},
      {L"HTTPS://example.org/a.mkv", "sid=1", ThumbnailAccess::kNetwork},
      {L"http://127.0.0.1:8580/ftn_handler/abc?fname=x.mkv", "", ThumbnailAccess::kCachedOnly},
      {L"http://192.168.1.10:8580/FTN_HANDLER/abc", "", ThumbnailAccess::kCachedOnly},
      {L"http://host/other", "FTN5K=0123", ThumbnailAccess::kCachedOnly},
      {L"http://host/film.mp4?next=/ftn_handler/", "", ThumbnailAccess::kNetwork},  // only the path counts
  };
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<int>(ThumbnailAccessFor(c.address, c.cookie)), static_cast<int>(c.access));
}

}  // namespace
