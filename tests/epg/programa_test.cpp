/*
 * Checks how a guide is published into a store and how the store is then asked what is on air. A
 * lookup takes a channel name and a time in Unix seconds, passed in or read from the clock, and
 * gives the current entry with an optional next one. The last two tests cover the title and
 * clock-text helpers alone. The global store and the test clock outlive a single test, so the test
 * that uses them resets both at its end.
 */
#include "epg/programa.h"

#include <gtest/gtest.h>

#include "plataforma/relogio.h"

namespace {

using epg::ProgrammeEntry;

constexpr int64_t kTen = 1749906000;  // 10:00 at UTC-3

TEST(GuideLookup, OnAirAndNext) {
  epg::GuideStore store;
  EXPECT_FALSE(epg::current_programme_in(store, "Globo", kTen));  // absent store
  ASSERT_TRUE(store.install({
      {"Globo",
       {{"Manh\xC3\xA3", "", "", kTen - 3600, kTen},
        {"Dez", "d", "c", kTen, kTen + 3600},
        {"no data", "", "", kTen + 3600, kTen + 7200},
        {"Meio-dia", "", "", kTen + 7200, kTen + 10800}}},
      {"Sobrepostos",
       {{"Longo", "", "", kTen - 100, kTen + 100}, {"Curto", "", "", kTen - 10, kTen + 10}}},
      {"Buraco",
       {{"Antes", "", "", kTen - 200, kTen - 100}, {"Depois", "", "", kTen + 100, kTen + 200}}},
      {"Marcador",
       {{" NO DATA ", "", "", kTen - 10, kTen + 10}, {"Real", "", "", kTen + 10, kTen + 20}}},
      {"SoMarcadores",
       {{"Agora", "", "", kTen - 10, kTen + 10},
        {"sem informa\xC3\xA7\xC3\xA3o", "", "", kTen + 10, kTen + 20}}},
  }));

  // "Manhã" stops at kTen and "Dez" starts there: a start belongs to its programme and a stop
  // doesn't, so at a shared boundary the later entry answers.
  auto at10 = epg::current_programme_in(store, "Globo", kTen);
  ASSERT_TRUE(at10);
  EXPECT_EQ(at10->current.title, "Dez");
  ASSERT_TRUE(at10->next);
  EXPECT_EQ(at10->next->title, "Meio-dia");  // the placeholder is passed over
  EXPECT_EQ(epg::current_programme_in(store, "Globo", kTen - 1)->current.title, "Manh\xC3\xA3");
  EXPECT_EQ(epg::current_programme_in(store, "Globo", kTen + 3600),
            std::nullopt);                                                // placeholder on air
  EXPECT_FALSE(epg::current_programme_in(store, "Globo", kTen + 10800));  // stop is exclusive
  EXPECT_FALSE(epg::current_programme_in(store, "globo", kTen));          // names compare exactly

  auto both = epg::current_programme_in(store, "Sobrepostos", kTen);
  ASSERT_TRUE(both);
  // Both entries cover kTen and the earlier start wins. Next is the following entry in the list,
  // even though it began at kTen - 10 and is already running.
  EXPECT_EQ(both->current.title, "Longo");
  EXPECT_EQ(both->next->title, "Curto");
  EXPECT_FALSE(epg::current_programme_in(store, "Buraco", kTen));
  // A placeholder on air means no answer at all; the lookup doesn't move on to "Real", ten seconds
  // later.
  EXPECT_FALSE(epg::current_programme_in(store, "Marcador", kTen));
  auto lonely = epg::current_programme_in(store, "SoMarcadores", kTen);
  ASSERT_TRUE(lonely);
  EXPECT_FALSE(lonely->next);

  EXPECT_EQ(store.channel_count(), 5u);
  EXPECT_FALSE(store.install({}));  // an empty guide is never installed
  EXPECT_EQ(store.channel_count(), 5u);
}

TEST(GuideLookup, CacheInstallStepsAsideForANewerGuide) {
  epg::GuideStore store;
  const epg::GuideMap a{{"A", {{"P", "", "", kTen, kTen + 60}}}};
  const epg::GuideMap b{{"B", {{"P", "", "", kTen, kTen + 60}}}};
  EXPECT_TRUE(store.install_if_unchanged(store.snapshot(), a));  // absent, still absent
  auto seen = store.snapshot();
  EXPECT_FALSE(store.install_if_unchanged(seen, {}));  // empty: never installed
  EXPECT_EQ(store.snapshot(), seen);
  store.install(b);  // a publication lands while the cache is read
  EXPECT_FALSE(store.install_if_unchanged(seen, a));
  EXPECT_EQ(*store.snapshot(), b);
  EXPECT_EQ(*seen, a);  // a reader's snapshot outlives the swap unchanged
}

TEST(GuideLookup, GlobalStoreUsesTheClock) {
  epg::guide_store().clear();
  EXPECT_EQ(epg::guide_channel_count(), 0u);
  epg::guide_store().install({{"A", {{"P", "", "", kTen, kTen + 60}}}});
  // The test clock counts nanoseconds. Thirty seconds into a sixty-second programme "P" is on; at
  // sixty it has stopped.
  plataforma::set_test_clock(uint64_t(kTen + 30) * 1'000'000'000ULL);
  EXPECT_EQ(epg::current_programme_for_channel("A")->current.title, "P");
  plataforma::set_test_clock(uint64_t(kTen + 60) * 1'000'000'000ULL);
  EXPECT_FALSE(epg::current_programme_for_channel("A"));
  plataforma::set_test_clock(std::nullopt);
  EXPECT_EQ(epg::guide_channel_count(), 1u);
  epg::guide_store().clear();
}

TEST(GuideLookup, Placeholders) {
  // Titles are trimmed at both ends and then compared whole, so inner spaces count.
  const struct {
    std::string_view title;
    bool placeholder;
  } cases[] = {
      {"", true},
      {" \t\n", true},
      {"\xC2\xA0\xE3\x80\x80", true},  // Unicode spaces only
      {"no data", true},
      {"NO DATA", true},
      {"  sem informa\xC3\xA7\xC3\xA3o  ", true},
      {"SEM INFORMA\xC3\xA7\xC3\xA3O", true},   // ASCII letters fold, ç ã as written
      {"SEM INFORMA\xC3\x87\xC3\x83O", false},  // capital Ç Ã don't
      {"no  data", false},
      {"Jornal", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(epg::is_placeholder_programme_title(c.title), c.placeholder) << c.title;
}

// The hour comes from the time less 10800 seconds, wrapped into one day: 0 becomes -10800, which
// wraps to 75600, or 21:00. Seconds are dropped. Subtracting 10800 straight from INT64_MIN would
// overflow.
TEST(GuideLookup, ClockAtUtcMinus3) {
  const struct {
    int64_t t;
    std::string_view text;
  } cases[] = {
      {0, "21:00"},    {10800, "00:00"},     {10800 + 86399, "23:59"}, {-1, "20:59"},
      {kTen, "10:00"}, {INT64_MIN, "05:29"}, {INT64_MAX, "12:30"},
  };
  for (const auto& c : cases) EXPECT_EQ(epg::format_clock_utc_minus3(c.t), c.text) << c.t;
}

}  // namespace
