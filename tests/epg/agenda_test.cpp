/*
 * Checks how sports events are judged live, grouped into the agenda's sections and filtered by a
 * search text. Each test passes its own value of now, so results do not depend on the real clock.
 * Events are made from clock times at UTC-3, handed to the agenda builder, and the result is
 * flattened to sections and home names for comparison. The time zone is process-wide state, so the
 * agenda tests hold a scoped object that sets it and puts the old one back at the end.
 */
#include "epg/agenda.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace {

using epg::AgendaSection;
using epg::EventRecord;

// Event times are Unix milliseconds, so these units are too.
constexpr int64_t kMinute = 60'000;
constexpr int64_t kHour = 60 * kMinute;

// Pins the local time zone to UTC-3 (no daylight saving) for the test's lifetime.
class LocalZone {
 public:
  // Accepts a POSIX TZ string, where the number counts hours west of UTC: "<-03>3" is UTC-3 and
  // "<+09>-9" is UTC+9.
  explicit LocalZone(const char* tz) {
    // The old value is copied into a string before setenv, which may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // Makes the C library read TZ again; changing the variable alone need not affect later
    // conversions.
    tzset();
  }
  ~LocalZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // Empty when TZ was not set at all, in which case the destructor removes the variable instead of
  // leaving an empty one.
  std::optional<std::string> old_;
};

// Unix ms of a local time at UTC-3.
int64_t local_ms(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so May 2025 is stored as 125 and 4.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  // timegm reads the fields as UTC whatever TZ says, and adding three hours turns them into a time
  // at UTC-3: 12:00 becomes 15:00 UTC. With mktime the result would change with the zone under
  // test.
  return (static_cast<int64_t>(timegm(&tm)) + 3 * 3600) * 1000;
}

// The away, league and channel names are the same for each event, so a search test replaces just
// the field it is about. The end is derived from the start; a test that later changes start_ms
// keeps the old end.
EventRecord event(const std::string& home, int64_t start, const char* estado = "",
                  int64_t length = 2 * kHour) {
  EventRecord r;
  r.home_name = home;
  r.away_name = "Visitante";
  r.league_name = "Liga";
  r.channel_name = "Canal";
  r.estado = estado;
  r.start_ms = start;
  r.end_ms = start + length;
  return r;
}

// The agenda as (section, home names) for easy comparison.
using Shape = std::vector<std::pair<AgendaSection, std::vector<std::string>>>;
// Keeps the order of groups and of events within them, so a comparison checks sorting as well as
// grouping. Expected shapes list only sections that hold events, which means the builder must not
// return empty groups.
Shape shape(const std::vector<epg::AgendaGroup>& agenda) {
  Shape out;
  for (const auto& g : agenda) {
    std::vector<std::string> names;
    for (const auto& e : g.events) names.push_back(e.home_name);
    out.emplace_back(g.section, names);
  }
  return out;
}

TEST(EventLive, StateOverridesTimes) {
  const int64_t now = 1'000 * kHour;
  const struct {
    const char* estado;
    int64_t start;
    int64_t end;
    bool live;
  } cases[] = {
      {"in", now + kHour, now + 2 * kHour, true},  // "in" even before its start
      {"in", now - 3 * kHour, now - kHour, true},  // and after its end
      {"post", now - kHour, now + kHour, false},
      {"pre", now - kHour, now + kHour, true},  // only "in" and "post" override
      {"", now, now, true},                     // both ends included
      {"", now + 1, now + kHour, false},
      {"In", now - 2 * kHour, now - 1, false},  // case matters
  };
  for (const auto& c : cases) {
    EventRecord e;
    e.estado = c.estado;
    e.start_ms = c.start;
    e.end_ms = c.end;
    // The message gives start and end relative to now, which is easier to read than the absolute
    // values.
    EXPECT_EQ(epg::event_is_live(e, now), c.live)
        << c.estado << " " << c.start - now << ".." << c.end - now;
  }
}

// The events probe each boundary and are listed largely against the expected order, so the
// sections and the sorting cannot come from the input. Exactly two hours ahead (7,200,000 ms) is
// still Soon, and one millisecond more is Today. Tomorrow ends at midnight, between 23:59 on May 2
// and 00:00 on May 3.
TEST(EventAgenda, SectionsAtNoon) {
  LocalZone zone("<-03>3");
  const int64_t now = local_ms(2025, 5, 1, 12, 0);
  std::vector<EventRecord> events = {
      event("depois", local_ms(2025, 5, 3, 0, 0)),
      event("amanha", local_ms(2025, 5, 2, 23, 59)),
      event("hoje", now + 7'200'001),
      event("logo", now + 7'200'000),
      event("pre-iniciado", now - 10 * kMinute, "pre"),
      event("acabou-in", now - 3 * kHour, "in", 2 * kHour),  // "in" but its end passed
      event("encerrado", now - kHour, "post", 3 * kHour),    // "post" never shows
      event("ao-vivo", now + 5 * kMinute, "in"),
      event("ultimo-ms", now - 2 * kHour, "", 2 * kHour),  // ends exactly now
  };
  // Live is sorted by start: two hours ago, ten minutes ago, then five minutes ahead. The event
  // with state "in" that ended an hour ago is missing, although event_is_live alone would accept
  // it.
  EXPECT_EQ(shape(epg::build_event_agenda(events, "", now)),
            (Shape{{AgendaSection::Live, {"ultimo-ms", "pre-iniciado", "ao-vivo"}},
                   {AgendaSection::Soon, {"logo"}},
                   {AgendaSection::Today, {"hoje"}},
                   {AgendaSection::Tomorrow, {"amanha"}},
                   {AgendaSection::Later, {"depois"}}}));
}

