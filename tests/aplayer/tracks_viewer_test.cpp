// The viewer's controls on the corpus's tracks.mkv (make_corpus.py: sound 0 "jpn" 600 Hz then
// 800 Hz from 4 s, default-flagged; sound 1 "chi" 1000 Hz; SubRip 0 "eng", 1 "chi"
// default-flagged): the track list, the choice at open, switching while playing, audio delay,
// speed and frame steps. What is heard is read from the null sink through tone_probe.py.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "corpus.h"
#include "engine_fixture.h"
#include "harness.h"

using namespace qvtest;

namespace {

const char kTracks[] = "tracks.mkv";


// The frequency among those that is clearly loudest (four times any other), 0 when none is.
int Loudest(const std::map<int, double>& tones) {
  int best = 0;
  double top = 0, second = 0;
  for (auto& t : tones) {
    if (t.second > top) {
      second = top;
      top = t.second;
      best = t.first;
    } else if (t.second > second) {
      second = t.second;
    }
  }
  return top > 0.02 && top > 4 * second ? best : 0;
}

class Viewer : public EngineTest {
 protected:
  std::string Get(int id) {
    const char* v = Api().GetConfigA(handle_, id);
    return v ? v : "";
  }
  int Set(int id, const std::string& value) { return Api().SetConfigA(handle_, id, value.c_str()); }
  int Position() { return Api().GetPosition(handle_); }
  bool Settled() {
    return PumpUntil([&] { return Api().IsSeeking(handle_) == 0; }, 5000);
  }
  bool SeekTo(int ms) {
    Api().SetPosition(handle_, ms);
    PumpFor(30);
    return Settled();
  }
  // Waits for one frequency to be clearly the loudest; gives the one heard last.
  int HearWithin(int freq, const std::string& freqs, int ms) {
    int heard = 0;
    PumpUntil(
        [&] {
          heard = Loudest(HeardTones(freqs));
          return heard == freq;
        },
        ms);
    return heard;
  }
  void OpenTracks(const std::string& languages = "") {
    ASSERT_EQ(Set(604, languages), 1);
    ASSERT_TRUE(Open(CorpusFile(kTracks))) << "make_corpus.py makes " << kTracks;
  }
};

TEST_F(Viewer, ListsEveryTrackAndPicksByLanguageAtOpen) {
  struct Case {
    const char* languages;
    const char* audio;     // 601 after the open
    const char* subtitle;  // 603
    const char* cue;       // 505 at 1 s
  } cases[] = {
      {"", "0", "1", "chinese one"},               // the default-flagged ones
      {"zh,chi,zho,en", "1", "1", "chinese one"},  // 639-1 "zh" meets the container's "chi"
      {"en", "0", "0", "english one"},             // no English sound: the default-flagged one
      {"fr;eng", "0", "0", "english one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("languages \"") + c.languages + "\"");
    Events().Clear();
    OpenTracks(c.languages);
    EXPECT_EQ(Get(601), c.audio);
    EXPECT_EQ(Get(602), "0");
    EXPECT_EQ(Get(603), c.subtitle);
    ASSERT_TRUE(SeekTo(1000));
    EXPECT_TRUE(PumpUntil([&] { return Get(505) == c.cue; }, 1500)) << "505 gives \"" << Get(505) << "\"";
    if (c.languages[0] == 0) {
      EXPECT_EQ(Get(600),
                "video\t0\th264\t\t\tselected\t320x240\r\n"
                "audio\t0\taac\tjpn\t600/800 Hz\tdefault,selected\t2ch 48000Hz\r\n"
                "audio\t1\taac\tchi\t1000 Hz\t\t2ch 48000Hz\r\n"
                "subtitle\t0\tsubrip\teng\t\t\t\r\n"
                "subtitle\t1\tsubrip\tchi\t\tdefault,selected\t");
    }
    Api().Close(handle_);
    ASSERT_TRUE(PumpUntil([&] { return Api().GetState(handle_) == 0; }, 5000));
  }
  EXPECT_EQ(Get(600), "") << "nothing open, no tracks";
  EXPECT_EQ(Set(601, "0"), 0) << "nothing open to switch";
}

std::string SubtitleFixture(const std::string& name) {
  return WindowsPath(std::string(QV_SOURCE_DIR) + "/tests/fixtures/subtitles/" + name);
}

// A fresh folder in the temporary one, for media with subtitle files beside it.
std::string ScratchFolder(const char* name) {
  char temp[MAX_PATH] = "";
  GetTempPathA(MAX_PATH, temp);
  std::string folder = std::string(temp) + name + "\\";
  CreateDirectoryA(folder.c_str(), nullptr);
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((folder + "*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do DeleteFileA((folder + found.cFileName).c_str());
    while (FindNextFileA(find, &found));
    FindClose(find);
  }
  return folder;
}

void WriteSrt(const std::string& path, const char* text) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fprintf(f, "1\r\n00:00:00,000 --> 00:00:08,000\r\n%s\r\n", text);
  fclose(f);
}

