// The engine drawing a second subtitle with the first: the English file beside a film picked by
// the second-language setting at the open, at the top, moved to the bottom, with its own delay,
// and a styled file as the second keeping its colours; pixels of the engine's window.
#include <gtest/gtest.h>

#include <string>

#include "aplayer/core/engine_ids.h"
#include "harness.h"

using namespace qvtest;

namespace {

std::string SubFixture(const std::string& name) {
  return WindowsPath(std::string(QV_SOURCE_DIR) + "/tests/fixtures/subtitles/" + name);
}

class SecondSubtitle : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Api().Load());
    host_ = MakeHost(640, 360);
    Events().Clear();
    handle_ = MakeEngine(host_, 640, 360);
    ASSERT_GT(handle_, 0);
  }
  void TearDown() override {
    if (handle_) Api().Destroy(handle_);
    PumpFor(50);
  }
  void PlayTo(const std::string& media, int ms) {
    Api().OpenA(handle_, SubFixture(media).c_str());
    ASSERT_TRUE(PumpUntil([] { return Events().SawState(1, 5); }, 15000));
    ASSERT_TRUE(PumpUntil([&] { return Api().GetPosition(handle_) >= ms; }, 10000));
    Api().Pause(handle_);
    ASSERT_TRUE(PumpUntil([&] { return Api().GetState(handle_) == 3; }, 3000));
  }
  int Set(int id, const std::string& v) { return Api().SetConfigA(handle_, id, v.c_str()); }
  std::string Get(int id) { return Api().GetConfigA(handle_, id); }
  // Pixels of a hue at the top and at the bottom, once the picture shows what is asked.
  void Expect(Hue hue, bool top, bool bottom, const char* what) {
    int t = 0, b = 0;
    PumpUntil([&] {
      Capture cap = CaptureWindow(Api().GetWindow(handle_));
      t = CountHue(cap, hue, 0, 0, 640, 120);
      b = CountHue(cap, hue, 0, 240, 640, 360);
      return (t > 150) == top && (b > 150) == bottom;
    }, 5000);
    EXPECT_EQ(t > 150, top) << what << ": " << t << " at the top";
    EXPECT_EQ(b > 150, bottom) << what << ": " << b << " at the bottom";
  }
  HWND host_ = nullptr;
  int handle_ = 0;
};

TEST_F(SecondSubtitle, PickedByLanguagePlacedAndDelayed) {
  ASSERT_EQ(Set(aplayer::kConfigSecondLanguages, "en"), 1);
  PlayTo("beside.mp4", 2000);  // beside.chs.srt shown, beside.en.srt the second
  const std::string second = Get(aplayer::kConfigSecondSubtitleTrack);
  EXPECT_NE(second, "-1");
  EXPECT_NE(Get(aplayer::kConfigTracks).find("beside.en.srt"), std::string::npos);
  Expect(kWhite, true, true, "second at the top");
  ASSERT_EQ(Set(aplayer::kConfigSecondSubtitlePosition, "bottom"), 1);
  Expect(kWhite, false, true, "second at the bottom");
  ASSERT_EQ(Set(aplayer::kConfigSecondSubtitlePosition, "top"), 1);
  ASSERT_EQ(Set(aplayer::kConfigSecondSubtitleDelay, "3000"), 1);  // 3.5 s .. 8.5 s now
  Expect(kWhite, false, true, "second delayed past the picture's time");
  ASSERT_EQ(Set(aplayer::kConfigSecondSubtitleDelay, "0"), 1);
  Expect(kWhite, true, true, "second back");
  ASSERT_EQ(Set(aplayer::kConfigSecondSubtitleTrack, "-1"), 1);
  Expect(kWhite, false, true, "second off");
  // Refused: no such track, not a number, a place that is not one.
  EXPECT_EQ(Set(aplayer::kConfigSecondSubtitleTrack, "99"), 0);
  EXPECT_EQ(Set(aplayer::kConfigSecondSubtitleTrack, "x"), 0);
  EXPECT_EQ(Set(aplayer::kConfigSecondSubtitlePosition, "left"), 0);
}

TEST_F(SecondSubtitle, StyledFileKeepsItsColours) {
  ASSERT_EQ(Set(aplayer::kConfigSecondLanguages, ""), 1);
  PlayTo("gray.mp4", 2000);
  ASSERT_EQ(Set(aplayer::kConfigSubtitle, SubFixture("styled.ass")), 1);  // listed, then hidden by:
  ASSERT_EQ(Set(aplayer::kConfigSubtitle, SubFixture("plain.srt")), 1);   // the white line, shown
  // styled.ass's id: the first of the files.
  std::string tracks = Get(aplayer::kConfigTracks);
  size_t at = tracks.find("\tass\t");
  ASSERT_NE(at, std::string::npos) << tracks;
  size_t line = tracks.rfind('\n', at);
  std::string id = tracks.substr(line == std::string::npos ? 9 : line + 10, at - (line == std::string::npos ? 9 : line + 10));
  ASSERT_EQ(Set(aplayer::kConfigSecondSubtitleTrack, id), 1) << id;
  Expect(kYellow, true, false, "styled second at the top in its yellow");
  Expect(kWhite, false, true, "the first, white, at the bottom");
  ASSERT_EQ(Set(aplayer::kConfigSecondSubtitlePosition, "bottom"), 1);
  Expect(kYellow, false, true, "styled second at the bottom");
  ASSERT_EQ(Set(aplayer::kConfigSecondSubtitlePosition, "top"), 1);
}

}  // namespace
