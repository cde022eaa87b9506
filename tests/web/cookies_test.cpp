// Cookie texts and OLE dates.
#include <gtest/gtest.h>

#include <cmath>

#include "web/cookies.h"

namespace qv {
namespace {

// Received cookies come first, then the old ones whose names were not received. So b=3 replaces
// b=2 and moves to the front, while a=1 follows. A received value of deleted removes the old
// cookie and is itself left out. Received pairs collapse only when wholly equal: x=1 and x=2 both
// stay.
TEST(MergeCookiesTest, Table) {
  struct Case {
    Text cookie, received, merged, receivedAfter;
  } cases[] = {
      {"a=1; b=2", "b=3; c=4", "b=3; c=4; a=1", "b=3;c=4"},
      {"a=1; b=2", "b=deleted", "a=1", "b=deleted"},
      {"", "x=1; x=1", "x=1", "x=1;x=1"},
      {"", "x=1; x=2", "x=1; x=2", "x=1;x=2"},
      {"t=a b", "", "t=ab", ""},
      {"", "", "", ""},
      {"a=1; a=2; b=3", "", "a=1; b=3", ""},              // of old repeated names the first stays
      {"a=1", "c=3;", "c=3; a=1", "c=3;"},                // no trailing empty pair
      {"x=1", "y=2\xA1\xA1;", "y=2; x=1", "y=2;"},        // ideographic spaces go too
      {" a = 1 ; k", "K=2", "K=2; a=1; k", "K=2"},        // names compare exactly; a bare name
      {"s=deleted; t=1", "", "t=1", ""},
      {"a=1", "a=Deleted", "a=Deleted", "a=Deleted"},     // the marker is case-sensitive
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.cookie + " <- " + c.received);
    // Both arguments are changed by the call, the jar into the merged text and the received text
    // into its tidied form, so copies go in and the table stays intact.
    Text cookie = c.cookie, received = c.received;
    EXPECT_EQ(MergeCookies(cookie, received), c.merged);
    EXPECT_EQ(cookie, c.merged);
    EXPECT_EQ(received, c.receivedAfter);
  }
}

// The jar is rewritten by the first call: outer spaces go and a closing semicolon is added, so the
// later calls see the tidied text. The third argument asks for the value without its name.
TEST(CookieValueTest, PicksOneCookie) {
  Text jar = "  sid=ab; lang=zh ";
  EXPECT_EQ(CookieValue(jar, "lang"), "lang=zh");
  EXPECT_EQ(jar, "sid=ab; lang=zh;");
  EXPECT_EQ(CookieValue(jar, "lang", true), "zh");
  EXPECT_EQ(CookieValue(jar, "none"), "");
  EXPECT_EQ(CookieValue(jar, "id", true), "ab");  // matches the end of "sid"
  EXPECT_EQ(CookieValue(jar, "LANG"), "");        // letter case counts
  Text empty;
  EXPECT_EQ(CookieValue(empty, "a"), "");
  EXPECT_EQ(empty, ";");
  Text blank = "a=; b=1";
  // A cookie with an empty value gives an empty text, not "a=".
  EXPECT_EQ(CookieValue(blank, "a"), "");
}

TEST(OleDates, PartsRoundTrip) {
  struct Case {
    int y, mo, d, h, mi, s;
    double ole;
    // Weekdays count from Sunday as 0, so the Saturday of day 0 is 6.
    int weekday;
  } cases[] = {
      {1899, 12, 30, 0, 0, 0, 0.0, 6},
      {1900, 1, 1, 0, 0, 0, 2.0, 1},
      {1899, 12, 29, 6, 0, 0, -1.25, 5},  // before the epoch the fraction still counts forward
      {2015, 3, 5, 9, 3, 7, 42068 + (9 * 3600 + 3 * 60 + 7) / 86400.0, 4},
      {2000, 2, 29, 12, 0, 0, 36585.5, 2},
      {1999, 1, 1, 1, 1, 1, 36161 + 3661 / 86400.0, 5},
      {100, 1, 1, 0, 0, 0, -657434.0, 5},
      {9999, 12, 31, 0, 0, 0, 2958465.0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ole);
    // The tolerance of 1e-9 days is below a tenth of a millisecond.
    EXPECT_NEAR(OleDateFromParts(c.y, c.mo, c.d, c.h, c.mi, c.s), c.ole, 1e-9);
    DateParts p = OleDateToParts(c.ole);
    EXPECT_EQ(p.year, c.y);
    EXPECT_EQ(p.month, c.mo);
    EXPECT_EQ(p.day, c.d);
    EXPECT_EQ(p.hour, c.h);
    EXPECT_EQ(p.minute, c.mi);
    EXPECT_EQ(p.second, c.s);
    EXPECT_EQ(p.weekday, c.weekday);
  }
  // Out-of-range fields roll over.
  EXPECT_NEAR(OleDateFromParts(2014, 13, 1), OleDateFromParts(2015, 1, 1), 1e-9);
  // Day 0 of March is 28 February, and hour 24 moves it on to 1 March.
  EXPECT_NEAR(OleDateFromParts(2015, 3, 0, 24), OleDateFromParts(2015, 3, 1), 1e-9);
  // 23:59:59.9 rounds to the next midnight.
  DateParts late = OleDateToParts(1.0 + 86399.9 / 86400);
  EXPECT_EQ(late.day, 1);
  EXPECT_EQ(late.hour, 0);
}

TEST(OleDates, Clamp) {
  EXPECT_EQ(OleDateClamp(0), 0);
  EXPECT_EQ(OleDateClamp(42068.5), 42068.5);
  EXPECT_EQ(OleDateToParts(OleDateClamp(1e12)).year, 9999);
  EXPECT_EQ(OleDateToParts(OleDateClamp(-1e12)).year, 100);
  EXPECT_EQ(OleDateClamp(std::nan("")), 0);
  // No clamp is applied by the caller here, so OleDateToParts must limit huge values itself.
  EXPECT_EQ(OleDateToParts(1e300).year, 9999);
}

// Day, hour, minute and second are written without leading zeros, as in 9:3:7, and day 0 is
// printed like any other date.
TEST(CookieExpiry, Text) {
  EXPECT_EQ(CookieExpiryText(OleDateFromParts(2015, 3, 5, 9, 3, 7)), "Thu, 5-Mar-2015 9:3:7 GMT");
  EXPECT_EQ(CookieExpiryText(OleDateFromParts(1999, 1, 1, 1, 1, 1)), "Fri, 1-Jan-1999 1:1:1 GMT");
  EXPECT_EQ(CookieExpiryText(OleDateFromParts(2026, 12, 14, 23, 59, 59)), "Mon, 14-Dec-2026 23:59:59 GMT");
  EXPECT_EQ(CookieExpiryText(0), "Sat, 30-Dec-1899 0:0:0 GMT");
}

}  // namespace
}  // namespace qv