// The subtitle lines of 600 flagged "selected".
std::vector<std::string> SelectedSubtitles(const std::string& list) {
  std::vector<std::string> out;
  std::istringstream in(list);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 9, "subtitle\t") == 0 && line.find("selected") != std::string::npos) out.push_back(line);
  return out;
}

// Subtitle files beside the media and loaded through 503 are subtitle tracks after the media's
// own: a file that cannot be read is not offered, one subtitle is shown at a time, 603 reads it
// back, and the media's default-flagged track keeps the files from being shown at open.
TEST_F(Viewer, SubtitleFilesAreTracksShownOneAtATime) {
  const std::string folder = ScratchFolder("qv_external_tracks");
  ASSERT_TRUE(CopyFileA(CorpusFile(kTracks).c_str(), (folder + "film.mkv").c_str(), FALSE));
  WriteSrt(folder + "film.en.srt", "file english");
  WriteSrt(folder + "film.chs.srt", "file chinese");
  ASSERT_TRUE(CopyFileA(SubtitleFixture("pgs.sup").c_str(), (folder + "film.sup").c_str(), FALSE));
  ASSERT_TRUE(CopyFileA(SubtitleFixture("gray.mp4").c_str(), (folder + "film.fr.srt").c_str(), FALSE));  // refused

  ASSERT_EQ(Set(604, "zh,chi,zho,en"), 1);
  ASSERT_TRUE(Open(folder + "film.mkv"));
  EXPECT_EQ(Get(603), "1") << "the media's default-flagged track";
  const std::string list = Get(600) + "\r\n";  // every line ended alike
  for (const std::string& line : {"subtitle\t2\tsrt\tchs\t\texternal\t" + folder + "film.chs.srt",
                                  "subtitle\t3\tsrt\ten\t\texternal\t" + folder + "film.en.srt",
                                  "subtitle\t4\tsup\t\t\texternal\t" + folder + "film.sup"})
    EXPECT_NE(list.find(line + "\r\n"), std::string::npos) << line << " in\n" << list;
  EXPECT_EQ(list.find("film.fr.srt"), std::string::npos) << list;

  const struct {
    const char* track;  // set through 603
    const char* cue;    // 505 at 1 s
  } steps[] = {
      {"3", "file english"}, {"0", "english one"}, {"2", "file chinese"}, {"4", ""},
      {"-1", ""},            {"1", "chinese one"}, {"3", "file english"}, {"-1", ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string("603 = ") + step.track);
    ASSERT_EQ(Set(603, step.track), 1);
    ASSERT_TRUE(SeekTo(1000));
    EXPECT_TRUE(PumpUntil([&] { return Get(505) == step.cue; }, 1500)) << "505 gives \"" << Get(505) << "\"";
    EXPECT_EQ(Get(603), step.track);
    std::vector<std::string> selected = SelectedSubtitles(Get(600));
    if (step.track == std::string("-1")) {
      EXPECT_TRUE(selected.empty()) << Get(600);
    } else {
      ASSERT_EQ(selected.size(), 1u) << Get(600);
      EXPECT_EQ(selected[0].compare(0, 11, std::string("subtitle\t") + step.track + "\t"), 0) << selected[0];
    }
  }

  // A file from elsewhere joins the list and is shown at once; a refused one changes nothing.
  const std::string plain = SubtitleFixture("plain.srt");
  ASSERT_EQ(Set(503, plain), 1);
  EXPECT_EQ(Get(603), "5");
  EXPECT_NE(Get(600).find("subtitle\t5\tsrt\t\t\texternal,selected\t" + plain), std::string::npos) << Get(600);
  EXPECT_TRUE(PumpUntil([&] { return Get(505) == "HHHHHHHH"; }, 1500)) << Get(505);
  EXPECT_EQ(Set(503, folder + "film.fr.srt"), 0);
  EXPECT_EQ(Set(603, "6"), 0);
  EXPECT_EQ(Get(603), "5");
  Api().Close(handle_);
  ASSERT_TRUE(PumpUntil([&] { return Api().GetState(handle_) == 0; }, 5000));

  // Without a subtitle track of its own, the media shows the file in the preferred language.
  ASSERT_TRUE(CopyFileA(SubtitleFixture("gray.mp4").c_str(), (folder + "clip.mp4").c_str(), FALSE));
  WriteSrt(folder + "clip.en.srt", "file english");
  WriteSrt(folder + "clip.chs.srt", "file chinese");
  const struct {
    const char* languages;
    const char* cue;
  } opens[] = {{"en", "file english"}, {"zh,chi,zho,en", "file chinese"}};
  for (const auto& open : opens) {
    SCOPED_TRACE(open.languages);
    Events().Clear();
    ASSERT_EQ(Set(604, open.languages), 1);
    ASSERT_TRUE(Open(folder + "clip.mp4"));
    EXPECT_EQ(Get(603), "0") << Get(600);
    EXPECT_EQ(SelectedSubtitles(Get(600)).size(), 1u) << Get(600);
    EXPECT_TRUE(PumpUntil([&] { return Get(505) == open.cue; }, 2000)) << Get(505);
    Api().Close(handle_);
    ASSERT_TRUE(PumpUntil([&] { return Api().GetState(handle_) == 0; }, 5000));
  }
}

