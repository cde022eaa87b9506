// The engine finding a subtitle's timing from the media's sound while it plays: spoken sentences
// (make_speech.py) in an MKV, subtitle files of those sentences shifted and scaled by known
// amounts, the media's own SubRip track shifted; another film's subtitle changes nothing;
// restoring, cancelling, and a new open that cancels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "aplayer/core/engine_ids.h"
#include "engine_fixture.h"

using namespace qvtest;

namespace {

const std::string kDir = std::string(QV_BINARY_DIR) + "/subsync/film";
const std::string kDirWindows = WindowsPath(kDir);

struct Span {
  long long start, end;
};

std::vector<Span> ReadSpans(const std::string& name) {
  std::ifstream f(kDir + "/" + name);
  std::vector<Span> spans;
  Span s;
  while (f >> s.start >> s.end) spans.push_back(s);
  return spans;
}

std::string Stamp(long long ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld,%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return buf;
}

std::string AssStamp(long long ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%02lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000 / 10);
  return buf;
}

// A subtitle file of the spans as written for a true timing: written = (truth - delay) / scale;
// SubRip, ASS or WebVTT by the name's extension.
std::string WriteSrt(const std::string& name, const std::vector<Span>& truth, double scale, long long delay) {
  const std::string path = kDir + "/" + name;
  const std::string ext = name.substr(name.rfind('.') + 1);
  std::ofstream f(path, std::ios::binary);
  if (ext == "ass")
    f << "[Script Info]\r\nScriptType: v4.00+\r\n\r\n[V4+ Styles]\r\nFormat: Name, Fontname, Fontsize, Alignment\r\n"
         "Style: Default,Arial,20,2\r\n\r\n[Events]\r\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, "
         "MarginV, Effect, Text\r\n";
  if (ext == "vtt") f << "WEBVTT\r\n\r\n";
  int n = 0;
  for (const Span& s : truth) {
    const long long a = std::llround((s.start - delay) / scale), b = std::llround((s.end - delay) / scale);
    if (a < 0) continue;
    ++n;
    if (ext == "ass") {
      f << "Dialogue: 0," << AssStamp(a) << "," << AssStamp(b) << ",Default,,0,0,0,,line " << n << "\r\n";
    } else if (ext == "vtt") {
      std::string x = Stamp(a), y = Stamp(b);
      x[8] = y[8] = '.';
      f << x << " --> " << y << "\r\nline " << n << "\r\n\r\n";
    } else {
      f << n << "\r\n" << Stamp(a) << " --> " << Stamp(b) << "\r\nline " << n << "\r\n\r\n";
    }
  }
  return WindowsPath(path);
}

class SubtitleSync : public EngineTest {
 protected:
  std::string Get(int id) { return Api().GetConfigA(handle_, id); }
  int Set(int id, const std::string& v) { return Api().SetConfigA(handle_, id, v.c_str()); }
  // Waits for the sync to leave "running"; its last state.
  std::string Finish() {
    PumpUntil([&] { std::string s = Get(aplayer::kConfigSubtitleSync); return !s.empty() && s.rfind("running", 0) != 0; },
              90000);
    return Get(aplayer::kConfigSubtitleSync);
  }
};

