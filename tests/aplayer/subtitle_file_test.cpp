// The subtitle file reader: encodings detected from the bytes, every text format turned into one
// ASS script plus plain cues, and files that fit nothing refused. Portable.
#include <gtest/gtest.h>

#include "aplayer/sub/subtitle_external.h"
#include "aplayer/sub/subtitle_file.h"

using namespace aplayer;

namespace {

// Passes whole subtitle files as byte strings through LoadSubtitleText, which picks the format
// from the name, detects the encoding and fills one SubtitleDocument with both an ASS script and
// plain cues. The tests check the two outputs against each other's source text, then the refusals,
// which must leave a message in the error string. CueTextToAss, the step from cue markup to ASS,
// is also tested alone. MatchExternalSubtitles works on names only: it filters and orders a folder
// listing for a given media file.
const std::string kTiming = "1\n00:00:01,000 --> 00:00:02,000\n";
const std::string kSimplified = u8"我们说的是中文";            // UTF-8
const std::string kTraditional = u8"我們說的是中文，這個時候";  // UTF-8

// Builds a UTF-16 file with its byte order mark. Each ASCII character gains a zero byte, so "1"
// becomes 31 00 in little endian and 00 31 in big endian. The units are appended as they are and
// must already be in the order that be selects.
std::string Utf16(const std::string& ascii, const std::string& units, bool be) {
  std::string out = be ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) out += be ? std::string{'\0', c} : std::string{c, '\0'};
  out += units;
  return out;
}

TEST(SubtitleFile, EncodingsDetectedNotAssumed) {
  // 我们说的是中文 in GBK; 我們說的是中文，這個時候 in Big5; 我们说的是中文 as UTF-16 units.
  const std::string gbk = "\xCE\xD2\xC3\xC7\xCB\xB5\xB5\xC4\xCA\xC7\xD6\xD0\xCE\xC4";
  // Some second bytes here are plain ASCII values, such as 4F and 41, so a byte below 0x80 cannot
  // be taken for a character of its own.
  const std::string big5 = "\xA7\xDA\xAD\xCC\xBB\xA1\xAA\xBA\xAC\x4F\xA4\xA4\xA4\xE5\xA1\x41\xB3\x6F\xAD\xD3\xAE\xC9\xAD\xD4";
  const std::string le = std::string("\x11\x62\xEC\x4E\xF4\x8B\x84\x76\x2F\x66\x2D\x4E\x87\x65", 14);
  const std::string be = std::string("\x62\x11\x4E\xEC\x8B\xF4\x76\x84\x66\x2F\x4E\x2D\x65\x87", 14);
  struct Case {
    const char* name;
    std::string bytes;
    TextEncoding encoding;
    std::string text;
  } cases[] = {
      {"utf8", kTiming + kSimplified, TextEncoding::kUtf8, kSimplified},
      {"utf8 bom", "\xEF\xBB\xBF" + kTiming + kSimplified, TextEncoding::kUtf8, kSimplified},
      {"gbk", kTiming + gbk, TextEncoding::kGbk, kSimplified},
      {"big5", kTiming + big5, TextEncoding::kBig5, kTraditional},
      {"utf16le", Utf16(kTiming, le, false), TextEncoding::kUtf16Le, kSimplified},
      {"utf16be", Utf16(kTiming, be, true), TextEncoding::kUtf16Be, kSimplified},
  };
  for (const Case& c : cases) {
    SubtitleDocument doc;
    std::string error;
    ASSERT_TRUE(LoadSubtitleText(c.bytes, "film.srt", &doc, &error)) << c.name << ": " << error;
    EXPECT_EQ(doc.encoding, c.encoding) << c.name;
    ASSERT_EQ(doc.cues.cues.size(), 1u) << c.name;
    EXPECT_EQ(doc.cues.cues[0].text, c.text) << c.name;
    // The script holds the text in UTF-8 whatever the input encoding was, and its times are in
    // centiseconds: 00:00:01,000 becomes 0:00:01.00.
    EXPECT_NE(doc.ass.find("Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,," + c.text), std::string::npos) << c.name;
  }
}

