// Pictures for the progress bar (660 ask, 661 the picture, 662 network allowed), the tags (663)
// and covers of sound-only media, on make_thumbnail_media.py's clips; run through
// media_server.py for the network cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "aplayer/core/engine_ids.h"
#include "aplayer/core/gbk.h"
#include "aplayer/video/thumbnail_parts.h"
#include "engine_fixture.h"

using namespace qvtest;
using aplayer::ThumbnailPicture;

namespace {

std::string Env(const char* name) {
  char buf[256] = {};
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof(buf));
  return n && n < sizeof(buf) ? std::string(buf, n) : std::string();
}

std::string Media(const std::string& name) { return WindowsPath(std::string(QV_BINARY_DIR) + "/thumbmedia/" + name); }
std::string Served(const std::string& name) { return "http://127.0.0.1:" + Env("QV_MEDIA_PORT") + "/media/" + name; }

// The clip's colours, one a second (make_thumbnail_media.py's COLOURS), as 0xRRGGBB.
const DWORD kColours[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0xff00ff, 0x00ffff, 0xffffff, 0x000000};
const char* const kColourNames[] = {"red", "lime", "blue", "yellow", "magenta", "cyan", "white", "black"};

// The nearest of the clip's colours to a BGRA pixel; -1 when none is near (a blend, garbage).
int NearestColour(const uint8_t* bgra) {
  int best = -1, bestDistance = 60 * 60 * 3;
  for (int i = 0; i < 8; ++i) {
    int dr = bgra[2] - static_cast<int>((kColours[i] >> 16) & 255);
    int dg = bgra[1] - static_cast<int>((kColours[i] >> 8) & 255);
    int db = bgra[0] - static_cast<int>(kColours[i] & 255);
    int d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) bestDistance = d, best = i;
  }
  return best;
}

int ColourAt(const ThumbnailPicture& p, int x, int y) {
  return NearestColour(p.bgra.data() + (static_cast<size_t>(y) * p.width + x) * 4);
}

class Thumbnails : public EngineTest {
 protected:
  std::string Config(int id) { return Api().GetConfigA(handle_, id); }
  bool OpenNext(const std::string& path) {
    Events().Clear();
    return Open(path);
  }
  int Set(int id, const std::string& value) { return Api().SetConfigA(handle_, id, value.c_str()); }
  int Ask(int ms) { return Set(aplayer::kConfigThumbnailAsk, std::to_string(ms)); }
  void ColoursAtTimes();  // on the open colours clip
  // The picture answering the ask for ms, once it is there.
  bool PictureFor(int ms, ThumbnailPicture* out, int timeoutMs = 8000) {
    return PumpUntil([&] { return aplayer::ParseThumbnailText(Config(aplayer::kConfigThumbnail), out) && out->askedMs == ms; },
                     timeoutMs);
  }
};

TEST_F(Thumbnails, EachTimeShowsTheColourOfItsKeyFrame) {
  // MP4 has an index; MPEG-TS has none, and a seek there lands anywhere.
  for (const char* file : {"colours.mp4", "colours.ts"}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(OpenNext(Media(file)));
    Api().Pause(handle_);
    ColoursAtTimes();
  }
}

void Thumbnails::ColoursAtTimes() {
  // Key frames at every second: the picture at t is the colour of second t / 1000, never the next.
  // (Not right at a second: in MPEG-TS the picture starts 21 ms after the sound, position 0.)
  for (int ms : {2500, 500, 7400, 4900, 1100, 6100, 3100}) {
    ASSERT_EQ(Ask(ms), 1) << ms;
    ThumbnailPicture p;
    ASSERT_TRUE(PictureFor(ms, &p)) << "no picture for " << ms << "; 661: " << Config(aplayer::kConfigThumbnail).substr(0, 40);
    EXPECT_EQ(p.width, 160);
    EXPECT_EQ(p.height, 90);
    EXPECT_LE(p.frameMs, ms);
    EXPECT_GT(p.frameMs, ms - 1000) << "not the key frame at or before " << ms;
    int want = ms / 1000;
    for (auto [x, y] : {std::pair{80, 45}, {2, 2}, {157, 87}})
      EXPECT_EQ(ColourAt(p, x, y), want) << ms << " ms at " << x << "," << y << ": want " << kColourNames[want];
  }
  // Asked again within the same bucket: answered from the cache, before any pumping.
  ASSERT_EQ(Ask(2700), 1);
  ThumbnailPicture again;
  ASSERT_TRUE(aplayer::ParseThumbnailText(Config(aplayer::kConfigThumbnail), &again));
  EXPECT_EQ(again.askedMs, 2700);
  EXPECT_EQ(ColourAt(again, 80, 45), 2);
}

