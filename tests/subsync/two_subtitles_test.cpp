// The renderer drawing two text subtitles into one picture (the second at the top or the
// bottom, with its own delay, styles kept), and a found timing (scale, split) moving a track's
// cues. Pixels counted in a grey BGRA picture; no window needed.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "aplayer/sub/subtitle_file.h"
#include "aplayer/sub/subtitle_render.h"

namespace {

constexpr int kW = 640, kH = 360;

std::string Script(const std::string& text, const std::string& name) {
  aplayer::SubtitleDocument doc;
  std::string error;
  EXPECT_TRUE(aplayer::LoadSubtitleText(text, name, &doc, &error)) << error;
  return doc.ass;
}

std::string Fixture(const std::string& name) {
  std::ifstream f(std::string(QV_SOURCE_DIR) + "/tests/fixtures/subtitles/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

enum Hue { kWhite, kYellow };

struct Counts {
  int top = 0, bottom = 0;  // pixels of the hue in the top and the bottom third
};

Counts Draw(aplayer::SubtitleRenderer& r, long long ms, Hue hue) {
  std::vector<uint8_t> picture(static_cast<size_t>(kW) * kH * 4, 0x40);  // dark grey BGRA
  r.Draw(picture.data(), kW, kH, kW * 4, kW, kH, ms);
  Counts c;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t* p = &picture[(static_cast<size_t>(y) * kW + x) * 4];
      const bool hit = hue == kWhite ? p[0] > 200 && p[1] > 200 && p[2] > 200 : p[0] < 60 && p[1] > 200 && p[2] > 200;
      if (!hit) continue;
      if (y < kH / 3) ++c.top;
      if (y >= kH * 2 / 3) ++c.bottom;
    }
  return c;
}

const char kMain[] = "1\r\n00:00:01,000 --> 00:00:05,000\r\nMAIN LINE\r\n";
const char kSecond[] = "1\r\n00:00:01,000 --> 00:00:05,000\r\nSECOND LINE\r\n";

TEST(TwoSubtitles, SecondAtTheTopOrBottomWithItsOwnDelay) {
  aplayer::SubtitleRenderer r;
  r.SetExternal(Script(kMain, "main.srt"));
  Counts alone = Draw(r, 2000, kWhite);
  EXPECT_GT(alone.bottom, 200);
  EXPECT_EQ(alone.top, 0);
  r.SetSecond(Script(kSecond, "second.en.srt"));
  struct Case {
    const char* name;
    bool top;
    long long delay, at;
    bool topLines, bottomMore;  // the second's line at the top; more at the bottom than the main alone
  } cases[] = {
      {"at the top", true, 0, 2000, true, false},
      {"at the bottom", false, 0, 2000, false, true},
      {"top, 3 s later: not yet", true, 3000, 2000, false, false},
      {"top, 3 s later: now", true, 3000, 4500, true, false},
      {"top, 0.8 s earlier: already gone", true, -800, 4500, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r.SetSecondPlacement(c.top, c.delay);
    const Counts n = Draw(r, c.at, kWhite);
    if (c.topLines) EXPECT_GT(n.top, 200); else EXPECT_EQ(n.top, 0);
    EXPECT_GT(n.bottom, 200);  // the main one stays
    if (c.bottomMore) EXPECT_GT(n.bottom, alone.bottom * 3 / 2); else EXPECT_LT(n.bottom, alone.bottom * 5 / 4);
  }
  r.SetSecond(std::string());
  EXPECT_EQ(Draw(r, 2000, kWhite).top, 0);
}

TEST(TwoSubtitles, StyledSecondKeepsItsStyle) {
  aplayer::SubtitleRenderer r;
  r.SetExternal(Script(kMain, "main.srt"));
  r.SetSecond(Fixture("styled.ass"));  // a yellow bottom line, a magenta sign placed by \pos
  r.SetSecondPlacement(true, 0);
  Counts yellow = Draw(r, 2000, kYellow);
  EXPECT_GT(yellow.top, 200);  // moved up, in its own colour
  EXPECT_EQ(yellow.bottom, 0);
  r.SetSecondPlacement(false, 0);
  yellow = Draw(r, 2000, kYellow);
  EXPECT_GT(yellow.bottom, 200);
  EXPECT_EQ(yellow.top, 0);
}

TEST(FoundTiming, MovesTheCues) {
  // One cue, 1 s .. 2 s as written.
  aplayer::SubtitleRenderer r;
  r.SetExternal(Script("1\r\n00:00:01,000 --> 00:00:02,000\r\nCUE\r\n", "cue.srt"));
  struct Case {
    const char* name;
    aplayer::SubtitleTimeMap map;
    long long shownAt, goneAt;
  } cases[] = {
      {"as written", {}, 1500, 2500},
      {"scaled 2x: 2 s .. 4 s", {2.0, -1, 0}, 3500, 1500},
      {"split at 0, 6 s later", {1.0, 0, 6000}, 7500, 1500},
      {"split after the cue: unmoved", {1.0, 1001, 6000}, 1500, 7500},
      {"back to its own times", {}, 1500, 3500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r.SetTimeMap(c.map);
    EXPECT_GT(Draw(r, c.shownAt, kWhite).bottom, 100);
    EXPECT_EQ(Draw(r, c.goneAt, kWhite).bottom, 0);
  }
}

}  // namespace