TEST(SubtitleFile, RefusesBytesThatFitNoEncoding) {
  // Strings with a zero byte need their explicit length, or the literal would end there. A byte
  // order mark settles the encoding: C0 80 after a UTF-8 mark is refused and not tried as GBK. In
  // the surrogate row the units are D800 and 0041, a high half with no low half after it.
  const std::string cases[] = {
      std::string("\x00\x01\x02\x03\x89\x50\x4E\x47", 8),   // binary
      "\xFF\xFE\x31",                                       // UTF-16 cut in a unit
      std::string("\xFF\xFE\x00\xD8\x41\x00", 6),           // unpaired surrogate
      "\xEF\xBB\xBF\xC0\x80",                               // BOM, then no UTF-8
      kTiming + "\xFF\xFF\xFF\xFF",                         // neither GBK nor Big5
      kTiming + "\x81",                                     // a lead byte cut short
  };
  for (const std::string& bytes : cases) {
    SubtitleDocument doc;
    std::string error;
    EXPECT_FALSE(LoadSubtitleText(bytes, "film.srt", &doc, &error));
    EXPECT_NE(error.find(u8"编码无法识别"), std::string::npos) << error;
  }
  SubtitleDocument doc;
  std::string error;
  // These bytes decode well but hold no cue, which is a different refusal, so only the presence of
  // a message is checked.
  EXPECT_FALSE(LoadSubtitleText("no cues here\n", "film.srt", &doc, &error));
  EXPECT_FALSE(error.empty());
}

TEST(SubtitleFile, AssScriptKeptWithPlainCues) {
  const std::string script =
      "[Script Info]\nPlayResX: 640\nPlayResY: 360\n\n[V4+ Styles]\n"
      "Format: Name, Fontname, Fontsize, PrimaryColour\nStyle: Sign,Arial,30,&H00FF00FF\n\n"
      "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
      "Dialogue: 0,0:00:01.50,0:00:04.00,Sign,,0,0,0,,{\\pos(320,60)}A sign, with a comma\n"
      "Comment: 0,0:00:01.00,0:00:04.00,Sign,,0,0,0,,not shown\n"
      "Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,Line one\\Nline two\n"
      "Dialogue: 0,0:00:05.00,0:00:04.00,Default,,0,0,0,,ends before it starts\n"
      "Dialogue: 0,0:00:0";  // cut off mid-line
  SubtitleDocument doc;
  std::string error;
  ASSERT_TRUE(LoadSubtitleText(script, "film.ass", &doc, &error)) << error;
  EXPECT_TRUE(doc.styled);
  // The script is kept byte for byte, with its cut last line. The cues are derived from it
  // separately, so lines they skip still stay in the script.
  EXPECT_EQ(doc.ass, script);
  // Of the four Dialogue lines two give cues: the one ending before its start and the cut one are
  // left out, as is the Comment. They are sorted by start, so the line at 1000 ms precedes the
  // sign that comes first in the script.
  ASSERT_EQ(doc.cues.cues.size(), 2u);
  EXPECT_EQ(doc.cues.cues[0].startMs, 1000);
  EXPECT_EQ(doc.cues.cues[0].text, "Line one\nline two");
  EXPECT_EQ(doc.cues.cues[1].startMs, 1500);
  EXPECT_EQ(doc.cues.cues[1].endMs, 4000);
  EXPECT_EQ(doc.cues.cues[1].text, "A sign, with a comma");
  // The Format line decides the field order.
  ASSERT_TRUE(LoadSubtitleText("[Events]\nFormat: Start, End, Text\nDialogue: 0:00:02.00,0:00:03.5,x\n", "a.ssa", &doc, &error));
  // The same document is loaded a second time; a count of one shows that the earlier cues were
  // replaced, not added to.
  ASSERT_EQ(doc.cues.cues.size(), 1u);
  EXPECT_EQ(doc.cues.cues[0].endMs, 3500);
}

