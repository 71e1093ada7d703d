/*
 * Builds the sports agenda in three passes: filter the events, sort the survivors by start, and
 * deal them into sections. The first two work on pointers into the caller's list, and a record is
 * copied only when it enters its section. The current time is passed in, apart from the last
 * overload, which reads the clock and delegates.
 */
#include "epg/agenda.h"

#include <algorithm>
#include <limits>
#include <string>

#include "base/texto.h"
#include "epg/hora.h"
#include "plataforma/relogio.h"

namespace epg {
namespace {

// a - b saturated, so hostile times cannot overflow.
int64_t sub_saturated(int64_t a, int64_t b) {
  int64_t r;
  // Overflow with a negative `b` means the result was too large, otherwise too small. For example,
  // the largest value minus -1 stays at the largest value.
  if (__builtin_sub_overflow(a, b, &r))
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

// Folds the text on the spot, but expects the search to be folded already; an unfolded search
// could miss.
bool contains_folded(const std::string& text, std::string_view folded_search) {
  return base::fold_text(text).find(folded_search) != std::string::npos;
}

}  // namespace

bool event_is_live(const EventRecord& event, int64_t now_ms) {
  if (event.estado == "in") return true;
  if (event.estado == "post") return false;
  return event.start_ms <= now_ms && now_ms <= event.end_ms;
}

int64_t local_day_number(int64_t ms) {
  return clock_time_ms(ms).day;
}

std::vector<const EventRecord*> filter_events_for_agenda(const std::vector<EventRecord>& events,
                                                         int64_t now_ms,
                                                         std::string_view folded_search) {
  std::vector<const EventRecord*> out;
  for (const auto& e : events) {
    // An event ending exactly at now_ms stays, in line with the inclusive end in event_is_live.
    if (e.estado == "post" || e.end_ms < now_ms) continue;
    if (!folded_search.empty() && !contains_folded(e.home_name, folded_search) &&
        !contains_folded(e.away_name, folded_search) &&
        !contains_folded(e.league_name, folded_search) &&
        !contains_folded(e.channel_name, folded_search))
      continue;
    // Points into `events`, so the result is valid only while that vector lives unchanged.
    out.push_back(&e);
  }
  return out;
}

std::vector<AgendaGroup> build_event_agenda(const std::vector<EventRecord>& events,
                                            std::string_view search_text, int64_t now_ms) {
  const std::string search = base::fold_text(base::trim(search_text));
  auto passing = filter_events_for_agenda(events, now_ms, search);
  // Stable, so events with the same start keep their list order; the sections inherit this order.
  std::stable_sort(passing.begin(), passing.end(), [](const EventRecord* a, const EventRecord* b) {
    return a->start_ms < b->start_ms;
  });

  constexpr size_t kSections = 5;
  std::vector<EventRecord> sections[kSections];
  const int64_t today = local_day_number(now_ms);
  for (const EventRecord* e : passing) {
    AgendaSection s;
    if (event_is_live(*e, now_ms)) {
      // What passes the filter and isn't live must start after now_ms, so the difference below is
      // positive.
      s = AgendaSection::Live;
    } else if (sub_saturated(e->start_ms, now_ms) <= kSoonWindowMs) {
      // Tested before the date, so at 23:00 a match at 00:30 is Soon, while one at 01:30 is
      // Tomorrow.
      s = AgendaSection::Soon;
    } else {
      int64_t days_ahead = sub_saturated(local_day_number(e->start_ms), today);
      s = days_ahead == 1   ? AgendaSection::Tomorrow
          : days_ahead >= 2 ? AgendaSection::Later
                            : AgendaSection::Today;
    }
    sections[static_cast<size_t>(s)].push_back(*e);
  }

  std::vector<AgendaGroup> agenda;
  // Index order is the enum's order, so kSections must match the number of AgendaSection values.
  for (size_t i = 0; i < kSections; ++i)
    if (!sections[i].empty())
      agenda.push_back({static_cast<AgendaSection>(i), std::move(sections[i])});
  return agenda;
}

std::vector<AgendaGroup> build_event_agenda(const std::vector<EventRecord>& events,
                                            std::string_view search_text) {
  auto now = plataforma::now_unix_millis();
  // The clock is unsigned; clamping keeps the cast from turning a huge value negative.
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return build_event_agenda(events, search_text, static_cast<int64_t>(std::min(now, kMax)));
}

}  // namespace epg