TEST_F(Thumbnails, NewestAskWins) {
  ASSERT_TRUE(OpenNext(Media("colours.mp4")));
  // A sweep faster than pictures are made: whatever is skipped, the last one asked is answered.
  for (int ms = 0; ms < 8000; ms += 250) ASSERT_EQ(Ask(ms), 1);
  ThumbnailPicture p;
  ASSERT_TRUE(PictureFor(7750, &p));
  EXPECT_EQ(ColourAt(p, 80, 45), 7);
}

TEST_F(Thumbnails, RotatedClipIsUpright) {
  ASSERT_TRUE(OpenNext(Media("rotated.mp4")));
  Api().Pause(handle_);  // a 2 s clip: kept open while its picture is made
  ASSERT_EQ(Ask(500), 1);
  ThumbnailPicture p;
  ASSERT_TRUE(PictureFor(500, &p));
  // Stored 320x180 with red on the left; turned a quarter clockwise it stands 90 x 160, red on top.
  EXPECT_EQ(p.width, 90);
  EXPECT_EQ(p.height, 160);
  EXPECT_EQ(ColourAt(p, 45, 20), 0) << "top";
  EXPECT_EQ(ColourAt(p, 45, 140), 2) << "bottom";
}

TEST_F(Thumbnails, RefusedWhereThereIsNothingToShow) {
  EXPECT_EQ(Ask(1000), 0) << "nothing open";
  EXPECT_EQ(Config(aplayer::kConfigThumbnail), "");
  ASSERT_TRUE(OpenNext(Media("cover.mp3")));
  EXPECT_EQ(Ask(1000), 0) << "a cover is no film";
  ASSERT_TRUE(OpenNext(Media("colours.mp4")));
  struct Case {
    int id;
    const char* value;
  } refused[] = {{aplayer::kConfigThumbnailAsk, "abc"}, {aplayer::kConfigThumbnailAsk, ""},
                 {aplayer::kConfigThumbnailAsk, "-5"},  {aplayer::kConfigThumbnail, "1\t2\t3\t4\tAAAA"},
                 {aplayer::kConfigTags, "x\ty"},        {aplayer::kConfigThumbnailNetwork, "yes"}};
  for (const Case& c : refused) EXPECT_EQ(Set(c.id, c.value), 0) << c.id << " " << c.value;
  EXPECT_EQ(Config(aplayer::kConfigThumbnail), "");
  // A picture of the previous media is not shown for the next one.
  ASSERT_EQ(Ask(1500), 1);
  ThumbnailPicture p;
  ASSERT_TRUE(PictureFor(1500, &p));
  ASSERT_TRUE(OpenNext(Media("rotated.mp4")));
  EXPECT_EQ(Config(aplayer::kConfigThumbnail), "");
}

TEST_F(Thumbnails, NetworkAddressOnlyWhenAllowed) {
  ASSERT_FALSE(Env("QV_MEDIA_PORT").empty()) << "run through media_server.py";
  ASSERT_EQ(Set(aplayer::kConfigCookie, Env("QV_MEDIA_COOKIE")), 1);  // a plain site's cookie
  ASSERT_TRUE(OpenNext(Served("colours.mp4")));
  EXPECT_EQ(Config(aplayer::kConfigThumbnailNetwork), "") << "off unless set";
  // The clip is small: playing has read it all by the time a second of it has played.
  ASSERT_TRUE(PumpUntil([&] { return atoi(Config(aplayer::kConfigFrameTime).c_str()) > 1000; }, 8000));
  Api().Pause(handle_);
  size_t before = ServerRequests().size();
  EXPECT_EQ(Ask(2500), 0);
  PumpFor(500);
  EXPECT_EQ(Config(aplayer::kConfigThumbnail), "");
  EXPECT_EQ(ServerRequests().size(), before) << "a refused picture asks the server nothing";

  ASSERT_EQ(Set(aplayer::kConfigThumbnailNetwork, "1"), 1);
  ASSERT_EQ(Ask(2500), 1);
  ThumbnailPicture p;
  ASSERT_TRUE(PictureFor(2500, &p));
  EXPECT_EQ(ColourAt(p, 80, 45), 2);
  EXPECT_GT(ServerRequests().size(), before) << "read through a reader of its own";
  ASSERT_EQ(Set(aplayer::kConfigThumbnailNetwork, "0"), 1);
  EXPECT_EQ(Ask(4500), 0) << "off again";
}