TEST_F(Viewer, SwitchesSoundAndSubtitlesWhilePlayingAndKeepsThePosition) {
  ASSERT_NE(getenv("QV_TONE_PORT"), nullptr) << "run through tone_probe.py";
  OpenTracks();
  ASSERT_TRUE(SeekTo(1000));
  EXPECT_EQ(HearWithin(600, "600,1000", 1500), 600) << "the first sound track";

  int before = Position();
  double t0 = NowMs();
  ASSERT_EQ(Set(601, "1"), 1);
  ASSERT_TRUE(Settled());
  int after = Position();
  double waited = NowMs() - t0;
  EXPECT_EQ(Get(601), "1");
  EXPECT_GE(after, before - 40) << "the position is kept";
  EXPECT_LE(after, before + waited + 80) << "the position is kept";
  EXPECT_EQ(Api().GetState(handle_), 5);
  EXPECT_EQ(HearWithin(1000, "600,1000", 1500), 1000) << "the second sound track";
  EXPECT_NE(Get(600).find("audio\t1\taac\tchi\t1000 Hz\tselected\t"), std::string::npos) << Get(600);

  ASSERT_TRUE(SeekTo(1000));
  ASSERT_TRUE(PumpUntil([&] { return Get(505) == "chinese one"; }, 1500)) << Get(505);
  ASSERT_EQ(Set(603, "0"), 1);
  EXPECT_TRUE(PumpUntil([&] { return Get(505) == "english one"; }, 1500)) << "505 gives \"" << Get(505) << "\"";
  EXPECT_EQ(Get(603), "0");
  ASSERT_EQ(Set(603, "-1"), 1);
  EXPECT_TRUE(PumpUntil([&] { return Get(505).empty(); }, 1000)) << "505 gives \"" << Get(505) << "\"";
  EXPECT_EQ(Get(603), "-1");

  // Refused: no such track, not a number, a subtitle "none" for sound.
  for (auto bad : {std::make_pair(601, "2"), std::make_pair(601, "-1"), std::make_pair(602, "1"),
                   std::make_pair(603, "x"), std::make_pair(603, "7")})
    EXPECT_EQ(Set(bad.first, bad.second), 0) << bad.first << " = " << bad.second;
  EXPECT_EQ(Get(601), "1");
}

// Sound 0 turns from 600 Hz to 800 Hz at 4 s. Read against the position, the change is heard at
// 4 s plus the delay (what the sink adds is the same in every row: taken from the 0 ms row).
TEST_F(Viewer, AudioDelayMovesTheSoundAgainstThePicture) {
  ASSERT_NE(getenv("QV_TONE_PORT"), nullptr) << "run through tone_probe.py";
  OpenTracks();
  // The sink fills a latency of its own over the first seconds of a stream (the clock makes up
  // for it): the rows are measured after that.
  PumpFor(2500);
  const int delays[] = {0, 800, -600};
  double base = 0;
  for (int delay : delays) {
    SCOPED_TRACE("delay " + std::to_string(delay));
    ASSERT_EQ(Set(606, std::to_string(delay)), 1);
    EXPECT_EQ(Get(606), std::to_string(delay));
    ASSERT_TRUE(SeekTo(2600));
    ASSERT_EQ(HearWithin(600, "600,800", 2000), 600);
    int heardAt = -1;
    PumpUntil(
        [&] {
          if (Loudest(HeardTones("600,800")) != 800) return false;
          heardAt = Position();
          return true;
        },
        4000);
    ASSERT_GT(heardAt, 0) << "800 Hz never heard";
    double shift = heardAt - 4000.0;
    if (delay == 0) base = shift;
    printf("delay %d ms: the change heard at %d ms\n", delay, heardAt);
    EXPECT_NEAR(shift - base, delay, 150);
  }
  EXPECT_EQ(Set(606, "10001"), 0) << "out of range";
  EXPECT_EQ(Set(606, "1.5"), 0);
}

