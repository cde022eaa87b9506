// Time texts of the progress display. Portable.
#pragma once
#include "web/text.h"

namespace qv {
// "h:m:s" without leading zeros; 3725000 -> "1:2:5", -1500 -> "0:0:-1".
Text TimeText(int milliseconds);

struct LocalTime {
  int year, month, day, hour, minute, second;
};
LocalTime LocalTimeNow();
// Shapes 0..5 by styles 0..3 of the progress label table; others give the error text.
Text DateTimeText(const LocalTime& time, int style = 0, int shape = 0);
Text DateTimeText(int style = 0, int shape = 0);  // now
}  // namespace qv
