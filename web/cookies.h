// Cookie texts ("a=1; b=2") and the OLE automation dates cookies expire on. Portable.
#pragma once
#include "web/text.h"

namespace qv {

// Days since 1899-12-30 00:00:00; the fraction is the time of day. 0 = no date.
using OleDate = double;
OleDate OleDateFromParts(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
struct DateParts {
  int year, month, day, hour, minute, second, weekday;  // weekday 0 = Sunday
};
DateParts OleDateToParts(OleDate date);
OleDate OleDateClamp(OleDate date);  // to 100-01-01 .. 9999-12-31

// Folds the received pairs into cookieText (both arguments are rewritten without spaces);
// returns the merged text, also stored in cookieText.
Text MergeCookies(Text& cookieText, Text& received);
// name=value of one cookie (or only the value); cookieText is trimmed and gets a closing ";".
Text CookieValue(Text& cookieText, const Text& name, bool valueOnly = false);
// "Thu, 5-Mar-2015 9:3:7 GMT"
Text CookieExpiryText(OleDate date);

}  // namespace qv
