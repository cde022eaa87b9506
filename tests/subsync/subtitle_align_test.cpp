// The voice detector and the aligner against spoken sentences made at test time (espeak-ng,
// sox: make_speech.py), with the sentences' times known.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "aplayer/sub/speech_detect.h"
#include "aplayer/sub/srt.h"
#include "aplayer/sub/subtitle_align.h"

namespace {

using aplayer::CueSpan;

// One spoken test recording: the samples, the times at which its sentences are really spoken, and
// the cue times of a different subtitle that must not be matched to it.
struct Sound {
  std::vector<float> pcm;
  std::vector<CueSpan> cues, other;
};

std::vector<float> ReadWav8k(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A file that can't be opened gives no bytes and so no samples; the length check in Spoken()
  // then reports it.
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<float> pcm;
  // sox and Python's wave write a plain 44-byte header before the 16-bit samples.
  for (size_t i = 44; i + 1 < bytes.size(); i += 2) {
    // The low byte goes through uint8_t first, because a negative char would sign-extend and
    // overwrite the high byte. Bytes 00 80 give 0x8000, that is -32768, and so -1.0 as a float.
    const int16_t v = static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
    pcm.push_back(v / 32768.0f);
  }
  return pcm;
}

// Reads pairs of start and end in milliseconds and stops at the first pair that doesn't parse, so
// a missing file gives an empty list.
std::vector<CueSpan> ReadCues(const std::string& path) {
  std::ifstream f(path);
  std::vector<CueSpan> cues;
  CueSpan c;
  while (f >> c.start_ms >> c.end_ms) cues.push_back(c);
  return cues;
}

// One spoken layout per bed, made once per run.
const Sound& Spoken(const std::string& bed) {
  // References into a std::map stay valid when other beds are added, so tests may hold the
  // returned Sound while further beds are made.
  static std::map<std::string, Sound> made;
  auto it = made.find(bed);
  if (it != made.end()) return it->second;
  const std::string dir = std::string(QV_BINARY_DIR) + "/subsync/" + bed;
  const std::string cmd = "python3 " QV_SOURCE_DIR "/tests/subsync/make_speech.py " + dir + " --bed " + bed;
  // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value.
  // After a failed run the poor result is still cached, so the script isn't run again for that
  // bed.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  Sound s;
  s.pcm = ReadWav8k(dir + "/speech.wav");
  s.cues = ReadCues(dir + "/cues.tsv");
  s.other = ReadCues(dir + "/other.tsv");
  EXPECT_GT(s.pcm.size(), 100u * aplayer::kSpeechRate);
  EXPECT_GT(s.cues.size(), 20u);
  return made[bed] = std::move(s);
}

// The detector's decisions for a bed, one for each 10 ms of sound, worked out once and shared by
// the detector and aligner tests.
const std::vector<uint8_t>& SpeechOf(const std::string& bed) {
  static std::map<std::string, std::vector<uint8_t>> found;
  auto it = found.find(bed);
  if (it != found.end()) return it->second;
  return found[bed] = aplayer::SpeechFromPcm(Spoken(bed).pcm);
}

// Cues as a subtitle would carry them for a true timing: written = (truth - delay) / scale;
// from cut_at (true time) on, the second delay. A later second delay is a scene the subtitle
// does not have: the sentences spoken in it have no cue. late: which cues are past the cut.
std::vector<CueSpan> Written(const std::vector<CueSpan>& truth, double scale, int64_t delay,
                             int64_t cut_at = -1, int64_t second_delay = 0,
                             std::vector<bool>* late = nullptr) {
  std::vector<CueSpan> out;
  for (const CueSpan& c : truth) {
    const bool after = cut_at >= 0 && c.start_ms >= cut_at;
    // With delay -2000, second delay 9000 and the cut at 60000, sentences starting from 60000 up
    // to 71000 are dropped. The one at 71000 is written at 62000, just where the first part ends,
    // so the written cues don't run over each other. With a smaller second delay the limit lies
    // before the cut and nothing is dropped; a gap is left instead.
    if (after && c.start_ms < cut_at + second_delay - delay) continue;
    const int64_t d = after ? second_delay : delay;
    // For a 25 / 23.976 scale and a delay of 1200, a sentence at 61200 is written at 60000 /
    // 1.042709, rounded to 57542.
    const CueSpan w{std::llround((c.start_ms - d) / scale), std::llround((c.end_ms - d) / scale)};
    // A subtitle can't carry a time before zero. The skip comes before both push_backs, which
    // keeps late[i] about out[i].
    if (w.start_ms < 0) continue;
    out.push_back(w);
    if (late) late->push_back(after);
  }
  return out;
}

TEST(SpeechDetector, FindsTheSentences) {
  for (const char* bed : {"none", "music", "melody"}) {
    SCOPED_TRACE(bed);
    const std::vector<uint8_t>& speech = SpeechOf(bed);
    const Sound& s = Spoken(bed);
    // 80 samples at 8 kHz make one 10 ms decision, and a part block at the end counts as a whole
    // one: 81 samples give 2.
    ASSERT_EQ(speech.size(), (s.pcm.size() + 79) / 80);
    std::vector<uint8_t> truth(speech.size(), 0);
    // Marks the decisions that fall within a sentence, in the same 10 ms steps, cutting off cues
    // that run past the end of the sound.
    for (const CueSpan& c : s.cues)
      for (int64_t t = c.start_ms / 10; t < c.end_ms / 10 && t < static_cast<int64_t>(truth.size()); ++t) truth[t] = 1;
    size_t in = 0, heard_in = 0, out = 0, heard_out = 0;
    for (size_t t = 0; t < speech.size(); ++t) {
      (truth[t] ? in : out) += 1;
      (truth[t] ? heard_in : heard_out) += speech[t];
    }
    // The shares are of 10 ms steps, not of sentences, so pauses inside a sentence and blurred
    // edges count against the detector and need the slack.
    EXPECT_GT(static_cast<double>(heard_in) / in, 0.8);
    EXPECT_LT(static_cast<double>(heard_out) / out, 0.12);
  }
}

TEST(SpeechDetector, SteadySoundsAreNotSpeech) {
  const int rate = aplayer::kSpeechRate;
  struct Bed { const char* name; float (*sample)(int i); };
  const Bed beds[] = {
      {"silence", [](int) { return 0.0f; }},
      {"hum", [](int i) { return 0.5f * std::sin(2 * 3.14159265f * 440 * i / 8000.0f); }},
      {"chord", [](int i) {
         return 0.3f * std::sin(2 * 3.14159265f * 262 * i / 8000.0f) + 0.3f * std::sin(2 * 3.14159265f * 392 * i / 8000.0f);
       }},
      {"hiss", [](int i) {
         // Noise hashed from the sample's index, so each run hears the same hiss. Unsigned
         // overflow wraps by definition, and the low 16 bits are spread from -0.3 to just under
         // 0.3.
         uint32_t x = static_cast<uint32_t>(i) * 2654435761u;
         x ^= x >> 15; x *= 2246822519u; x ^= x >> 13;
         return (static_cast<float>(x & 0xffff) / 32768.0f - 1.0f) * 0.3f;
       }},
  };
  for (const Bed& b : beds) {
    SCOPED_TRACE(b.name);
    std::vector<float> pcm(30 * rate);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = b.sample(static_cast<int>(i));
    const std::vector<uint8_t> speech = aplayer::SpeechFromPcm(pcm);
    size_t heard = 0;
    for (size_t t = 300; t < speech.size(); ++t) heard += speech[t];  // after the floor has been learnt
    // 30 s give 3000 decisions, so fewer than 60 may be taken for speech.
    EXPECT_LT(heard, speech.size() / 50);
  }
}

TEST(SpeechDetector, PiecesGiveTheSameAsOneBuffer) {
  const Sound& s = Spoken("none");
  aplayer::SpeechDetector d;
  // 1237 is 15 blocks of 80 samples and 37 over, so pieces end inside a block and the detector has
  // to carry the rest into the next Push.
  for (size_t i = 0; i < s.pcm.size(); i += 1237) d.Push(s.pcm.data() + i, std::min<size_t>(1237, s.pcm.size() - i));
  d.Finish();
  EXPECT_EQ(d.Speech(), SpeechOf("none"));
}

struct AlignCase {
  const char* name;
  const char* bed;
  double scale;
  int64_t delay;
  int64_t cut_at = -1;      // true time from which second_delay holds
  int64_t second_delay = 0;
};

TEST(SubtitleAlign, FindsTheTiming) {
  const AlignCase cases[] = {
      {"earlier 7.3 s", "none", 1.0, -7300},
      {"later 2.35 s", "none", 1.0, 2350},
      {"later 41 s", "none", 1.0, 41000},
      {"timed for 25 fps, shown at 23.976", "none", 25 / 23.976, 1200},
      {"timed for 23.976, shown at 25", "none", 23.976 / 25, -3000},
      {"an ad break cut out", "none", 1.0, 1500, 70000, -16500},
      {"a scene put in", "none", 1.0, -2000, 60000, 9000},
      {"music under the speech", "music", 1.0, 2350},
      {"music, earlier and 25 fps", "music", 25 / 23.976, -7300},
      {"music, cut", "music", 1.0, 800, 80000, 20800},
      {"a melody under the speech", "melody", 1.0, 2350},
      {"a melody, earlier", "melody", 1.0, -7300},
  };
  for (const AlignCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<bool> late;
    const std::vector<CueSpan> written =
        Written(Spoken(c.bed).cues, c.scale, c.delay, c.cut_at, c.second_delay, &late);
    const auto t = aplayer::AlignCues(SpeechOf(c.bed), written);
    // ASSERT, because the lines below dereference t; a case without a result ends the whole test.
    ASSERT_TRUE(t.has_value());
    EXPECT_NEAR(t->scale, c.scale, 1e-4);
    EXPECT_NEAR(static_cast<double>(t->delay_ms), static_cast<double>(c.delay), 100);
    EXPECT_EQ(t->has_split, c.cut_at >= 0);
    if (t->has_split && c.cut_at >= 0) {
      EXPECT_NEAR(static_cast<double>(t->second_delay_ms), static_cast<double>(c.second_delay), 100);
      // A cue next to the cut may fit the other side's offset by chance; no more than one.
      int wrong_side = 0;
      // split_ms is on the subtitle's own clock, so it is compared with written times, not with
      // the true cut_at.
      for (size_t i = 0; i < written.size(); ++i) wrong_side += (written[i].start_ms >= t->split_ms) != late[i];
      EXPECT_LE(wrong_side, 1);
    }
    EXPECT_GE(t->confidence, 4.5);
  }
}

TEST(SubtitleAlign, AnotherFilmsSubtitleIsNotApplied) {
  for (const char* bed : {"none", "music", "melody"}) {
    SCOPED_TRACE(bed);
    const auto t = aplayer::AlignCues(SpeechOf(bed), Spoken(bed).other);
    // The message dereferences t, which is fine because gtest evaluates it only when the check
    // fails, that is when t has a value.
    EXPECT_FALSE(t.has_value()) << "confidence " << t->confidence << " delay " << t->delay_ms;
  }
}

TEST(SubtitleAlign, NothingToGoOn) {
  const std::vector<uint8_t>& speech = SpeechOf("none");
  const std::vector<CueSpan> cues = Spoken("none").cues;
  struct Case { const char* name; std::vector<uint8_t> speech; std::vector<CueSpan> cues; };
  // Apart from missing input, these are cues with negative times, an end at or before the start,
  // or times so near INT64_MAX that adding an offset could overflow.
  const Case cases[] = {
      {"no sound", {}, cues},
      {"no cues", speech, {}},
      {"three cues", speech, {cues[0], cues[1], cues[2]}},
      {"silent sound", std::vector<uint8_t>(speech.size(), 0), cues},
      {"broken cues", speech, {{-5000, -1000}, {9000, 8000}, {7, 7}, {100, 50}, {-1, 3}}},
      {"cues past any length", speech, {{INT64_MAX / 4, INT64_MAX / 2}, {1, INT64_MAX}, {0, 10}, {20, 30}, {40, 50}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(aplayer::AlignCues(c.speech, c.cues).has_value());
  }
  // Set before the call, and pointed to by the options, so it has to outlive AlignCues.
  std::atomic<bool> cancel{true};
  aplayer::AlignOptions cancelled;
  cancelled.cancel = &cancel;
  EXPECT_FALSE(aplayer::AlignCues(speech, cues, cancelled).has_value());
}

}  // namespace

namespace {

TEST(SubtitleTiming, SettingsAndTheMessage) {
  aplayer::SubtitleTimeMap map;
  // split chooses the parser and taken is its expected answer. Empty text is refused as a scale
  // but accepted as a split, where it means none: splitMs becomes -1.
  struct Setting { const char* text; bool split; bool taken; double scale; long long at, jump; };
  const Setting settings[] = {
      {"1.042708", false, true, 1.042708, -1, 0}, {"0.5", false, true, 0.5, -1, 0}, {"2", false, true, 2, -1, 0},
      {"0.49", false, false, 0, 0, 0},             {"x", false, false, 0, 0, 0},     {"", false, false, 0, 0, 0},
      {"1e3", false, false, 0, 0, 0},              {"nan", false, false, 0, 0, 0},
      {"60000 -16500", true, true, 0, 60000, -16500}, {"", true, true, 0, -1, 0},
      {"60000", true, false, 0, 0, 0},             {"-1 5", true, false, 0, 0, 0},   {"5 1.5", true, false, 0, 0, 0},
      {"5 99999999999", true, false, 0, 0, 0},     {"5  7", true, false, 0, 0, 0},
  };
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.text);
    aplayer::SubtitleTimeMap m;
    // Values unlike the defaults, so a parser that writes to the map before refusing the text is
    // caught.
    m.scale = 1.25;
    m.splitMs = 7;
    m.jumpMs = 9;
    EXPECT_EQ(s.split ? aplayer::ParseTimeSplit(s.text, &m) : aplayer::ParseTimeScale(s.text, &m), s.taken);
    if (!s.taken) {
      EXPECT_EQ(m.scale, 1.25);  // refused: as it was
      EXPECT_EQ(m.splitMs, 7);
    } else if (s.split) {
      EXPECT_EQ(m.splitMs, s.at);
      EXPECT_EQ(m.jumpMs, s.jump);
    } else {
      EXPECT_DOUBLE_EQ(m.scale, s.scale);
    }
  }
  // The split is compared with the time before scaling: 59999 only scales, although the result is
  // past 60000, while 60000 becomes 90000 and then jumps back to 73500.
  map.scale = 1.5;
  map.splitMs = 60000;
  map.jumpMs = -16500;
  EXPECT_EQ(map.Map(1000), 1500);
  EXPECT_EQ(map.Map(59999), 89999);  // 89998.5, rounded
  EXPECT_EQ(map.Map(60000), 90000 - 16500);
  EXPECT_TRUE(aplayer::SubtitleTimeMap().Identity());
  EXPECT_EQ(aplayer::TimeScaleText(25 / (24000.0 / 1001)), "1.042708");
  EXPECT_EQ(aplayer::TimeScaleText(1), "1");

  struct Message { double scale; long long delay; bool split; long long at, second; const char* text; };
  const Message messages[] = {
      {1, -2350, false, 0, 0, u8"字幕已同步 −2.35 s"},
      {1, 41000, false, 0, 0, u8"字幕已同步 +41.00 s"},
      {1, 0, false, 0, 0, u8"字幕已同步 0.00 s"},
      {1, -1996, false, 0, 0, u8"字幕已同步 −2.00 s"},
      {25 / (24000.0 / 1001), 1200, false, 0, 0, u8"字幕已同步 +1.20 s，25 → 23.976 fps"},
      {24.0 / 25, -40, false, 0, 0, u8"字幕已同步 −0.04 s，24 → 25 fps"},
      {1, 1500, true, 2468500, -16500, u8"字幕已同步 +1.50 s，0:41:10 起 −16.50 s"},
  };
  for (const Message& m : messages) {
    aplayer::SubtitleTiming t;
    t.scale = m.scale;
    t.delay_ms = m.delay;
    t.has_split = m.split;
    // The message gives the split as shown on screen, with the first delay added: 2468500 + 1500
    // is 2470 s, or 0:41:10.
    t.split_ms = m.at;
    t.second_delay_ms = m.second;
    EXPECT_EQ(aplayer::SubtitleSyncMessage(t), m.text);
  }
}

}  // namespace

