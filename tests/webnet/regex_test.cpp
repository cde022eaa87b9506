// RegexObject on VBScript.RegExp, with GBK text.
#include <windows.h>

#include <gtest/gtest.h>

#include "com_classes.h"
#include "web/regex.h"

using namespace qv;

// The group count belongs to the pattern, so it is 1 even though the first match, "ac", leaves the
// group unfilled. Match and group numbers both start at 1.
TEST(Regex, OptionalGroupThatTakesNoPartIsEmpty) {
  RegexObject r;
  ASSERT_TRUE(r.Match("a(b)?c", "ac abc"));
  ASSERT_EQ(r.MatchCount(), 2);
  EXPECT_EQ(r.SubMatchCount(), 1);
  EXPECT_EQ(r.MatchText(1), "ac");
  EXPECT_EQ(r.SubMatchText(1, 1), "");
  EXPECT_EQ(r.SubMatchText(2, 1), "b");
}

TEST(Regex, DefaultsIgnoreCaseMultilineAndGlobal) {
  RegexObject r;
  ASSERT_TRUE(r.Match("HELLO", "hello Hello"));
  EXPECT_EQ(r.MatchCount(), 2);
  // With multiline on, ^ and $ also match at the line feed, so "x1" and "x2" both count; without
  // it neither line would match.
  ASSERT_TRUE(r.Match("^x\\d$", "x1\nx2"));
  EXPECT_EQ(r.MatchCount(), 2);
  // A true result means the pattern ran, not that it found something: here it comes with zero
  // matches.
  ASSERT_TRUE(r.Match("HELLO", "hello", /*caseSensitive=*/true));
  EXPECT_EQ(r.MatchCount(), 0);
  ASSERT_TRUE(r.Match("o", "foo", false, true, /*global=*/false));
  EXPECT_EQ(r.MatchCount(), 1);
  // Lazy quantifier and [\s\S] across a line break, as the page patterns use.
  ASSERT_TRUE(r.Match("<b>([\\s\\S]*?)</b>", "<b>1\n2</b><b>3</b>"));
  // The lazy quantifier stops at the nearest closing tag; a greedy one would give a single match
  // running to the last.
  ASSERT_EQ(r.MatchCount(), 2);
  EXPECT_EQ(r.SubMatchText(1, 1), "1\n2");
}

TEST(Regex, QuoteMarkerStandsForADoubleQuote) {
  RegexObject r;
  ASSERT_TRUE(r.Match("#引号(\\w+)#引号", "say \"word\" now", false, true, true, /*quoteMarker=*/true));
  ASSERT_EQ(r.MatchCount(), 1);
  EXPECT_EQ(r.SubMatchText(1, 1), "word");
  EXPECT_EQ(r.PatternText(), "\"(\\w+)\"");

  // The marker is replaced only on request. By default it is literal text, so real quotes do not
  // match it.
  ASSERT_TRUE(r.Match("#引号(\\w+)#引号", "say \"word\" now"));
  EXPECT_EQ(r.MatchCount(), 0);
  ASSERT_TRUE(r.Match("#引号(\\w+)#引号", "a #引号w#引号 b"));
  ASSERT_EQ(r.MatchCount(), 1);
  EXPECT_EQ(r.SubMatchText(1, 1), "w");
}

TEST(Regex, PositionsAreByteOffsetsAfterTwoByteCharacters) {
  RegexObject r;
  ASSERT_TRUE(r.Match("a(b)c", "中文abc"));
  int pos = -1;
  EXPECT_EQ(r.MatchText(1, &pos), "abc");
  EXPECT_EQ(pos, 4);  // the engine's FirstIndex is 2
  EXPECT_EQ(r.SubMatchText(1, 1, &pos), "b");
  // The group lies one byte into a match that starts at byte 4, hence 5.
  EXPECT_EQ(pos, 5);

  ASSERT_TRUE(r.Match("中(文)", "英文中文"));
  EXPECT_EQ(r.MatchText(1, &pos), "中文");
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(r.SubMatchText(1, 1, &pos), "文");
  EXPECT_EQ(pos, 6);  // searched from the start of its match, not the earlier 文

  // The same text just before the match does not shift its position.
  ASSERT_TRUE(r.Match("a$", "xaa"));
  EXPECT_EQ(r.MatchText(1, &pos), "a");
  // Looking for the text "a" from the start of "xaa" would give 1 instead.
  EXPECT_EQ(pos, 2);

  // Letter case as the object was told.
  ASSERT_TRUE(r.Match("B", "中ab"));
  EXPECT_EQ(r.MatchText(1, &pos), "b");
  EXPECT_EQ(pos, 3);
}

