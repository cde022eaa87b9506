// Subtitles as drawn on the engine window: styled ASS (colours, places, the attached font),
// SubRip in the default style, PGS and VobSub pictures (of the media and as .sup/.idx files), the settings; the cue text (505) of
// files in every encoding and of overlapping cues; bad files play on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "harness.h"

using namespace qvtest;

namespace {

std::string SubFixture(const std::string& name) {
  return WindowsPath(std::string(QV_SOURCE_DIR) + "/tests/fixtures/subtitles/" + name);
}

struct Region {
  Hue hue;
  int x0, y0, x1, y1;
  int min, max;  // how many pixels of the hue it holds
};

// The fixtures' picture is 640x360 dark grey; the window has the same size, so the script's
// coordinates are the window's.
const Region kBottomYellow{kYellow, 100, 280, 540, 360, 400, 1 << 30};
const Region kTopMagenta{kMagenta, 150, 25, 490, 100, 400, 1 << 30};
const Region kNoYellowTop{kYellow, 0, 0, 640, 200, 0, 0};
const Region kNoMagentaBottom{kMagenta, 0, 200, 640, 360, 0, 0};
// Two "A"s of the attached test font at (120,200), 80 px: two solid 80x64 squares.
const Region kSolidGlyphs{kGreen, 50, 175, 190, 215, 140 * 40 * 95 / 100, 1 << 30};
const Region kOtherFontGlyphs{kGreen, 50, 175, 190, 215, 1, 140 * 40 * 70 / 100};
const Region kBottomWhite{kWhite, 100, 280, 540, 360, 200, 1 << 30};
const Region kNoWhiteTop{kWhite, 0, 0, 640, 200, 0, 0};
const Region kNoWhiteBottom{kWhite, 0, 250, 640, 360, 0, 0};
const Region kMiddleWhite{kWhite, 100, 130, 540, 230, 200, 1 << 30};
const Region kPgsBox{kRed, 230, 255, 410, 295, 180 * 40, 1 << 30};
const Region kNoPgsAbove{kRed, 0, 0, 640, 240, 0, 0};
const Region kVobSubBox{kGreen, 250, 65, 390, 95, 140 * 30, 1 << 30};

class Subtitles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Api().Load());
    host_ = MakeHost(640, 360);
    Events().Clear();
    handle_ = MakeEngine(host_, 640, 360);
    ASSERT_GT(handle_, 0);
    video_ = Api().GetWindow(handle_);
  }
  void TearDown() override {
    if (handle_) Api().Destroy(handle_);
    PumpFor(50);
  }
  // Opens, plays to `ms`, pauses there: the subtitles must be drawn on the paused picture too.
  void PlayTo(const std::string& media, int ms) {
    Api().OpenA(handle_, SubFixture(media).c_str());
    ASSERT_TRUE(PumpUntil([] { return Events().SawState(1, 5); }, 15000)) << media;
    ASSERT_TRUE(PumpUntil([&] { return Api().GetPosition(handle_) >= ms; }, 10000)) << media;
    Api().Pause(handle_);
    ASSERT_TRUE(PumpUntil([&] { return Api().GetState(handle_) == 3; }, 3000));
    PumpFor(300);
  }
  std::string Cue() { return Api().GetConfigA(handle_, 505); }
  HWND host_ = nullptr, video_ = nullptr;
  int handle_ = 0;
};

