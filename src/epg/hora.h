#pragma once
// The one zone every time on screen is shown in: the guide's sources publish Brasília time,
// a fixed UTC-3 without daylight saving, so the clock, the guide and the events page read
// their times at that offset whatever zone the computer is set to. Pure; any thread.
#include <cstdint>

namespace epg {

inline constexpr int64_t kClockOffsetSeconds = -3 * 3600;

// An instant as the clock shows it.
struct ClockTime {
  int64_t day = 0;  // whole days since 1970-01-01 at the clock's offset
  int hour = 0;
  int minute = 0;
  int weekday = 0;  // 0 Sunday … 6 Saturday
};

ClockTime clock_time(int64_t unix_seconds);
// The same for Unix milliseconds (an instant before 1970 falls in the second before it).
ClockTime clock_time_ms(int64_t unix_ms);

}  // namespace epg
