// The on-demand rules without an App: the record's rebuild, the preferred host, the next
// episode, the countdown and the end rule.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <gtest/gtest.h>

#include "reproducao/sob_demanda.h"

namespace {

using namespace reproducao;
using namespace std::chrono_literals;
using V = std::vector<std::string>;

// A fixed zero instant. Later moments are made by adding durations to it, so no moment passed in
// comes from the real clock.
const Instant t0{};

// Gives the fields values other than their defaults, so a rebuild that forgets to carry one over,
// or to reset one, fails a check.
CurrentVod title_with_extras(const std::string& key) {
  CurrentVod v;
  v.key = key;
  v.sources = {"http://a", "http://b"};
  v.source_index = 1;
  v.subtitle_offers = {SubtitleOffer{"pob-1", "pob", "Português", "http://s"}};
  // Unlike the offer in the list, the chosen subtitle also has a local file path. That path is
  // what the rebuild hands back for reloading.
  v.chosen_subtitle = SubtitleOffer{"pob-1", "pob", "Português", "http://s", "/run/q/l.srt"};
  v.episode = EpisodeContext{"Dark", "leg", {}, 1, 2};
  v.intro_markers = {{catalogo::MarkerKind::Credits, 100.0, std::nullopt}};
  v.subtitle_delay = 0.5;
  v.subtitle_error = "x";
  v.position = 50;
  v.duration = 60;
  v.started = true;
  v.alternatives_searched = true;
  v.next_prompt_dismissed = true;
  v.countdown_started_at = t0;
  return v;
}

TEST(Rebuild, SameKeyKeepsTheTitlesPartsAndReloadsTheSubtitle) {
  // Out parameter: empty on the way in, and filled only when the rebuilt title has a subtitle file
  // to load again.
  std::optional<std::string> sub;
  auto v = rebuild_current_vod(title_with_extras("Dark · T1 E2"), "Dark · T1 E2", {"http://c"}, 0,
                               t0 + 5s, &sub);
  EXPECT_EQ(sub, "/run/q/l.srt");
  EXPECT_EQ(v.subtitle_offers.size(), 1u);
  ASSERT_TRUE(v.episode && v.chosen_subtitle);
  EXPECT_EQ(v.intro_markers.size(), 1u);
  // Everything about the source starts again.
  EXPECT_EQ(v.sources, V{"http://c"});
  EXPECT_EQ(v.opened_at, t0 + 5s);
  // The three flags went in as true, so one that survives is enough to fail the check.
  EXPECT_FALSE(v.started || v.alternatives_searched || v.next_prompt_dismissed);
  EXPECT_FALSE(v.subtitle_error || v.countdown_started_at);
  // 50, 60 and 0.5 went in, so a single one left unreset makes the sum differ from zero.
  EXPECT_EQ(v.position + v.duration + v.subtitle_delay, 0.0);

  // With another key nothing of the old title may survive: the episode, subtitles and markers are
  // dropped, and no path is handed back.
  std::optional<std::string> none;
  auto other =
      rebuild_current_vod(title_with_extras("Dark · T1 E2"), "Zorro", {"http://z"}, 0, t0, &none);
  EXPECT_FALSE(none || other.episode || other.chosen_subtitle);
  EXPECT_TRUE(other.subtitle_offers.empty() && other.intro_markers.empty());
}

// A host match wins over the remembered position, which is used only when no link has that host.
// The link found moves to the front and the rest keep their order: for z.tv with position 0, the
// third link leads, although position 0 names the first.
TEST(PreferredHost, OrderTable) {
  const V links = {"http://x.tv/1", "http://y.tv/1", "http://z.tv/1"};
  const struct {
    PreferredSourceMemory memory;
    V expected;
    const char* why;
  } cases[] = {
      {{"S", "z.tv", 0}, {"http://z.tv/1", "http://x.tv/1", "http://y.tv/1"}, "host found"},
      {{"S", "w.tv", 1}, {"http://y.tv/1", "http://x.tv/1", "http://z.tv/1"}, "position 1"},
      {{"S", "w.tv", 5}, links, "position out of range"},
      {{"S", "", 2}, {"http://z.tv/1", "http://x.tv/1", "http://y.tv/1"}, "no host"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(order_by_preferred_source(links, c.memory), c.expected) << c.why;
  EXPECT_EQ(order_by_preferred_source({"http://a/1", "http://www.y.tv/2"}, {"S", "y.tv", 0}),
            (V{"http://www.y.tv/2", "http://a/1"}));
  // Position 3 in an empty list must not be read; the result is simply empty.
  EXPECT_TRUE(order_by_preferred_source({}, {"S", "y.tv", 3}).empty());
}

// The position is looked up among the links of the current episode in its current version. The
// link playing is second in the "leg" entry but first in the "dub" one, so the expected 1 also
// proves that the version was respected.
TEST(PreferredHost, RemembersTheLinksPlaceInItsEpisode) {
  CurrentVod v;
  v.key = "S · T1 E1";
  v.sources = {"http://r/resolved", "http://www.b.tv/e1", "http://c.tv/e1"};
  v.source_index = 1;
  v.episode = EpisodeContext{"S",
                             "leg",
                             {{1, 1, "dub", {"http://www.b.tv/e1"}},
                              {1, 1, "leg", {"http://c.tv/e1", "http://www.b.tv/e1"}}},
                             1,
                             1};
  EXPECT_EQ(remember_playing_source(v, "S"), (PreferredSourceMemory{"S", "b.tv", 1}));
  v.source_index = 0;  // a resolved address is not among the episode's links
  EXPECT_EQ(remember_playing_source(v, "S"), (PreferredSourceMemory{"S", "r", 0}));
  EXPECT_FALSE(remember_playing_source(v, "Other"));
  // One past the last of three sources: nothing is playing that could be remembered.
  v.source_index = 3;
  EXPECT_FALSE(remember_playing_source(v, "S"));
}

// The list is unsorted on purpose. The next episode is the smallest season and episode pair above
// the current one, wherever it stands: after 1x8 come 1x9, 1x10, 2x1 and 2x3, so "b" is chosen
// although 1x10 is listed first. The version only decides between entries of that same pair.
TEST(NextEpisode, Table) {
  const std::vector<SeasonEpisodeEntry> list = {
      {1, 10, "dub", {"a"}}, {1, 9, "dub", {"b"}}, {2, 3, "dub", {"c"}},
      {2, 1, "dub", {"d"}},  {2, 1, "leg", {"e"}}, {1, 8, "dub", {"f"}},
  };
  const struct {
    uint32_t season, episode;
    std::string version;
    std::optional<std::string> link;
  } cases[] = {
      {1, 8, "dub", "b"},           // the smallest greater pair
      {1, 10, "leg", "e"},          // into season 2, in the current version
      {1, 10, "xx", "d"},           // a version neither has: the first listed
      {2, 3, "dub", std::nullopt},  // the last one
  };
  for (const auto& c : cases) {
    auto next = find_next_episode({"S", c.version, list, c.season, c.episode});
    EXPECT_EQ(next ? std::optional<std::string>(next->urls[0]) : std::nullopt, c.link)
        << c.season << "x" << c.episode << " " << c.version;
  }
  EXPECT_FALSE(find_next_episode({"S", "dub", {}, 1, 1}));
}

// Ten minus the whole seconds elapsed, never below 1: 3.5 s gives 10 - 3 = 7, and 25 s still shows
// 1.
TEST(Countdown, SecondsShown) {
  EXPECT_EQ(countdown_seconds(500ms), 10u);
  EXPECT_EQ(countdown_seconds(3500ms), 7u);
  EXPECT_EQ(countdown_seconds(10s), 1u);
  EXPECT_EQ(countdown_seconds(25s), 1u);
}

// An episode already started, with one later episode in its list. Without markers the threshold
// has to come from the duration alone.
CurrentVod playing_episode(double duration, std::vector<catalogo::IntroMarker> markers = {}) {
  CurrentVod v;
  v.key = "S · T1 E1";
  v.started = true;
  v.duration = duration;
  v.episode = EpisodeContext{"S", "dub", {{1, 2, "dub", {"http://n"}}}, 1, 1};
  v.intro_markers = std::move(markers);
  return v;
}

// The intro marker doesn't count, and the earlier of the two credits markers sets the point. The
// step returns true only when the next episode is due; starting the countdown returns false.
TEST(Countdown, CreditsMarkerStartsItAndGoingBackCancels) {
  auto v = playing_episode(1800, {{catalogo::MarkerKind::Intro, 10, 40.0},
                                  {catalogo::MarkerKind::Credits, 1500, std::nullopt},
                                  {catalogo::MarkerKind::Credits, 1700, {}}});
  EXPECT_EQ(countdown_threshold(v), 1500.0);
  v.position = 1499;
  EXPECT_FALSE(countdown_step(v, true, false, t0));
  EXPECT_FALSE(v.countdown_started_at);
  v.position = 1500;
  EXPECT_FALSE(countdown_step(v, true, false, t0));
  EXPECT_EQ(v.countdown_started_at, t0);
  EXPECT_FALSE(countdown_step(v, true, false, t0 + 9s));
  // Paused, the countdown waits however long it runs.
  EXPECT_FALSE(countdown_step(v, true, true, t0 + 60s));
  // The paused call neither fired nor cleared the start, so exactly ten seconds after it the
  // countdown is due.
  EXPECT_TRUE(countdown_step(v, true, false, t0 + 10s));
  // Back to 5 s before the point is not enough; more is.
  v.position = 1495;
  countdown_step(v, true, false, t0 + 11s);
  EXPECT_TRUE(v.countdown_started_at);
  v.position = 1494.9;
  countdown_step(v, true, false, t0 + 11s);
  EXPECT_FALSE(v.countdown_started_at);
}

// Without markers the point is 30 s before the end, and only for titles longer than 300 s: 301
// gives 271, while 300 gives none.
TEST(Countdown, ThresholdWithoutMarkersAndWhenItNeverRuns) {
  EXPECT_EQ(countdown_threshold(playing_episode(301)), 271.0);
  EXPECT_FALSE(countdown_threshold(playing_episode(300)));
  auto short_title = playing_episode(240);  // a 4-minute title
  short_title.position = 239;
  EXPECT_FALSE(countdown_step(short_title, true, false, t0));
  EXPECT_FALSE(short_title.countdown_started_at);
  auto v = playing_episode(1000);
  // Past the threshold of 970, so only the two flags can hold the countdown back.
  v.position = 990;
  for (auto [has_next, dismissed] : {std::pair{false, false}, std::pair{true, true}}) {
    v.next_prompt_dismissed = dismissed;
    EXPECT_FALSE(countdown_step(v, has_next, false, t0));
    EXPECT_FALSE(v.countdown_started_at);
  }
}

// A source that never started fails whatever its position. The seconds in the reason are cut, not
// rounded: 20.7 reads 20. Position alone doesn't decide, since 30 of 120 finishes and 60 of 90
// does not.
TEST(EndRule, Table) {
  const struct {
    double position, duration;
    bool started, finished;
    const char* reason;
  } cases[] = {
      {20.7, 3000, true, false, "terminou em 20 s"},
      {60, 90, true, false, "terminou em 60 s"},  // a 90-s title ends early even after 60 s
      {10, 3000, false, false, "a fonte não abriu"},
      {500, 3000, false, false, "a fonte não abriu"},
      {30, 120, true, true, ""},
      {2990, 3000, true, true, ""},
      {45, 0, true, true, ""},  // no duration
  };
  for (const auto& c : cases) {
    auto d = end_rule(c.position, c.duration, c.started);
    EXPECT_EQ(d.finished, c.finished) << c.position << "/" << c.duration;
    EXPECT_EQ(d.reason, c.reason) << c.position << "/" << c.duration;
  }
}

TEST(Keys, ResolutionKeysAndTitles) {
  EXPECT_EQ(film_resolution_key("Zorro"), "filme:Zorro");
  EXPECT_EQ(episode_resolution_key("Dark", 1, 2, "leg"), "serie:Dark:1:2:leg");
  // The escape is the middle dot, the same character typed directly in the keys of the tests
  // above. The version is part of the resolution key but not of the title.
  EXPECT_EQ(episode_title("Dark", 1, 2), "Dark \u00b7 T1 E2");
}

}  // namespace
