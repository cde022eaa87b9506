// Cookie texts and the OLE automation dates their expiry is written from.
#include "web/cookies.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace qv {
namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kFirstDay = -657434.0;  // 100-01-01
constexpr double kLastDay = 2958465.0;   // 9999-12-31
// Ends the allowed range at 23:59:59 of the last day, so a date at the upper limit can't round up
// into year 10000.
constexpr double kLastSecond = 86399.0 / kSecondsPerDay;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March here, which puts the leap day last; January and February belong
  // to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day within the March-based year: 1 March gives 0, and 1 January gives (153 * 10 + 2) / 5 =
  // 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out of the day count before dividing, so the last day of a leap year
  // doesn't spill into the next year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

const int64_t kOleEpoch = DaysFromCivil(1899, 12, 30);

// A pair without "=" counts as a name in full.
Text CookieName(const Text& pair) {
  int eq = TextFind(pair, "=");
  return eq == -1 ? TextTrim(pair) : TextTrim(TextMiddle(pair, 1, eq - 1));
}

bool EndsWith(const Text& text, const Text& tail) {
  // The size test must come first, or the unsigned subtraction would wrap for a short text.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

OleDate OleDateFromParts(int year, int month, int day, int hour, int minute, int second) {
  // Months outside 1..12 roll into neighbouring years; days and times simply add up.
  int64_t m0 = static_cast<int64_t>(month) - 1;
  // Rounds towards the earlier year for negative months: month 0 becomes December of the year
  // before, month 13 January of the next.
  int64_t y = year + (m0 >= 0 ? m0 / 12 : -((11 - m0) / 12));
  m0 -= (y - year) * 12;
  int64_t days = DaysFromCivil(y, m0 + 1, 1) + (static_cast<int64_t>(day) - 1) - kOleEpoch;
  int64_t total = days * 86400 + static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60 + second;
  // Floor division keeps the time of day from going negative. For 1899-12-29 06:00 total is
  // -64800, dayPart -1 and timeOfDay 0.25.
  int64_t dayPart = total >= 0 ? total / 86400 : -((-total + 86399) / 86400);
  double timeOfDay = static_cast<double>(total - dayPart * 86400) / kSecondsPerDay;
  // Before the epoch the fraction still counts forward from midnight: -1.25 is 1899-12-29 06:00.
  return OleDateClamp(dayPart >= 0 ? dayPart + timeOfDay : dayPart - timeOfDay);
}

OleDate OleDateClamp(OleDate date) {
  // NaN passes both range tests below, so it is caught first and becomes the epoch day.
  if (std::isnan(date)) return 0;
  // Below zero the fraction is subtracted, so the smallest value is the last second of the first
  // day, not its midnight.
  if (date < kFirstDay - kLastSecond) return kFirstDay - kLastSecond;
  if (date > kLastDay + kLastSecond) return kLastDay + kLastSecond;
  return date;
}

DateParts OleDateToParts(OleDate date) {
  date = OleDateClamp(date);
  double whole = std::trunc(date);
  int64_t day = static_cast<int64_t>(whole);
  // The distance from the whole day is the time on either side of zero: -1.25 gives day -1 and
  // 21600 seconds.
  int64_t seconds = std::llround(std::fabs(date - whole) * kSecondsPerDay);
  if (seconds >= 86400) {  // rounded up to the next midnight
    seconds -= 86400;
    day += 1;
  }
  DateParts p{};
  CivilFromDays(day + kOleEpoch, p.year, p.month, p.day);
  p.hour = static_cast<int>(seconds / 3600);
  p.minute = static_cast<int>(seconds / 60 % 60);
  p.second = static_cast<int>(seconds % 60);
  // The second modulo keeps days before the epoch within 0..6, as the weekday table in
  // CookieExpiryText needs.
  p.weekday = static_cast<int>(((day + 6) % 7 + 7) % 7);  // 1899-12-30 was a Saturday
  return p;
}

Text MergeCookies(Text& cookieText, Text& received) {
  cookieText = TextRemoveSpaces(cookieText);
  received = TextRemoveSpaces(received);

  // Received pairs first, then the old pairs whose names the response did not mention.
  std::vector<Text> list = TextSplit(received, ";");
  // Names are gathered before deleted pairs are dropped, so a received "a=deleted" still displaces
  // an old "a=1". With old "a=1; b=2" and received "a=deleted; c=3" the result is "c=3; b=2".
  std::vector<Text> names;
  for (const Text& pair : list) names.push_back(CookieName(pair));
  for (const Text& pair : TextSplit(cookieText, ";")) {
    Text name = CookieName(pair);
    bool known = false;
    for (const Text& n : names) known = known || n == name;
    if (!known) {
      list.push_back(pair);
      names.push_back(name);
    }
  }

  std::vector<Text> kept;
  for (const Text& pair : list) {
    if (!EndsWith(pair, "=deleted")) kept.push_back(pair);
  }
  // Only identical entries are merged here; two received pairs with one name but different values
  // both stay.
  std::vector<Text> unique;
  for (const Text& entry : TextSplit(TextJoin(kept, "; "), "; ")) {
    bool seen = false;
    for (const Text& u : unique) seen = seen || u == entry;
    if (!seen) unique.push_back(entry);
  }
  cookieText = TextJoin(unique, "; ");
  return cookieText;
}

Text CookieValue(Text& cookieText, const Text& name, bool valueOnly) {
  cookieText = TextTrim(cookieText);
  // The search below needs a ";" after the last pair too.
  if (cookieText.empty() || cookieText.back() != ';') cookieText += ';';
  Text v = TextBetween(cookieText, name + "=", ";", 1, false);
  // An empty value gives an empty result even when the whole pair was asked for.
  if (valueOnly || v.empty()) return v;
  return name + "=" + v;
}

// The date must already be in GMT, as no time zone shift is applied; numbers are written without
// leading zeros.
Text CookieExpiryText(OleDate date) {
  static const char* const kWeekdays[7] = {"Sun, ", "Mon, ", "Tue, ", "Wed, ", "Thu, ", "Fri, ", "Sat, "};
  static const char* const kMonths[12] = {"Jan-", "Feb-", "Mar-", "Apr-", "May-", "Jun-",
                                          "Jul-", "Aug-", "Sep-", "Oct-", "Nov-", "Dec-"};
  DateParts p = OleDateToParts(date);
  return Text(kWeekdays[p.weekday]) + std::to_string(p.day) + "-" + kMonths[p.month - 1] +
         std::to_string(p.year) + " " + std::to_string(p.hour) + ":" + std::to_string(p.minute) + ":" +
         std::to_string(p.second) + " GMT";
}

}  // namespace qv