namespace {

TEST(FoundTiming, CueTextFollowsIt) {
  aplayer::SrtFile file;
  ASSERT_TRUE(aplayer::ParseSrt("1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:10,000 --> 00:00:11,000\nB\n", file));
  // ms is the playing time, while split is on the file's clock. With a split at 5000 and a jump of
  // -8000, B, written at 10 to 11 s, shows from 2 to 3 s. Scale 2 alone shows A from 2 to 4 s. A
  // split of -1 is none; 0 moves both cues.
  struct Case { double scale; long long split, jump; int ms; const char* shown; } cases[] = {
      {1, -1, 0, 1500, "A"},      {1, -1, 0, 2500, ""},       {2, -1, 0, 1500, ""},       {2, -1, 0, 3500, "A"},
      {2, -1, 0, 21000, "B"},     {1, 5000, -8000, 2500, "B"}, {1, 5000, -8000, 1500, "A"}, {1, 5000, -8000, 10500, ""},
      {1, 5000, 4000, 14500, "B"}, {1, 0, 4000, 1500, ""},     {1, 0, 4000, 5500, "A"},
  };
  for (const Case& c : cases) {
    // The texts are joined, so a cue shown beside the expected one fails the comparison too.
    std::string shown;
    for (const aplayer::SrtCue* cue : aplayer::CuesAtMapped(file, c.ms, c.scale, c.split, c.jump)) shown += cue->text;
    EXPECT_EQ(shown, c.shown) << c.scale << " " << c.split << " " << c.jump << " at " << c.ms;
  }
}

}  // namespace
