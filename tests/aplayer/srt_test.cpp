// The .srt reader: encodings, timing lines, malformed blocks, cue lookup. Portable.
#include <gtest/gtest.h>

#include "aplayer/sub/srt.h"

using namespace aplayer;

namespace {

// Runs the subtitle reader on literal byte strings and compares the outcome with fixed values.
// ParseSrt fills an SrtFile with cues ordered by start time, and CueAt then searches that same
// file, so the lookup test has to parse first. Encoding detection and the ASS event text work on
// bare strings and need no file. Detection takes valid UTF-8 first and gives GBK for bytes that
// break its rules.
TEST(Srt, EncodingDetection) {
  const std::pair<std::string, SrtEncoding> cases[] = {
      {"\xEF\xBB\xBF" "1\n", SrtEncoding::Utf8},
      {"plain ascii", SrtEncoding::Utf8},
      {"\xE7\xAC\xAC\xE4\xB8\x80", SrtEncoding::Utf8},  // 第一 in UTF-8
      {"\xB5\xDA\xD2\xBB", SrtEncoding::Gbk},            // 第一 in GBK
      {"\xC0\x80", SrtEncoding::Gbk},                    // overlong: not UTF-8
      {"\xE7\xAC", SrtEncoding::Gbk},                    // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(DetectSrtEncoding(c.first), c.second) << c.first;
}

TEST(Srt, ParsesCuesInAnyLineEndingAndOrder) {
  // Blocks may come in any order: the third starts at 100 ms and becomes cues[0]. A fraction
  // counts by its place, so ".25" is 250 ms and 1:02.25 gives 62250, while ",0" gives 64000.
  const std::string text =
      "\xEF\xBB\xBF" "1\r\n00:00:01,500 --> 00:00:03,000\r\nfirst\r\nline two\r\n\r\n"
      "2\n00:01:02.25 --> 00:01:04,0\nsecond\n\n"
      "7\n00:00:00,100 --> 00:00:00,900\nearlier\n";
  SrtFile file;
  ASSERT_TRUE(ParseSrt(text, file));
  ASSERT_EQ(file.cues.size(), 3u);
  EXPECT_EQ(file.cues[0].startMs, 100);
  EXPECT_EQ(file.cues[0].text, "earlier");
  EXPECT_EQ(file.cues[1].startMs, 1500);
  EXPECT_EQ(file.cues[1].endMs, 3000);
  EXPECT_EQ(file.cues[1].text, "first\nline two");
  EXPECT_EQ(file.cues[2].startMs, 62250);
  EXPECT_EQ(file.cues[2].endMs, 64000);
}

TEST(Srt, SkipsMalformedBlocksAndKeepsTheRest) {
  // A bad block costs only itself. Block 5 follows "good" with no blank line, yet its number must
  // not end up in that cue's text.
  const std::string text =
      "1\n00:00:01,000 -> 00:00:02,000\nno arrow\n\n"
      "2\n00:00:05,000 --> 00:00:04,000\nends before it starts\n\n"
      "3\n00:99:01,000 --> 00:99:02,000\nbad minutes\n\n"
      "4\n00:00:06,000 --> 00:00:07,000\ngood\n"
      "5\n00:00:08,000 --> 00:00:09,000\nno blank line before\n";
  SrtFile file;
  ASSERT_TRUE(ParseSrt(text, file));
  ASSERT_EQ(file.cues.size(), 2u);
  EXPECT_EQ(file.cues[0].text, "good");
  EXPECT_EQ(file.cues[1].text, "no blank line before");
  EXPECT_FALSE(ParseSrt("", file));
  EXPECT_FALSE(ParseSrt("just text\nno cues", file));
  // With the oversized hour count refused, no cue remains, and ParseSrt returns false.
  EXPECT_FALSE(ParseSrt("1\n99999999999:00:00,000 --> 99999999999:00:01,000\nhuge\n", file));
}

TEST(Srt, CueAtTimes) {
  SrtFile file;
  ASSERT_TRUE(ParseSrt("1\n00:00:01,000 --> 00:00:05,000\nlong\n\n2\n00:00:02,000 --> 00:00:03,000\nshort\n", file));
  // The start is inclusive and the end exclusive. At 2500 both cues run and the later start wins;
  // at 3000 "short" is over and "long" returns.
  const std::pair<int, const char*> cases[] = {
      {0, nullptr}, {999, nullptr}, {1000, "long"}, {2500, "short"}, {3000, "long"}, {4999, "long"}, {5000, nullptr}};
  for (const auto& c : cases) {
    const SrtCue* cue = CueAt(file, c.first);
    if (!c.second) {
      EXPECT_EQ(cue, nullptr) << c.first;
    } else {
      ASSERT_NE(cue, nullptr) << c.first;
      EXPECT_EQ(cue->text, c.second) << c.first;
    }
  }
}

TEST(Srt, AssEventText) {
  // The text begins after the eighth comma, so later commas belong to it. An unclosed brace drops
  // the rest of the line, and the space before it goes too.
  const std::pair<const char*, const char*> cases[] = {
      {"0,0,Default,,0,0,0,,Hello", "Hello"},
      {"3,0,Default,Bob,0,0,0,,{\\b1}Bold{\\b0} and, commas", "Bold and, commas"},
      {"1,0,Default,,0,0,0,,Line one\\NLine two\\nthree", "Line one\nLine two\nthree"},
      {"1,0,Default,,0,0,0,,a\\hb", "a b"},
      {"1,0,Default,,0,0,0,,{\\pos(1,2)}", ""},
      {"1,0,Default,,0,0,0,,cut {unclosed", "cut"},
      {"too,few,fields", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AssDialogueText(c.first), c.second) << c.first;
}

}  // namespace
