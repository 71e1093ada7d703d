#include "epg/hora.h"

namespace epg {

ClockTime clock_time(int64_t unix_seconds) {
  // Shifted in a wider type so the extremes of int64 can't overflow.
  const __int128 s = static_cast<__int128>(unix_seconds) + kClockOffsetSeconds;
  __int128 day = s / 86400;
  __int128 rest = s % 86400;
  if (rest < 0) {
    rest += 86400;
    --day;
  }
  ClockTime t;
  t.day = static_cast<int64_t>(day);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest % 3600 / 60);
  // 1970-01-01 was a Thursday.
  int w = static_cast<int>((day + 4) % 7);
  t.weekday = w < 0 ? w + 7 : w;
  return t;
}

ClockTime clock_time_ms(int64_t unix_ms) {
  int64_t secs = unix_ms / 1000;
  if (unix_ms % 1000 < 0) --secs;
  return clock_time(secs);
}

}  // namespace epg