TEST_F(Thumbnails, GatewayAddressReadsOnlyWhatThePlayingReaderHolds) {
  ASSERT_FALSE(Env("QV_MEDIA_PORT").empty()) << "run through media_server.py";
  // The transfer form's cookie marks a gateway stream: every byte would cost the swarm a fetch.
  ASSERT_EQ(Set(aplayer::kConfigCookie, Env("QV_MEDIA_COOKIE") + "; FTN5K=0123abcd"), 1);
  ASSERT_EQ(Set(aplayer::kConfigThumbnailNetwork, "1"), 1);
  ASSERT_TRUE(OpenNext(Served("colours.mp4")));
  // The clip is small: playing has read it all by the time a second of it has played.
  ASSERT_TRUE(PumpUntil([&] { return atoi(Config(aplayer::kConfigFrameTime).c_str()) > 1000; }, 8000));
  Api().Pause(handle_);
  size_t before = ServerRequests().size();
  ASSERT_EQ(Ask(5500), 1);
  ThumbnailPicture p;
  ASSERT_TRUE(PictureFor(5500, &p));
  EXPECT_EQ(ColourAt(p, 80, 45), 5);
  EXPECT_EQ(ServerRequests().size(), before) << "made from the playing reader's cache alone";
}

TEST_F(Thumbnails, PlaybackDropsNothingWhilePicturesAreAskedEvery50Ms) {
  ASSERT_TRUE(OpenNext(Media("colours.mp4")));
  double start = NowMs();
  int asks = 0;
  while (NowMs() - start < 4000) {
    Ask((asks * 1370) % 8000);  // all over the clip, as a pointer sweeping the bar
    ++asks;
    PumpFor(50);
  }
  EXPECT_EQ(Config(aplayer::kConfigFramesDropped), "0");
  EXPECT_GT(atoi(Config(aplayer::kConfigFramesPainted).c_str()), 60) << "it played on";
  ThumbnailPicture p;
  EXPECT_TRUE(aplayer::ParseThumbnailText(Config(aplayer::kConfigThumbnail), &p)) << "pictures were made meanwhile";
}

TEST_F(Thumbnails, TagsAndCoversOfSoundOnlyMedia) {
  struct Case {
    const char* file;
    std::wstring tags;
    int cover;  // the colour (kColours) the middle of the video area shows
    // Letter-boxed in the 4:3 area: where a black bar must be (x, y), or (-1, -1) for none.
    int barX, barY;
  } cases[] = {
      {"cover.mp3", L"测试歌手\t封面之歌", 4, 4, 240},  // ID3 APIC, square: bars at the sides
      {"cover.m4a", L"", 3, 4, 240},                      // MP4 covr, square
      {"cover.flac", L"", 5, 320, 4},                     // FLAC PICTURE, 16:9: bars above and below
      {"folder/song.flac", L"", 1, -1, -1},               // none inside: cover.jpg (4:3) beside it
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(OpenNext(Media(c.file))) << c.file;
    Api().Pause(handle_);  // 3 s of sound: kept open while the screen is read
    EXPECT_EQ(Config(aplayer::kConfigTags), qv::WideToGbk(c.tags)) << c.file;
    HWND view = Api().GetWindow(handle_);
    bool shown = PumpUntil([&] {
      Capture cap = CaptureWindow(view);
      if (cap.width < 100) return false;
      DWORD mid = cap.At(cap.width / 2, cap.height / 2);
      uint8_t bgra[4] = {static_cast<uint8_t>(mid), static_cast<uint8_t>(mid >> 8), static_cast<uint8_t>(mid >> 16), 255};
      return NearestColour(bgra) == c.cover && (c.barX < 0 || cap.At(c.barX, c.barY) == 0);
    }, 5000);
    EXPECT_TRUE(shown) << c.file << ": no cover in the video area";
  }
  // A film shows itself, not the last cover; and its tags are its own (none here).
  ASSERT_TRUE(OpenNext(Media("colours.mp4")));
  EXPECT_EQ(Config(aplayer::kConfigTags), "");
}

}  // namespace