TEST_F(SubtitleSync, FindsTheTimingOfFilesAndTracks) {
  const std::vector<Span> truth = ReadSpans("cues.tsv");
  ASSERT_GT(truth.size(), 20u);
  struct Case {
    const char* name;
    std::string media, file;  // file "" : the media's own track 0
    double scale;
    long long delay;
  } cases[] = {
      {"file 2.35 s early", "speech.mkv", WriteSrt("early.srt", truth, 1.0, 2350), 1.0, 2350},
      {"file timed for 25 fps", "speech.mkv", WriteSrt("pal.srt", truth, 25 / 23.976, -1200), 25 / 23.976, -1200},
      {"the media's track 7.3 s late", "speech_track.mkv", "", 1.0, -7300},
      {"ASS file 41 s early", "speech.mkv", WriteSrt("early.ass", truth, 1.0, 41000), 1.0, 41000},
      {"WebVTT file for 23.976 shown at 25", "speech.mkv", WriteSrt("ntsc.vtt", truth, 23.976 / 25, 800), 23.976 / 25, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Events().Clear();
    ASSERT_TRUE(Open(WindowsPath(kDir + "/" + c.media)));
    if (c.file.empty()) {
      ASSERT_EQ(Set(aplayer::kConfigSubtitleTrack, "0"), 1);
    } else {
      ASSERT_EQ(Set(aplayer::kConfigSubtitle, c.file), 1);
    }
    const int before = Api().GetPosition(handle_);
    ASSERT_EQ(Set(aplayer::kConfigSubtitleSync, "1"), 1);
    const std::string outcome = Finish();
    EXPECT_EQ(outcome.rfind("done", 0), 0u) << outcome;
    EXPECT_NEAR(std::atof(Get(aplayer::kConfigSubtitleDelay).c_str()), static_cast<double>(c.delay), 100);
    EXPECT_NEAR(std::atof(Get(aplayer::kConfigSubtitleTimeScale).c_str()), c.scale, 1e-4);
    // Playback went on meanwhile.
    EXPECT_EQ(Api().GetState(handle_), 5);
    EXPECT_GT(Api().GetPosition(handle_), before);
    // Undone: the subtitle's own times again.
    ASSERT_EQ(Set(aplayer::kConfigSubtitleSync, "restore"), 1);
    EXPECT_EQ(Get(aplayer::kConfigSubtitleDelay), "0");
    EXPECT_EQ(Get(aplayer::kConfigSubtitleTimeScale), "1");
  }
}

TEST_F(SubtitleSync, NothingAppliedWhenUnclearCancelledOrRefused) {
  ASSERT_TRUE(Open(WindowsPath(kDir + "/speech.mkv")));
  // No text subtitle shown: refused.
  EXPECT_EQ(Set(aplayer::kConfigSubtitleSync, "1"), 0);
  ASSERT_EQ(Set(aplayer::kConfigSubtitle, WriteSrt("other.srt", ReadSpans("other.tsv"), 1.0, 0)), 1);
  ASSERT_EQ(Set(aplayer::kConfigSubtitleDelay, "300"), 1);
  ASSERT_EQ(Set(aplayer::kConfigSubtitleSync, "1"), 1);
  const std::string outcome = Finish();
  EXPECT_EQ(outcome.rfind("unclear", 0), 0u) << outcome;
  EXPECT_EQ(Get(aplayer::kConfigSubtitleDelay), "300");
  EXPECT_EQ(Get(aplayer::kConfigSubtitleTimeScale), "1");

  // Cancelled by another command, and by a new open.
  ASSERT_EQ(Set(aplayer::kConfigSubtitleSync, "1"), 1);
  ASSERT_EQ(Set(aplayer::kConfigSubtitleSync, "0"), 1);
  EXPECT_EQ(Get(aplayer::kConfigSubtitleSync), "cancelled");
  EXPECT_EQ(Get(aplayer::kConfigSubtitleDelay), "300");
  // Cancelled by another subtitle chosen: the timing was for this one.
  ASSERT_EQ(Set(aplayer::kConfigSubtitleSync, "1"), 1);
  ASSERT_EQ(Set(aplayer::kConfigSubtitleTrack, "-1"), 1);
  EXPECT_EQ(Get(aplayer::kConfigSubtitleSync), "cancelled");
  ASSERT_EQ(Set(aplayer::kConfigSubtitle, kDirWindows + "\\other.srt"), 1);
  ASSERT_EQ(Set(aplayer::kConfigSubtitleSync, "1"), 1);
  Events().Clear();
  ASSERT_TRUE(Open(WindowsPath(kDir + "/speech.mkv")));
  EXPECT_EQ(Get(aplayer::kConfigSubtitleSync), "cancelled");
  PumpFor(500);
  EXPECT_EQ(std::atoi(Get(aplayer::kConfigSubtitleDelay).c_str()), 0);
  // Values that mean nothing are refused.
  EXPECT_EQ(Set(aplayer::kConfigSubtitleSync, "2"), 0);
  EXPECT_EQ(Set(aplayer::kConfigSubtitleTimeScale, "3"), 0);
  EXPECT_EQ(Set(aplayer::kConfigSubtitleSplit, "12"), 0);
}

// The media's own track as the second subtitle, under a file: read whole beside playback, then
// drawn at the top while the file's line is at the bottom.
TEST_F(SubtitleSync, SecondFromTheMediasTrack) {
  const std::vector<Span> truth = ReadSpans("cues.tsv");
  ASSERT_FALSE(truth.empty());
  ASSERT_TRUE(Open(WindowsPath(kDir + "/speech_track.mkv")));
  ASSERT_EQ(Set(aplayer::kConfigSubtitle, WriteSrt("main.srt", truth, 1.0, -7300)), 1);  // timed as the track
  ASSERT_EQ(Set(aplayer::kConfigSecondSubtitleTrack, "0"), 1);
  // The track's first line (written 7.3 s late) and the file's first line both show here.
  const int at = static_cast<int>(truth[0].start + 7300 + 300);
  ASSERT_LT(at, truth[0].end + 7300);
  Api().SetPosition(handle_, at);
  Api().Pause(handle_);
  ASSERT_TRUE(PumpUntil([&] { return Api().GetState(handle_) == 3 && !Api().IsSeeking(handle_); }, 10000));
  int top = 0, bottom = 0;
  PumpUntil([&] {
    Capture cap = CaptureWindow(Api().GetWindow(handle_));
    top = CountHue(cap, kWhite, 0, 0, kWidth, kHeight / 3);
    bottom = CountHue(cap, kWhite, 0, kHeight * 2 / 3, kWidth, kHeight);
    return top > 150 && bottom > 150;
  }, 10000);
  EXPECT_GT(top, 150);
  EXPECT_GT(bottom, 150);
}

// Over HTTP (run through media_server.py: QV_MEDIA_PORT): the sound is read through a reader
// of the sync's own, and the bytes it reads stay within the bound.
TEST_F(SubtitleSync, OverTheNetwork) {
  const char* port = std::getenv("QV_MEDIA_PORT");
  if (!port) GTEST_SKIP() << "needs media_server.py";
  const char* cookie = std::getenv("QV_MEDIA_COOKIE");
  ASSERT_EQ(Set(1105, cookie ? cookie : ""), 1);
  ASSERT_TRUE(Open(std::string("http://127.0.0.1:") + port + "/media/speech.mkv"));
  ASSERT_EQ(Set(aplayer::kConfigSubtitle, WriteSrt("net.srt", ReadSpans("cues.tsv"), 1.0, -7300)), 1);
  ASSERT_EQ(Set(aplayer::kConfigSubtitleSync, "1"), 1);
  const std::string outcome = Finish();
  EXPECT_EQ(outcome.rfind("done", 0), 0u) << outcome;
  EXPECT_NEAR(std::atof(Get(aplayer::kConfigSubtitleDelay).c_str()), -7300.0, 100);
  const long long file = static_cast<long long>(std::ifstream(kDir + "/speech.mkv", std::ios::binary | std::ios::ate).tellg());
  // Playback's reader and the sync's each read the file once at most (and a little more).
  EXPECT_LT(ServedBytes("media"), 3 * file);
}

}  // namespace