TEST(Regex, SecondMatchReplacesTheFirst) {
  RegexObject r;
  ASSERT_TRUE(r.Match("\\d", "1 2 3"));
  EXPECT_EQ(r.MatchCount(), 3);
  ASSERT_TRUE(r.Match("[a-z]+", "xy 中文 zw"));
  ASSERT_EQ(r.MatchCount(), 2);
  EXPECT_EQ(r.MatchText(2), "zw");
  // Replace takes no subject: it works on the text and pattern of the latest Match.
  EXPECT_EQ(r.Replace("<$&>"), "<xy> 中文 <zw>");
}

TEST(Regex, InvalidPatternGivesFalseAndNoMatches) {
  RegexObject r;
  // A good match comes first, so that results left over after the failed one would show up below.
  ASSERT_TRUE(r.Match("a", "aaa"));
  EXPECT_FALSE(r.Match("(abc", "abc"));
  EXPECT_EQ(r.MatchCount(), 0);
  EXPECT_EQ(r.MatchText(1), "");
  EXPECT_EQ(r.SubMatchText(1, 1), "");
  EXPECT_EQ(r.SubMatchCount(), 0);
}

TEST(Regex, ReplaceAndChineseRoundTrip) {
  RegexObject r;
  ASSERT_TRUE(r.Match("(文)(件)", "中文件名文件"));
  EXPECT_EQ(r.PatternText(), "(文)(件)");
  EXPECT_EQ(r.Replace("[$2$1]"), "中[件文]名[件文]");
  EXPECT_EQ(r.SubMatchCount(), 2);
}

TEST(Regex, CopiesShareTheMatchesAndOutliveTheOriginal) {
  RegexObject* original = new RegexObject;
  ASSERT_TRUE(original->Match("(\\w)\\w", "ab cd"));
  RegexObject copy(*original);
  RegexObject assigned;
  assigned = *original;
  // This would give the original three matches; the copies must keep their two from "ab cd".
  ASSERT_TRUE(original->Match("z", "zzz"));
  EXPECT_EQ(copy.MatchCount(), 2);
  // Destroying the original before the copies are read shows that they hold the matches on their
  // own.
  delete original;
  EXPECT_EQ(copy.SubMatchText(2, 1), "c");
  EXPECT_EQ(assigned.MatchText(1), "ab");
  EXPECT_EQ(assigned.Replace("-"), "- -");
}

TEST(Regex, ClassIsThere) {
  if (WithoutComClasses()) GTEST_SKIP() << "the run without COM classes";
  EXPECT_TRUE(ClassAvailable(L"VBScript.RegExp"));
}

TEST(Regex, WithoutTheClassMatchIsFalseAndNothingBreaks) {
  if (!WithoutComClasses()) GTEST_SKIP() << "runs in webnet_without_com";
  ASSERT_FALSE(ClassAvailable(L"VBScript.RegExp"));
  RegexObject r;
  EXPECT_FALSE(r.Match("a", "a"));
  EXPECT_EQ(r.MatchCount(), 0);
  // Preset to 0 so that the -2 below proves the call wrote it; -2 is the position reported when
  // there is no such match.
  int pos = 0;
  EXPECT_EQ(r.MatchText(1, &pos), "");
  EXPECT_EQ(pos, -2);
  EXPECT_EQ(r.SubMatchText(1, 1, &pos), "");
  EXPECT_EQ(r.PatternText(), "");
  EXPECT_EQ(r.Replace("x"), "");
  EXPECT_EQ(r.SubMatchCount(), 0);
  RegexObject copy(r);
  EXPECT_EQ(copy.MatchCount(), 0);
}