// Days are those of the clock on screen (UTC-3), whatever zone the computer is in.
TEST(EventAgenda, LateEveningUsesTheClocksDays) {
  for (const char* tz : {"<-03>3", "UTC", "<+09>-9"}) {
    SCOPED_TRACE(tz);
    LocalZone zone(tz);
    const int64_t now = local_ms(2025, 5, 1, 23, 30);  // 02:30 of May 2 in UTC
    // At 23:30 the event at 01:00 is 90 minutes away, so Soon wins over its date being tomorrow.
    // The one at 02:00 is 150 minutes away and falls under Tomorrow.
    std::vector<EventRecord> events = {event("duas", local_ms(2025, 5, 2, 2, 0)),
                                       event("uma", local_ms(2025, 5, 2, 1, 0)),
                                       event("dois-dias", local_ms(2025, 5, 3, 0, 30))};
    EXPECT_EQ(shape(epg::build_event_agenda(events, "", now)),
              (Shape{{AgendaSection::Soon, {"uma"}},
                     {AgendaSection::Tomorrow, {"duas"}},
                     {AgendaSection::Later, {"dois-dias"}}}));
    // The day number changes at midnight at UTC-3: 23:30 on May 1 shares its number with 00:00
    // that day and is one below 00:00 on May 2.
    EXPECT_EQ(epg::local_day_number(now) + 1, epg::local_day_number(local_ms(2025, 5, 2, 0, 0)));
    EXPECT_EQ(epg::local_day_number(now), epg::local_day_number(local_ms(2025, 5, 1, 0, 0)));
    // 20:00 by the clock (23:00 UTC): an event at 23:30 by the clock is later today.
    const int64_t evening = local_ms(2025, 5, 1, 20, 0);
    // At three and a half hours away it is too late for Soon, and its UTC date is already May 2,
    // so counting UTC days would put it under Tomorrow.
    EXPECT_EQ(
        shape(epg::build_event_agenda({event("noite", local_ms(2025, 5, 1, 23, 30))}, "", evening)),
        (Shape{{AgendaSection::Today, {"noite"}}}));
  }
}

// All four events start at the same time, so they share a section and keep their input order. A
// search made only of blanks trims to nothing and filters nothing out.
TEST(EventAgenda, SearchIsTrimmedFoldedAndLimitedToNames) {
  LocalZone zone("<-03>3");
  const int64_t now = local_ms(2025, 5, 1, 12, 0);
  EventRecord league = event("Flamengo", now + kHour);
  league.league_name = "Brasileirão Série A";
  EventRecord away = event("Lakers", now + kHour);
  away.away_name = "São Paulo";
  EventRecord channel = event("Real", now + kHour);
  channel.channel_name = "ESPN 4";
  EventRecord score = event("Bahia", now + kHour);
  score.placar = "2 x 1";
  // Bait for the first search: the folded word stands in the clock text, yet only the event with
  // that league name may be found.
  score.tempo = "brasileirao";
  std::vector<EventRecord> events = {league, away, channel, score};

  const struct {
    const char* search;
    std::vector<std::string> homes;
  } cases[] = {
      {"  BRASILEIRÃO\t", {"Flamengo"}},
      {"sao paulo", {"Lakers"}},
      {"espn", {"Real"}},
      {"FLAMENGO", {"Flamengo"}},
      {"2 x 1", {}},  // never through the score or clock
      {"   ", {"Flamengo", "Lakers", "Real", "Bahia"}},
  };
  for (const auto& c : cases) {
    auto agenda = epg::build_event_agenda(events, c.search, now);
    std::vector<std::string> homes;
    for (const auto& g : agenda)
      for (const auto& e : g.events) homes.push_back(e.home_name);
    EXPECT_EQ(homes, c.homes) << "[" << c.search << "]";
  }
}

TEST(EventAgenda, StableSortAndCopies) {
  LocalZone zone("<-03>3");
  const int64_t now = local_ms(2025, 5, 1, 12, 0);
  std::vector<EventRecord> events = {event("c", now + 3 * kHour), event("a", now + kHour),
                                     event("b", now + kHour)};
  // The end stays five hours ahead, while the other two end in three. Breaking the tie by end or
  // by name would put "c" last, so its first place shows that input order decides.
  events[0].start_ms = now + kHour;  // same start as the others, first in the list
  const auto before = events;
  EXPECT_EQ(shape(epg::build_event_agenda(events, "", now)),
            (Shape{{AgendaSection::Soon, {"c", "a", "b"}}}));
  // The builder must leave the caller's list as it was, both in order and in content.
  EXPECT_EQ(events, before);
  EXPECT_TRUE(epg::build_event_agenda({}, "", now).empty());
}

TEST(EventAgenda, HostileTimesDoNotOverflow) {
  LocalZone zone("<-03>3");
  const int64_t now = local_ms(2025, 5, 1, 12, 0);
  const int64_t max = std::numeric_limits<int64_t>::max();
  std::vector<EventRecord> events = {event("longe", 0), event("antigo", 0)};
  // Times at the limits of int64_t: adding a margin to them, or subtracting the smallest one from
  // now, would overflow, which is undefined for signed integers.
  events[0].start_ms = max - 1;
  events[0].end_ms = max;
  events[1].start_ms = std::numeric_limits<int64_t>::min();
  events[1].end_ms = max;
  EXPECT_EQ(shape(epg::build_event_agenda(events, "", now)),
            (Shape{{AgendaSection::Live, {"antigo"}}, {AgendaSection::Later, {"longe"}}}));
  EXPECT_GT(epg::local_day_number(max), epg::local_day_number(now));
}

}  // namespace
