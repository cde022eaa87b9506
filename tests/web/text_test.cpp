// Text primitives, markers, percent-encoding and GBK <-> UTF-8.
// Narrow literals are GBK bytes in these sources (the compiler's execution charset).
#include <gtest/gtest.h>

#include "web/text.h"

namespace qv {
namespace {

// 啊 = B0 A1; 梆 = B0 F0; 丁 = B6 A1; "A1 A1" is the ideographic space.
const Text kAh = "\xB0\xA1";

struct FindCase {
  Text text, sought;
  int start;
  bool ignoreCase;
  int expected;
};

TEST(TextPrimitives, Find) {
  const FindCase cases[] = {
      {"abcabc", "bc", 1, false, 2},
      {"abcabc", "bc", 3, false, 5},
      {"abcabc", "bc", -7, false, 2},      // start <= 1 searches from the beginning
      {"abcabc", "bc", 7, false, -1},      // start past the end
      {"abcabc", "BC", 1, false, -1},
      {"abcabc", "BC", 1, true, 2},
      {"abc", "", 1, false, 1},            // empty sought: position 1 ...
      {"abc", "", 3, false, 1},
      {"abc", "", 4, false, -1},           // ... only while something is searched
      {"", "", 1, false, -1},
      {"", "a", 1, false, -1},
      {"abc", "abcd", 1, false, -1},
      // "\xA1\xB0" lies across the two characters 啊啊 but starts at no character
      {kAh + kAh, "\xA1\xB0", 1, false, -1},
      {kAh + kAh, kAh, 2, false, 3},
      {"x" + kAh + "a", "a", 1, false, 4},
      // the second byte 0x41 ('A') of a two-byte character is not a letter
      {"\x81\x41", "\x81\x61", 1, true, -1},
      {"\x81\x41" "A", "a", 1, true, 3},
      {"中文abc", "文A", 1, true, 3},
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(TextFind(c.text, c.sought, c.start, c.ignoreCase), c.expected)
        << "text=" << c.text << " sought=" << c.sought << " start=" << c.start;
  }
}

TEST(TextPrimitives, FindReverse) {
  const FindCase cases[] = {
      {"abcabc", "bc", kNoStart, false, 5},
      {"abcabc", "bc", 7, false, 5},   // within the first 6 bytes
      {"abcabc", "bc", 6, false, 2},   // "bc" at 5 would need byte 6
      {"abcabc", "bc", 4, false, 2},
      {"abcabc", "bc", 3, false, -1},
      {"abcabc", "bc", 1, false, -1},  // a start of 1 or less finds nothing
      {"abcabc", "bc", 0, false, -1},
      {"abcabc", "bc", 100, false, 5},
      {"abcABC", "bc", kNoStart, true, 5},
      {"abcABC", "bc", kNoStart, false, 2},
      {kAh + kAh, "\xA1\xB0", kNoStart, false, -1},
      {kAh + "a" + kAh, kAh, kNoStart, false, 4},
      {"", "a", kNoStart, false, -1},
      {"abc", "", kNoStart, false, -1},
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(TextFindReverse(c.text, c.sought, c.start, c.ignoreCase), c.expected)
        << "text=" << c.text << " sought=" << c.sought << " start=" << c.start;
  }
}

TEST(TextPrimitives, Replace) {
  struct Case {
    Text text, sought, replacement;
    int start, count;
    bool matchCase;
    Text expected;
  } cases[] = {
      {"aXbXc", "X", "--", 1, -1, true, "a--b--c"},
      {"aXbXc", "x", "", 1, -1, false, "abc"},
      {"aXbXc", "x", "", 1, -1, true, "aXbXc"},
      {"aXbXc", "X", "", 3, -1, true, "aXbc"},   // bytes before the start are kept
      {"aXbXc", "X", "", 1, 1, true, "abXc"},
      {"aXbXc", "X", "", 1, 0, true, "aXbXc"},
      {"aXbXc", "X", "", 9, -1, true, "aXbXc"},
      {"aXbXc", "", "y", 1, -1, true, "aXbXc"},
      {"", "X", "y", 1, -1, true, ""},
      {"aaaa", "aa", "b", 1, -1, true, "bb"},     // no overlap
      {"aaa", "a", "aa", 1, -1, true, "aaaaaa"},  // replacement is not searched again
      {kAh + kAh, "\xA1\xB0", "!", 1, -1, true, kAh + kAh},
      {"\x81\x41" "A", "a", "!", 1, -1, false, "\x81\x41!"},
      {"X【A】Y", "【a】", "", 1, -1, false, "XY"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextReplace(c.text, c.sought, c.replacement, c.start, c.count, c.matchCase), c.expected)
        << "text=" << c.text << " sought=" << c.sought;
  }
}

TEST(TextPrimitives, Split) {
  struct Case {
    Text text, separator;
    std::vector<Text> expected;
  } cases[] = {
      {"a;b;c", ";", {"a", "b", "c"}},
      {"", ";", {}},
      {"a;;b", ";", {"a", "", "b"}},
      {"a;b;", ";", {"a", "b"}},
      {";", ";", {""}},
      {";a", ";", {"", "a"}},
      {"abc", ";", {"abc"}},
      {"a; b;c", "; ", {"a", "b;c"}},
      {kAh + kAh, "\xA1\xB0", {kAh + kAh}},
      {"中,文", ",", {"中", "文"}},
  };
  for (const Case& c : cases) EXPECT_EQ(TextSplit(c.text, c.separator), c.expected) << c.text;
}

TEST(TextPrimitives, SpacesAndCase) {
  const Text ideo = "\xA1\xA1";
  EXPECT_EQ(TextTrim("  a b  "), "a b");
  EXPECT_EQ(TextTrim(ideo + " a" + ideo + "b " + ideo), "a" + ideo + "b");
  EXPECT_EQ(TextTrim("x\r\n"), "x\r\n");
  EXPECT_EQ(TextTrim("\tx "), "\tx");
  EXPECT_EQ(TextTrim("   "), "");
  EXPECT_EQ(TextTrim(""), "");
  // "B0 A1 A1" ends in the second byte of 啊, not in an ideographic space
  EXPECT_EQ(TextTrim("\xB0\xA1\xA1"), "\xB0\xA1\xA1");
  EXPECT_EQ(TextRemoveSpaces(" a b" + ideo + "c\t"), "abc\t");
  EXPECT_EQ(TextRemoveSpaces("\xB0\xA1\xA1\xA1"), "\xB0\xA1");          // 啊 and a space
  EXPECT_EQ(TextRemoveSpaces("\xB0\xA1\xA1\xB0"), "\xB0\xA1\xA1\xB0");  // A1 A1 across two characters
  EXPECT_EQ(TextLower("AbC中Z"), "abc中z");
  EXPECT_EQ(TextUpper("abc\x81\x61z"), "ABC\x81\x61Z");
  EXPECT_EQ(TextLower("\x81\x41Q"), "\x81\x41q");
}

TEST(TextPrimitives, MiddleNumbersBytes) {
  EXPECT_EQ(TextMiddle("abcdef", 2, 3), "bcd");
  EXPECT_EQ(TextMiddle("abcdef", 5, 10), "ef");
  EXPECT_EQ(TextMiddle("abcdef", 7, 1), "");
  EXPECT_EQ(TextMiddle("abcdef", 0, 2), "");
  EXPECT_EQ(TextMiddle("abcdef", 1, 0), "");
  EXPECT_EQ(TextMiddle("abcdef", 1, -1), "");

  const std::pair<Text, int> numbers[] = {
      {"42", 42},        {"  -17x", -17},         {"+8", 8},
      {"\t\r\n 5", 5},   {"x5", 0},               {"", 0},
      {"-", 0},          {"3.9", 3},              {"99999999999", 2147483647},
      {"-2147483648", -2147483648LL}, {"-99999999999", -2147483648LL}, {"1 2", 1},
  };
  for (const auto& n : numbers) EXPECT_EQ(TextToInt(n.first), n.second) << n.first;

  EXPECT_EQ(BytesToText(Bytes{'a', 'b', 0, 'c'}), "ab");
  EXPECT_EQ(BytesToText(Bytes{}), "");
  EXPECT_EQ(TextToBytes(Text("a\0b", 3)), (Bytes{'a', 0, 'b'}));
}

TEST(TextBetween, Markers) {
  struct Case {
    Text text, left, right;
    bool ignoreCase;
    Text expected;
  } cases[] = {
      {"a=1;b=2;", "b=", ";", false, "2"},
      {"a=1;b=2;", "c=", ";", false, ""},
      {"Lang=zh;", "lang=", ";", true, "zh"},   // the player
      {"Lang=zh;", "lang=", ";", false, ""},    // the plug-in
      {"{\"name\":\"QV\"}", "#引号name#引号:#引号", "#引号", false, "QV"},
      {"ab", "a", "b", false, ""},
      {"a=1", "a=", ";", false, ""},
      {"a=", "a=", "", false, ""},
      {"x\"y\"", "x#引号", "#引号", false, "y"},
      {"x#引号y\"", "x", "#引号", false, "#引号y"},  // the text itself is not rewritten
      {"标题：《片名》完", "《", "》", false, "片名"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextBetween(c.text, c.left, c.right, 1, c.ignoreCase), c.expected) << c.text << " " << c.left;
  }
  EXPECT_EQ(TextBetween("a=1;a=2;", "a=", ";", 4, false), "2");
}

TEST(UrlEncoding, Encode) {
  EXPECT_EQ(UrlEncode("A b", true), "A%20b");
  EXPECT_EQ(UrlEncode("A b"), "%41%20%62");
  EXPECT_EQ(UrlEncode("-._~", true), "-.%5F%7E");
  EXPECT_EQ(UrlEncode("中文", true), "%D6%D0%CE%C4");                 // GBK bytes
  EXPECT_EQ(UrlEncode("中文", true, true), "%E4%B8%AD%E6%96%87");     // UTF-8
  EXPECT_EQ(UrlEncode(""), "");
}

TEST(UrlEncoding, Decode) {
  const std::pair<Text, Text> cases[] = {
      {"%2f", "/"},     {"%2F", "/"},       {"a+b", "a+b"},   {"a%00b", "ab"},
      {"%41%42", "AB"}, {"%D6%D0", "中"},   {"%", "%"},       {"%4", "%4"},
      {"%zz1", "%zz1"}, {"%4g", "%4g"},     {"%%41", "%%41"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlDecode(c.first), c.second) << c.first;
  EXPECT_EQ(UrlDecode("%E4%B8%AD", true), "中");
  EXPECT_EQ(UrlDecode("%E4%B8%AD%E6%96%87.mkv", true), "中文.mkv");
}

TEST(ReplaceManyTest, AppliesPairsInTurn) {
  EXPECT_EQ(ReplaceMany("X【A】Y", {{"【A】", ""}}), "XY");
  EXPECT_EQ(ReplaceMany("abc", {{"a", "b"}, {"b", "c"}}), "ccc");
  EXPECT_EQ(ReplaceMany("aAa", {{"a", "x"}}), "xxx");                 // case ignored by default
  EXPECT_EQ(ReplaceMany("aAa", {{"a", "x"}}, -1, 1, true), "xAx");
  EXPECT_EQ(ReplaceMany("aaa", {{"a", "x"}, {"", "y"}}, 1, 2), "axa");
}

// These must come out the same through iconv (Linux) and the code page functions (Windows).
TEST(Charset, GbkAndUtf8Agree) {
  const std::pair<Text, Text> pairs[] = {
      {"播放进度：0:0:0", u8"播放进度：0:0:0"},
      {"时间_到文本() 命令参数填写有误", u8"时间_到文本() 命令参数填写有误"},
      {"\xA1\xA1", u8"\u3000"},
      {"\x80", u8"\u20AC"},
      {"plain ascii", "plain ascii"},
      {"", ""},
  };
  for (const auto& p : pairs) {
    EXPECT_EQ(AnsiToUtf8(p.first), p.second) << p.first;
    EXPECT_EQ(Utf8ToAnsi(p.second), p.first) << p.first;
  }
  // A text ends at its first zero byte.
  EXPECT_EQ(AnsiToUtf8(Text("中\0文", 3)), u8"中");
  // A character GBK lacks becomes the default character.
  EXPECT_EQ(Utf8ToAnsi(u8"a\U0001F600b"), "a??b");  // one per UTF-16 half
  EXPECT_EQ(Utf8ToAnsi(u8"a\uAC00b"), "a?b");  // a Hangul syllable
}

TEST(Charset, BrokenInput) {
  // A GBK lead byte takes the byte after it along, whatever it is.
  EXPECT_EQ(AnsiToUtf8("a\x81"), "a?");
  EXPECT_EQ(AnsiToUtf8("\x81\x20z"), "?z");
  EXPECT_EQ(AnsiToUtf8("\x81\x7F" "b"), "?b");
  // A cut-short sequence costs one default character; the byte after it survives.
  EXPECT_EQ(Utf8ToAnsi("\xE4\xB8" "A"), "?A");
  EXPECT_EQ(Utf8ToAnsi("A\xFF" "B"), "A?B");
}

}  // namespace
}  // namespace qv