TEST(SubtitleFile, WebVttAndMarkup) {
  // The NOTE block, the cue name "intro" and the settings after the end time must not reach the
  // text. Hours may be absent, so 00:01.000 is 1000 ms.
  const std::string vtt =
      "WEBVTT\n\nNOTE a comment\n\nintro\n00:01.000 --> 00:02.500 align:start\n<v Bob>Hello <i>there</i></v>\n\n"
      "01:00:00.000 --> 01:00:01.000\n<font color=\"#FF8000\">a {brace}</font> a<b\n";
  SubtitleDocument doc;
  std::string error;
  ASSERT_TRUE(LoadSubtitleText(vtt, "film.vtt", &doc, &error)) << error;
  EXPECT_FALSE(doc.styled);
  ASSERT_EQ(doc.cues.cues.size(), 2u);
  EXPECT_EQ(doc.cues.cues[0].startMs, 1000);
  EXPECT_EQ(doc.cues.cues[0].endMs, 2500);
  EXPECT_EQ(doc.cues.cues[0].text, "Hello there");
  EXPECT_EQ(doc.cues.cues[1].startMs, 3600000);
  EXPECT_EQ(doc.cues.cues[1].text, "a {brace} a<b");
  EXPECT_NE(doc.ass.find(",,Hello {\\i1}there{\\i0}\n"), std::string::npos) << doc.ass;
  // ASS colours run blue, green, red, so #FF8000 turns into 0080FF. Literal braces are escaped
  // because the renderer would otherwise read an override block, and a "<" that opens no tag stays
  // as text.
  EXPECT_NE(doc.ass.find(",,{\\c&H0080FF&}a \\{brace\\}{\\c} a<b\n"), std::string::npos) << doc.ass;
  EXPECT_EQ(CueTextToAss("one\ntwo"), "one\\Ntwo");
}

}  // namespace

namespace {

TEST(ExternalSubtitles, SameBaseNamePreferredLanguageFirst) {
  // A match needs the media's base name, in any case, followed by a dot and a subtitle extension:
  // "film2.srt", "filmsrt" and "film." all fail. The .idx stands for its pair, so film.sub is not
  // listed separately.
  const std::vector<std::string> folder = {
      "Film.mkv", "film.en.srt", "Film.srt", "film.chs.ass", "film.jpn.ssa", "film.vtt", "film2.srt",
      "film.txt", "other.srt", "film.idx", "film.sub", "lonely.idx", "film.forced.zh-tw.srt", "film.",
      "filmsrt", "film.en.sup"};
  struct Case {
    const char* languages;
    std::vector<std::string> order;
  } cases[] = {
      {"zh,chi,zho,en", {"film.chs.ass", "film.forced.zh-tw.srt", "film.en.srt", "film.en.sup", "Film.srt", "film.idx",
                         "film.vtt", "film.jpn.ssa"}},
      {"eng", {"film.en.srt", "film.en.sup", "Film.srt", "film.idx", "film.vtt", "film.chs.ass", "film.forced.zh-tw.srt",
               "film.jpn.ssa"}},
      {"", {"Film.srt", "film.idx", "film.vtt", "film.chs.ass", "film.en.srt", "film.en.sup",
            "film.forced.zh-tw.srt", "film.jpn.ssa"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& f : MatchExternalSubtitles("FILM.MKV", folder, c.languages)) got.push_back(f.name);
    EXPECT_EQ(got, c.order) << c.languages;
  }
  // Only the last extension is removed, so the base is "a.b" and "a.srt" does not belong to it.
  auto files = MatchExternalSubtitles("a.b.mp4", {"a.b.zh.srt", "a.srt"}, "");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].language, "zh");
  EXPECT_TRUE(MatchExternalSubtitles("film.mkv", {}, "zh").empty());
}

}  // namespace

namespace {

TEST(SubtitleFile, CueTextNeverBecomesOverrideTags) {
  // A backslash before N would be a line break in ASS, so a word joiner (U+2060) is put between
  // them. Escaped braces leave \pos as visible text, while the markup tags become real override
  // blocks.
  const std::pair<const char*, const char*> cases[] = {
      {"a\\b", "a\\b"},
      {"C:\\New", "C:\\\xE2\x81\xA0New"},  // not a line break
      {"{\\pos(1,1)}x", "\\{\\pos(1,1)\\}x"},
      {"<b>bold</b> <u>u</u>", "{\\b1}bold{\\b0} {\\u1}u{\\u0}"},
  };
  for (const auto& c : cases) EXPECT_EQ(CueTextToAss(c.first), c.second) << c.first;
}

}  // namespace
