/*
 * Pins the clock, fills the App with four matches and checks the titled rows that events_page_rows
 * builds from them. The first half covers grouping by time and the left-out match; the second sets
 * library_search_text on the same App and asks again, so the filter applies to the same events.
 */
#include "tela/base/eventos.h"

#include <gtest/gtest.h>

#include "nucleo/app_apoio.h"

namespace {

constexpr int64_t kNow = 1'800'000'000;  // seconds

epg::EventRecord match(std::string home, std::string away, int64_t start_s, int64_t end_s,
                       std::string estado = "pre") {
  epg::EventRecord e;
  e.home_name = std::move(home);
  e.away_name = std::move(away);
  e.league_name = "Brasileirão";
  e.channel_name = "Premiere";
  e.estado = std::move(estado);
  // Callers pass seconds, the record holds milliseconds: kNow is stored as 1'800'000'000'000.
  e.start_ms = start_s * 1000;
  e.end_ms = end_s * 1000;
  return e;
}

// The events page is built from the App's agenda: the App's events and the library search
// text, sorted into the agenda's sections.
TEST(EventsPage, RowsComeFromTheAppsAgenda) {
  apoio::ClockScope clock(kNow);
  apoio::TestApp t;
  auto& app = *t.app;
  auto live = match("Flamengo", "Vasco", kNow - 3600, kNow + 3600, "in");
  live.placar = "1 x 0";
  live.tempo = "45'";
  // Farthest match first, so the expected order of the sections can't come from the input order.
  app.sports.events = {
      match("Santos", "Grêmio", kNow + 4 * 86400, kNow + 4 * 86400 + 7200),
      live,
      match("Bahia", "Ceará", kNow - 7200, kNow + 600, "post"),  // over: left out
      match("Palmeiras", "Flamengo", kNow + 1800, kNow + 9000),
  };

  auto rows = tela::events_page_rows(app);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].title, "Ao vivo agora");
  EXPECT_EQ(rows[0].lines,
            std::vector<std::string>{"Flamengo x Vasco · Brasileirão · 1 x 0 (45') · Premiere"});
  EXPECT_EQ(rows[1].title, "Começa em breve");
  ASSERT_EQ(rows[1].lines.size(), 1u);
  // Compares the start alone; whatever follows the league is not checked.
  EXPECT_EQ(rows[1].lines[0].rfind("Palmeiras x Flamengo · Brasileirão · ", 0), 0u);
  EXPECT_EQ(rows[2].title, "Próximos dias");

  app.ui.library_search_text = "  FLAMENGO ";  // trimmed and folded by the agenda
  rows = tela::events_page_rows(app);
  // Santos x Grêmio doesn't match, so its section disappears with it.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].lines[0].rfind("Flamengo x Vasco", 0), 0u);
  EXPECT_EQ(rows[1].lines[0].rfind("Palmeiras x Flamengo", 0), 0u);

  app.ui.library_search_text = "nada disso";
  EXPECT_TRUE(tela::events_page_rows(app).empty());
}

}  // namespace
