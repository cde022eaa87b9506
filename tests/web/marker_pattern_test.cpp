// Reading replies by markers: lazy gaps, lines, digit runs, GBK characters, the row cap and
// replies built to make a backtracking reader rescan.
#include <gtest/gtest.h>

#include "web/marker_pattern.h"

namespace qv {
namespace {

using Rows = std::vector<std::vector<Text>>;

const MarkerPattern kTagged = {Marker("<a>"), AnyGap(true), Marker("</a>"), AnyGap(), Marker("<b>"), LineGap(true),
                               Marker("</b>")};
const MarkerPattern kNumbered = {Marker("n="), LinePlusGap(true), Marker(";"), LineGap(), Digits(true), LineGap(),
                                 Marker("!")};

TEST(MarkerPattern, ReadsAsTheLazyExpressionWould) {
  const struct {
    const MarkerPattern* pattern;
    Text subject;
    Rows rows;
  } cases[] = {
      {&kTagged, "<a>1</a>..<b>x</b> <A>2\n2</A><B>y</B>", {{"1", "x"}, {"2\n2", "y"}}},
      {&kTagged, "<a>1</a><b>x\n</b><b>z</b>", {{"1", "z"}}},        // a later <b> when the first spans a line
      {&kTagged, "<a>1</a><b>x\n</b>", {}},
      {&kTagged, "<a><a>1</a><b></b>", {{"<a>1", ""}}},
      {&kNumbered, "n=ab;x 12 y!n=;;3!", {{"ab", "12"}, {";", "3"}}},
      {&kNumbered, "n=a\n;1!", {}},
      {&kNumbered, "n=a;b\n1!n=c;2!", {{"c", "2"}}},
      {&kNumbered, "n=a;123", {}},
      // A marker never starts inside a two-byte character ("\xB0n" is one).
      {&kNumbered, "\xB0n=a;1!", {}},
      {&kNumbered, "\xB0\xB0n=\xD6\xD0;1!", {{"\xD6\xD0", "1"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindMarkerMatches(*c.pattern, c.subject, 10), c.rows) << c.subject;
  }
}

TEST(MarkerPattern, StopsAtTheRowCap) {
  Text reply;
  for (int i = 0; i < 1500; ++i) reply += "n=f" + std::to_string(i) + ";" + std::to_string(i) + "!\n";
  const Rows rows = FindMarkerMatches(kNumbered, reply, 1000);
  ASSERT_EQ(rows.size(), 1000u);
  EXPECT_EQ(rows.back(), (std::vector<Text>{"f999", "999"}));
  EXPECT_TRUE(FindMarkerMatches(kNumbered, reply, 0).empty());
}

TEST(MarkerPattern, RepliesBuiltToRescanGiveTheirAnswer) {
  Text openers, lines, tail;
  for (int i = 0; i < 100000; ++i) openers += "<a>";
  for (int i = 0; i < 20000; ++i) lines += "<a>1</a><b>\n";
  EXPECT_TRUE(FindMarkerMatches(kTagged, openers, 1000).empty());
  EXPECT_TRUE(FindMarkerMatches(kTagged, lines, 1000).empty());
  // One partner at the very end: the first opener takes everything up to it.
  const Rows one = FindMarkerMatches(kTagged, openers + "</a><b>z</b>", 1000);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0][0].size(), 3u * 99999);
  EXPECT_EQ(FindMarkerMatches(kTagged, lines + "<b>ok</b>", 1000), (Rows{{"1", "ok"}}));
  for (int i = 0; i < 50000; ++i) tail += "n=x";
  EXPECT_TRUE(FindMarkerMatches(kNumbered, tail + ";", 1000).empty());
}

}  // namespace
}  // namespace qv
