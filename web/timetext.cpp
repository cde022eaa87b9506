// Time texts of the progress display.
#include "web/timetext.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace qv {

// Whole seconds are peeled off into hours, then minutes, then the rest, with no zero padding and
// no wrap at 24 hours: 3725000 gives "1:2:5". A negative input carries its sign into each nonzero
// part, so -61000 gives "0:-1:-1".
Text TimeText(int milliseconds) {
  // Floating point, truncated toward zero, as every number of the engine's interface.
  double s = std::trunc(milliseconds / 1000.0);
  double h = std::trunc(s / 3600);
  double m = std::trunc((s - h * 3600) / 60);
  double sec = s - m * 60 - h * 3600;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%d:%d:%d", static_cast<int>(h), static_cast<int>(m),
                static_cast<int>(sec));
  return buffer;
}

LocalTime LocalTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
#ifdef _WIN32
  // The Windows function takes the result first and the time second, the reverse of localtime_r.
  localtime_s(&t, &now);
#else
  localtime_r(&now, &t);
#endif
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted to calendar numbers.
  return LocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

// style picks the separators and shape picks which parts appear; the result is GBK text. The
// fields of time are formatted as given, without a range check.
Text DateTimeText(const LocalTime& time, int style, int shape) {
  // 时间_到文本() 命令参数填写有误
  static const char kError[] =
      "\xCA\xB1\xBC\xE4_\xB5\xBD\xCE\xC4\xB1\xBE() "
      "\xC3\xFC\xC1\xEE\xB2\xCE\xCA\xFD\xCC\xEE\xD0\xB4\xD3\xD0\xCE\xF3";
  static const char kYear[] = "\xC4\xEA", kMonth[] = "\xD4\xC2", kDay[] = "\xC8\xD5";     // 年 月 日
  static const char kHour[] = "\xCA\xB1", kMinute[] = "\xB7\xD6", kSecond[] = "\xC3\xEB";  // 时 分 秒
  // Must come before the table lookups below, which style indexes directly; it also leaves shape 5
  // as the one value that reaches each default branch.
  if (style < 0 || style > 3 || shape < 0 || shape > 5) return kError;

  auto two = [](int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", v);
    return Text(b);
  };
  const Text Y = std::to_string(time.year), M = two(time.month), D = two(time.day);
  const Text h = two(time.hour), m = two(time.minute), s = two(time.second);

  static const char* const kSeparator[4] = {"", "-", "/", ""};  // style 0 uses the characters
  static const char* const kTimeSeparator[4] = {"", ":", "/", ""};
  const Text ds = kSeparator[style], ts = kTimeSeparator[style];
  // Style 3 is digits only: 2024-03-05 07:08:09 in shape 0 becomes "20240305070809", while style 2
  // gives "2024/03/05 07/08/09".
  const Text gap = style == 3 ? "" : " ";

  if (style == 0) {
    const Text date = Y + kYear + M + kMonth + D + kDay;
    const Text clock = h + kHour + m + kMinute + s + kSecond;
    switch (shape) {
      case 0: return date + " " + clock;
      case 1: return date;
      case 2: return M + kMonth + D + kDay;
      case 3: return clock;
      case 4: return h + kHour + m + kMinute;
      default: return m + kMinute + s + kSecond;
    }
  }
  switch (shape) {
    case 0: return Y + ds + M + ds + D + gap + h + ts + m + ts + s;
    case 1: return Y + ds + M + ds + D;
    case 2: return M + ds + D;
    case 3: return h + ts + m + ts + s;
    case 4: return h + ts + m;
    default: return m + ts + s;
  }
}

Text DateTimeText(int style, int shape) { return DateTimeText(LocalTimeNow(), style, shape); }

}  // namespace qv
