#pragma once
// The sports agenda: the App's event list sorted into the sections of the events page
// (live now, starting soon, later today, tomorrow, later), narrowed by the library
// search text. Pure functions of (events, search text, now); GUI thread in practice,
// any thread in principle. Days are calendar days of the clock's zone (epg/hora.h), so
// "today" and "tomorrow" agree with the clock on screen.
#include <cstdint>
#include <string_view>
#include <vector>

#include "epg/eventos.h"

namespace epg {

enum class AgendaSection : uint8_t { Live = 0, Soon = 1, Today = 2, Tomorrow = 3, Later = 4 };

// "Starting soon" reaches this far ahead (two hours).
inline constexpr int64_t kSoonWindowMs = 7'200'000;

struct AgendaGroup {
  AgendaSection section;
  std::vector<EventRecord> events;  // copies, in start order

  bool operator==(const AgendaGroup&) const = default;
};

// "in" is live and "post" is not, whatever the times; otherwise live while
// start_ms <= now_ms <= end_ms.
bool event_is_live(const EventRecord& event, int64_t now_ms);

// A day count for the calendar date of the instant in the clock's zone: consecutive dates
// give consecutive counts.
int64_t local_day_number(int64_t ms);

// The events that the agenda shows, in list order: not "post", not ended, and matching
// `folded_search` (already trimmed and folded; empty matches all) in the home, away,
// league or channel name.
std::vector<const EventRecord*> filter_events_for_agenda(const std::vector<EventRecord>& events,
                                                         int64_t now_ms,
                                                         std::string_view folded_search);

// The non-empty sections in section order. `search_text` is taken as the user typed it.
std::vector<AgendaGroup> build_event_agenda(const std::vector<EventRecord>& events,
                                            std::string_view search_text, int64_t now_ms);

// The same at the current wall clock.
std::vector<AgendaGroup> build_event_agenda(const std::vector<EventRecord>& events,
                                            std::string_view search_text);

}  // namespace epg