TEST_F(Subtitles, DrawnInTheirColoursPlacesAndFonts) {
  struct Case {
    const char* name;
    const char* media;
    const char* file;  // loaded through 503 before the open ("" none)
    std::vector<std::pair<int, const char*>> settings;
    std::vector<Region> regions;
  } cases[] = {
      {"embedded ASS with its font", "styled.mkv", "", {},
       {kBottomYellow, kTopMagenta, kNoYellowTop, kNoMagentaBottom, kSolidGlyphs}},
      {"embedded ASS, font not attached", "styled_nofont.mkv", "", {}, {kBottomYellow, kTopMagenta, kOtherFontGlyphs}},
      {"external .ass", "gray.mp4", "styled.ass", {}, {kBottomYellow, kTopMagenta, kNoYellowTop}},
      {"external .srt in the default style", "gray.mp4", "plain.srt", {}, {kBottomWhite, kNoWhiteTop}},
      // Dialogue in the default style; a sign placed with \pos keeps its own.
      {"styles off: the default style", "styled.mkv", "", {{620, "0"}},
       {{kYellow, 0, 0, 640, 360, 0, 0}, kBottomWhite, kTopMagenta}},
      {"margin 40%: lines moved up", "gray.mp4", "plain.srt", {{619, "40"}}, {kMiddleWhite, kNoWhiteBottom}},
      {"delayed past the moment", "gray.mp4", "plain.srt", {{605, "3000"}}, {kNoWhiteBottom, kNoWhiteTop}},
      {"PGS", "pgs.mkv", "", {}, {kPgsBox, kNoPgsAbove}},
      {"VobSub", "vobsub.mkv", "", {}, {kVobSubBox}},
      {"external .sup", "gray.mp4", "pgs.sup", {}, {kPgsBox, kNoPgsAbove}},
      {"external .idx with its .sub", "gray.mp4", "vobsub.idx", {}, {kVobSubBox}},
      {"external .sup delayed past the moment", "gray.mp4", "pgs.sup", {{605, "3000"}}, {{kRed, 0, 0, 640, 360, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.file) {
      ASSERT_EQ(Api().SetConfigA(handle_, 503, SubFixture(c.file).c_str()), 1);
    }
    PlayTo(c.media, 1500);
    for (const auto& s : c.settings) EXPECT_EQ(Api().SetConfigA(handle_, s.first, s.second), 1);
    PumpFor(300);
    Capture cap = CaptureWindow(video_);
    ASSERT_EQ(cap.width, 640);
    for (const Region& r : c.regions) {
      int n = CountHue(cap, r.hue, r.x0, r.y0, r.x1, r.y1);
      EXPECT_GE(n, r.min) << "hue " << r.hue << " in " << r.x0 << "," << r.y0 << "-" << r.x1 << "," << r.y1;
      EXPECT_LE(n, r.max) << "hue " << r.hue << " in " << r.x0 << "," << r.y0 << "-" << r.x1 << "," << r.y1;
    }
    // The settings are the viewer's: back to the defaults for the next case.
    for (const auto& s : c.settings)
      Api().SetConfigA(handle_, s.first, s.first == 620 ? "1" : "0");
    Api().Close(handle_);
    ASSERT_TRUE(PumpUntil([] { return Events().SawState(6, 0); }, 5000));
    Events().Clear();
  }
}

TEST_F(Subtitles, LargerWithTheScaleAndRedrawnOnResize) {
  ASSERT_EQ(Api().SetConfigA(handle_, 503, SubFixture("plain.srt").c_str()), 1);
  PlayTo("gray.mp4", 1500);
  int normal = CountHue(CaptureWindow(video_), kWhite, 0, 0, 640, 360);
  ASSERT_EQ(Api().SetConfigA(handle_, 618, "2"), 1);
  PumpFor(300);
  int doubled = CountHue(CaptureWindow(video_), kWhite, 0, 0, 640, 360);
  EXPECT_GT(doubled, normal * 3) << normal;  // twice the size: about four times the area
  EXPECT_EQ(Api().SetConfigA(handle_, 618, "9"), 0);  // out of range
  ASSERT_EQ(Api().SetConfigA(handle_, 618, "1"), 1);
  // Paused, the window halves: the line is drawn again at the new size, not stretched away.
  MoveWindow(video_, 0, 0, 320, 180, TRUE);
  PumpFor(400);
  Capture small = CaptureWindow(video_);
  int n = CountHue(small, kWhite, 0, 90, 320, 180);
  EXPECT_GT(n, normal / 16);  // a quarter of the area, less the antialiased edges
  EXPECT_LT(n, normal / 2);
}

TEST_F(Subtitles, CueTextOfEveryEncodingAndOverlap) {
  const std::pair<const char*, const char*> cases[] = {
      {"gbk.srt", "我们说的是中文"},
      {"big5.srt", "我們說的是中文，這個時候"},
      {"utf16le.srt", "我们说的是中文"},
      {"utf16be.srt", "我们说的是中文"},
      {"overlap.srt", "second speaker\r\nfirst speaker"},  // the earliest at the bottom
      {"truncated.ass", "HHHH HHHH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    ASSERT_EQ(Api().SetConfigA(handle_, 503, SubFixture(c.first).c_str()), 1);
    PlayTo("gray.mp4", 1500);
    EXPECT_TRUE(PumpUntil([&] { return Cue() == c.second; }, 2000)) << Cue();
    Api().Close(handle_);
    ASSERT_TRUE(PumpUntil([] { return Events().SawState(6, 0); }, 5000));
    Events().Clear();
  }
  // Picture subtitles have no text, from the media or from a file.
  PlayTo("pgs.mkv", 1500);
  EXPECT_EQ(Cue(), "");
  Api().Close(handle_);
  ASSERT_TRUE(PumpUntil([] { return Events().SawState(6, 0); }, 5000));
  ASSERT_EQ(Api().SetConfigA(handle_, 503, SubFixture("pgs.sup").c_str()), 1);
  PlayTo("gray.mp4", 1500);
  EXPECT_EQ(Cue(), "");
}

TEST_F(Subtitles, DelayKeptAcrossSeeksAndBadFilesPlayOn) {
  ASSERT_EQ(Api().SetConfigA(handle_, 503, SubFixture("plain.srt").c_str()), 1);
  PlayTo("gray.mp4", 300);
  ASSERT_EQ(Api().SetConfigA(handle_, 605, "2000"), 1);
  Api().SetPosition(handle_, 1500);  // the cue starts at 0.5 s: at 2.5 s with the delay
  ASSERT_TRUE(PumpUntil([&] { return Api().IsSeeking(handle_) == 0; }, 3000));
  PumpFor(300);
  EXPECT_EQ(Cue(), "");
  Api().SetPosition(handle_, 3000);
  ASSERT_TRUE(PumpUntil([&] { return Api().IsSeeking(handle_) == 0; }, 3000));
  EXPECT_TRUE(PumpUntil([&] { return Cue() == "HHHHHHHH"; }, 2000)) << Cue();
  EXPECT_STREQ(Api().GetConfigA(handle_, 605), "2000");
  EXPECT_EQ(Api().SetConfigA(handle_, 605, "soon"), 0);
  Api().Close(handle_);
  ASSERT_TRUE(PumpUntil([] { return Events().SawState(6, 0); }, 5000));

  // Refused, the media still opens: an index without its .sub, a binary file.
  EXPECT_EQ(Api().SetConfigA(handle_, 503, SubFixture("lonely.idx").c_str()), 0);
  EXPECT_EQ(Api().SetConfigA(handle_, 503, SubFixture("gray.mp4").c_str()), 0);
  // A .sup cut inside its first picture: refused or drawn as far as it goes; the media plays.
  Events().Clear();
  Api().SetConfigA(handle_, 503, SubFixture("pgs_cut.sup").c_str());
  PlayTo("gray.mp4", 1500);
  Api().Close(handle_);
  ASSERT_TRUE(PumpUntil([] { return Events().SawState(6, 0); }, 5000));
  // A PGS stream with a broken segment plays to its end.
  Events().Clear();
  Api().OpenA(handle_, SubFixture("pgs_broken.mkv").c_str());
  ASSERT_TRUE(PumpUntil([] { return Events().SawState(1, 5); }, 15000));
  EXPECT_TRUE(PumpUntil([] { return Events().SawState(6, 0); }, 15000));
}

}  // namespace

namespace {

TEST_F(Subtitles, FileBesideTheMediaShownInThePreferredLanguage) {
  const std::pair<const char*, const char*> cases[] = {{"zh,chi,zho,en", "中文字幕"}, {"en", "English line"}};
  for (const auto& c : cases) {
    ASSERT_EQ(Api().SetConfigA(handle_, 604, c.first), 1);
    PlayTo("beside.mp4", 1500);
    EXPECT_TRUE(PumpUntil([&] { return Cue() == c.second; }, 2000)) << c.first << ": " << Cue();
    Api().Close(handle_);
    ASSERT_TRUE(PumpUntil([] { return Events().SawState(6, 0); }, 5000));
    Events().Clear();
  }
}

}  // namespace