// The position keeps the asked pace against the wall clock (within 5 %); the tone keeps its pitch.
TEST_F(Viewer, SpeedChangesThePaceNotThePitch) {
  OpenTracks();
  const double speeds[] = {0.5, 1.5, 2};
  for (double speed : speeds) {
    char text[16];
    snprintf(text, sizeof(text), "%g", speed);
    SCOPED_TRACE(std::string("speed ") + text);
    ASSERT_TRUE(SeekTo(300));
    ASSERT_EQ(Set(607, text), 1);
    EXPECT_EQ(Get(607), text);
    ASSERT_TRUE(Settled());
    if (getenv("QV_TONE_PORT")) {  // before 4 s, where the tone changes
      std::string freqs = "600," + std::to_string(static_cast<int>(600 * speed));
      EXPECT_EQ(HearWithin(600, freqs, 1000), 600) << "pitch kept";
    }
    PumpFor(200);
    double t0 = NowMs();
    int p0 = Position();
    PumpFor(2000);
    double wall = NowMs() - t0;
    int p1 = Position();
    double pace = (p1 - p0) / wall;
    printf("speed %s: %d ms of media in %.0f ms (%.3f)\n", text, p1 - p0, wall, pace);
    EXPECT_NEAR(pace, speed, speed * 0.05);
  }
  for (const char* bad : {"0.2", "4.5", "fast", ""}) EXPECT_EQ(Set(607, bad), 0) << bad;
  EXPECT_EQ(Set(607, "1"), 1);
  EXPECT_EQ(Get(607), "1");
}

// size_change.ts turns from 320x240 to 480x270 at 2 s: the reported size follows, and the
// picture is drawn in its new proportions (16:9 in the 4:3 window: black bars above and below).
TEST_F(Viewer, FollowsAPictureSizeChangeMidway) {
  ASSERT_TRUE(Open(CorpusFile("size_change.ts")));
  EXPECT_EQ(Api().GetVideoWidth(handle_), 320);
  EXPECT_EQ(Api().GetVideoHeight(handle_), 240);
  ASSERT_TRUE(PumpUntil([&] { return Api().GetVideoWidth(handle_) == 480; }, 4000))
      << "the size stays " << Api().GetVideoWidth(handle_) << "x" << Api().GetVideoHeight(handle_);
  EXPECT_EQ(Api().GetVideoHeight(handle_), 270);
  PumpFor(300);
  Capture cap = CaptureWindow(Api().GetWindow(handle_));
  const int width = kWidth, height = kHeight;
  ASSERT_EQ(cap.height, height);
  const int bar = (height - width * 270 / 480) / 2;  // 60
  EXPECT_EQ(cap.At(width / 4, bar / 2), 0u) << "no bar above the 16:9 picture";
  EXPECT_NE(cap.At(width / 4, bar + 20), 0u) << "the picture starts below the bar";
}

TEST_F(Viewer, FrameStepsLeaveItPaused) {
  OpenTracks();
  ASSERT_TRUE(SeekTo(1000));
  PumpFor(200);
  const int frame = 40;  // 25 fps
  ASSERT_EQ(Set(608, "1"), 1);  // from playing: pauses, then steps
  ASSERT_TRUE(PumpUntil([&] { return Api().GetState(handle_) == 3; }, 2000));
  PumpFor(300);
  int f0 = atoi(Get(507).c_str());
  struct Step {
    const char* direction;
    int moves;  // in frames, from the frame before
  } steps[] = {{"1", 1}, {"1", 1}, {"-1", -1}, {"-1", -1}, {"-1", -1}};
  int expected = f0;
  for (const Step& s : steps) {
    expected += s.moves * frame;
    ASSERT_EQ(Set(608, s.direction), 1);
    EXPECT_TRUE(PumpUntil([&] { return atoi(Get(507).c_str()) == expected && !Api().IsSeeking(handle_); }, 3000))
        << "step " << s.direction << ": 507 gives " << Get(507) << ", not " << expected;
    EXPECT_EQ(Api().GetState(handle_), 3);
    EXPECT_NEAR(Position(), expected, 1) << "the position is the frame's";
  }
  PumpFor(300);
  EXPECT_EQ(atoi(Get(507).c_str()), expected) << "still paused";
  EXPECT_EQ(Set(608, "2"), 0);
  ASSERT_EQ(Api().Play(handle_), 1);
  EXPECT_TRUE(PumpUntil([&] { return Position() > expected + 300; }, 2000)) << "plays on from there";
}

}  // namespace
