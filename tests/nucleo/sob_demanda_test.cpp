// On-demand playback on an App with a pinned clock and a player whose libmpv records its
// commands: opening, failover, the watchdog, end rules, the next episode, the preferred
// source memory, saved titles and the pump's resolution answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "montagem/servicos.h"
#include "nucleo/app_apoio.h"
#include "nucleo/motor_ao_vivo.h"
#include "nucleo/portas_telas.h"
#include "nucleo/sob_demanda.h"
#include "rede/formas_guardadas.h"
#include "rede/particoes_cookies.h"
#include "rede/proxy_guardado.h"
#include "reproducao/progresso.h"

using namespace nucleo;
using apoio::TestApp;
using namespace std::chrono_literals;
using V = std::vector<std::string>;

namespace {

// What the fake libmpv was told, and the properties it answers with.
std::vector<V>& commands() {
  // One list for the whole process: the fake library is built once and shared, so its hooks write
  // here and not into a player. VodApp's constructor empties it, which makes what a test reads its
  // own commands.
  static std::vector<V> c;
  return c;
}
// Property name to answer, shared in the same way. A name missing from the map reads as null, so
// clearing the map is how a test makes a property read fail.
std::map<std::string, std::string>& properties() {
  static std::map<std::string, std::string> p;
  return p;
}

// Starts from the quiet library and replaces two of its entry points, the property read and the
// command. The patched library is made on the first call and reused after that; each call gives a
// new player over it.
PlayerRef recording_player() {
  static const auto library = [] {
    auto l = apoio::quiet_mpv_library();
    l->get_property_string = [](mpv_handle*, const char* name) -> char* {
      auto it = properties().find(name);
      // libmpv hands its caller a string the caller has to free, so a heap copy is returned, never
      // a pointer into the map.
      return it == properties().end() ? nullptr : strdup(it->second.c_str());
    };
    l->command = [](mpv_handle*, const char** argv) {
      V args;
      // The argument array ends with a null pointer. The words are copied because the pointers
      // need not outlive the call.
      for (; *argv; ++argv) args.push_back(*argv);
      commands().push_back(std::move(args));
      // Zero is libmpv's success code, so every command appears accepted.
      return 0;
    };
    return l;
  }();
  return apoio::player_over(library, 77);
}

// The addresses loaded, in order; one on the user's own road through the guard is told by
// the address it stands for.
V loaded() {
  const std::string road = "http://" + rede::users_guard_address().value_or("-");
  V out;
  for (const auto& c : commands()) {
    if (c.empty() || c[0] != "loadfile") continue;
    // The cut is clamped because substr throws when it starts past the end: an address shorter
    // than the prefix yields an empty rest.
    std::string_view rest = std::string_view(c[1]).substr(std::min(road.size(), c[1].size()));
    // The form names the cookie partition of the address the user chose.
    if (rest.starts_with(rede::kPartitionMark))
      rest.remove_prefix(rede::kPartitionMark.size() + rede::kCookiePartitionDigits);
    // For an address that lacks the prefix, the rest is just text cut at the same offset, so the
    // prefix is checked before decoding. If decoding gives nothing, the raw address is reported.
    const auto own = c[1].starts_with(road) ? rede::address_of_guarded_path(rest) : std::nullopt;
    out.push_back(own ? *own : c[1]);
  }
  return out;
}
// Addresses as `loaded` tells them: the user's own ones as the guard's form spells them.
V as_loaded(V addresses) {
  // Each expected address is put into the guard's form and read back, so whatever spelling that
  // round trip produces is on both sides of a comparison. Addresses already under the guarded
  // proxy are left alone, as is the whole list when there is no user's guard.
  const auto users = rede::users_guard_address();
  const std::string guard = "http://" + rede::guarded_proxy_address().value_or("-") + "/";
  for (auto& a : addresses) {
    if (!users || a.starts_with(guard)) continue;
    const std::string form = rede::guarded_form(*users, a);
    if (auto back = rede::address_of_guarded_path(form.substr(7 + users->size()))) a = *back;
  }
  return addresses;
}
// A test app with the real on-demand service and the recording player. The constructor resets the
// process-wide state (commands, properties, progress map), so no test depends on the one run
// before it.
struct VodApp : TestApp {
  apoio::ClockScope clock;
  VodApp() : TestApp([](Services& s) { s.on_demand = montagem::make_on_demand_service(); }) {
    commands().clear();
    properties().clear();
    reproducao::forget_progress_map_for_tests();  // read from this test's data folder
    app->playback.main_player = recording_player();
  }
  App& a() { return *app; }
  std::string status() const { return app->ui.status_line ? app->ui.status_line->text : ""; }
  // Dereferences without a check: a test may call this only while a title is current, so those
  // that are unsure assert current_vod first.
  CurrentVod& vod() { return *app->playback.current_vod; }
  // The player was told to stop (through the playback port).
  bool stopped() const {
    // The stop goes through the playback port, whose calls land in the trace, so it would be
    // missed by looking in commands().
    return std::find(trace.begin(), trace.end(), "playback.run_command stop") != trace.end();
  }
};

SeasonEpisodeEntry ep(uint32_t s, uint32_t e, V links, std::string version = "dub") {
  return SeasonEpisodeEntry{s, e, std::move(version), std::move(links)};
}

}  // namespace

// With no address to try, the title ends at once: nothing is loaded, and no stop is sent since
// this title never reached the player.
TEST(OnDemand, AnEmptySourceListEndsTheTitleWithoutAStop) {
  VodApp t;
  play_vod_source(t.a(), "Zorro", {}, 0, true);
  EXPECT_EQ(t.status(), "Zorro: nenhuma fonte abriu");
  EXPECT_FALSE(t.app->playback.current_vod);
  EXPECT_TRUE(commands().empty());
  EXPECT_FALSE(t.stopped());
}

TEST(OnDemand, OpeningASourceTakesTheScreenFromLiveAndRadio) {
  VodApp t;
  t.app->ui.current_page = Page::Films;
  // Radio, remembered channel and awaited resolution are all set beforehand, so the checks below
  // prove that opening a source clears them.
  t.app->live.current_radio = RadioPlayback{"Rádio", "http://r"};
  t.app->live.remembered_channel_name = "Canal";
  t.app->playback.pending_resolution_key = "filme:Zorro";
  play_vod_source(t.a(), "Zorro", {"http://h/a.m3u8"}, 0, true);
  EXPECT_EQ(loaded(), as_loaded(V{"http://h/a.m3u8"}));
  EXPECT_EQ(t.app->ui.current_page, Page::Live);
  EXPECT_FALSE(t.app->live.current_radio || t.app->live.remembered_channel_name ||
               t.app->playback.pending_resolution_key);
  // The clock is pinned, so the times can be compared for equality: the opening is stamped now and
  // the overlay lasts until exactly 3 s later.
  EXPECT_EQ(t.vod().opened_at, plataforma::monotonic_now());
  EXPECT_EQ(t.app->ui.overlay_until, plataforma::monotonic_now() + 3s);
}

// A phone's address, and only that one, is opened in the guarded proxy's form, with the
// proxy as libmpv's HTTP proxy and plain http alone allowed.
TEST(OnDemand, APhonesAddressOpensThroughTheGuardedProxy) {
  VodApp t;
  // The first source equals the phone's address and the second does not, so one failover shows
  // both treatments in a single run.
  t.app->playback.phone_address = "http://10.0.0.9/p.m3u8";
  play_vod_source(t.a(), "Vídeo", {"http://10.0.0.9/p.m3u8", "http://alt/a.m3u8"}, 0, true);
  vod_player_event(t.a(), PlayerEvent::Failed);
  const auto proxy = rede::guarded_proxy_address();
  ASSERT_TRUE(proxy);
  EXPECT_EQ(loaded(),
            as_loaded((V{"http://" + *proxy + "/g/http/10.0.0.9:80/p.m3u8", "http://alt/a.m3u8"})));
  V options;
  for (const auto& c : commands())
    if (!c.empty() && c[0] == "loadfile") options.push_back(c.back());
  // In libmpv's option lists %n% says that the next n bytes are one literal value. The text
  // "protocol_whitelist=[http,tcp,crypto]" is 36 bytes long and holds commas, which would
  // otherwise split it into separate options; a change to the protocols must change the number
  // too.
  EXPECT_EQ(options, (V{"http-proxy=http://" + *proxy +
                            ",demuxer=lavf,stream-lavf-o=%36%protocol_whitelist=[http,tcp,crypto]",
                        // The user's own address goes through the same guard, on the user's road.
                        "http-proxy=http://" + *proxy +
                            ",stream-lavf-o=%36%protocol_whitelist=[http,tcp,crypto]"}));
}

TEST(OnDemand, PumpPlaysResolvedAddressesFirstOnlyForTheAwaitedKey) {
  VodApp t;
  // The key is what ties an answer to the request: the answer for "filme:Other" arrives first and
  // is ignored, while the one for this key is played.
  t.app->playback.pending_resolution_key = "filme:Zorro";
  t.send(FilmSourcesResolved{"filme:Other", "Other", {"http://o"}, {}});
  t.send(FilmSourcesResolved{
      "filme:Zorro", "Zorro", {"http://a", "http://b", "http://b"}, {"http://c", "http://a"}});
  drain_worker_messages(t.a());
  ASSERT_TRUE(t.app->playback.current_vod);
  // The answer's second list goes in front of the first and later duplicates are dropped: c, a
  // followed by a, b, b gives c, a, b.
  EXPECT_EQ(t.vod().sources, (V{"http://c", "http://a", "http://b"}));
  EXPECT_EQ(loaded(), as_loaded(V{"http://c"}));
  // A late answer after the title started is dropped.
  t.send(FilmSourcesResolved{"filme:Zorro", "Zorro", {"http://late"}, {}});
  drain_worker_messages(t.a());
  EXPECT_EQ(loaded(), as_loaded(V{"http://c"}));
}

TEST(OnDemand, FailoverNamesTheNextSourceAndKeepsTheTitlesParts) {
  VodApp t;
  // Opens at index 1, so the first address is never loaded. Sources are shown to the user counting
  // from one: the failure moves to index 2, announced as "fonte 3".
  play_vod_source(t.a(), "Zorro", {"http://1", "http://2", "http://3"}, 1, false);
  t.vod().subtitle_offers = {SubtitleOffer{"pob-1", "pob", "Português", "http://s"}};
  t.vod().started = true;
  vod_player_event(t.a(), PlayerEvent::Failed);
  EXPECT_EQ(t.status(), "Zorro: trocando para a fonte 3");
  EXPECT_EQ(loaded(), as_loaded((V{"http://2", "http://3"})));
  EXPECT_EQ(t.vod().source_index, 2u);
  // The new source has yet to start, so the flag is reset even though the previous one had been
  // playing; the subtitle offers belong to the title and survive the change.
  EXPECT_FALSE(t.vod().started);
  EXPECT_EQ(t.vod().subtitle_offers.size(), 1u);
}

TEST(OnDemand, StartWatchdogFiresOnlyAfterMoreThan14s) {
  VodApp t;
  play_vod_source(t.a(), "Zorro", {"http://1", "http://2"}, 0, false);
  // The limit is strict: at exactly 14 s the source is kept, and one millisecond more moves on to
  // the next.
  t.clock.advance(14s);
  vod_watchdog(t.a(), plataforma::monotonic_now());
  EXPECT_EQ(t.vod().source_index, 0u);
  t.clock.advance(1ms);
  vod_watchdog(t.a(), plataforma::monotonic_now());
  EXPECT_EQ(t.vod().source_index, 1u);
  // A started source is left alone however long it plays.
  vod_player_event(t.a(), PlayerEvent::Started);
  t.clock.advance(60s);
  vod_watchdog(t.a(), plataforma::monotonic_now());
  EXPECT_EQ(t.vod().source_index, 1u);
}

TEST(OnDemand, LastSourceSearchesAlternativesOnceThenGivesUp) {
  VodApp t;
  // The cover gives the series an id to search with. Without one the last failure ends the title
  // directly, as TitleWithoutMetadataIdGivesUpAfterItsLastSource shows.
  t.app->library.vod_covers.add({.kind = "s", .title = "Dark", .id = 5});
  play_series_episode(t.a(), "Dark", ep(1, 2, {"http://1"}), {ep(1, 2, {"http://1"})},
                      {"http://1"});
  ASSERT_TRUE(t.app->playback.current_vod);
  vod_player_event(t.a(), PlayerEvent::Failed);
  EXPECT_EQ(t.status(), "Dark · T1 E2: buscando fontes alternativas…");
  EXPECT_TRUE(t.vod().alternatives_searched);
  EXPECT_FALSE(t.stopped());  // the failed source stays loaded meanwhile
  // The hung last source is given up on the next watchdog, answer or not.
  t.clock.advance(14001ms);
  // The search has already been made, so this pass ends the title instead of starting another one.
  // Only now is the player told to stop.
  vod_watchdog(t.a(), plataforma::monotonic_now());
  EXPECT_EQ(t.status(), "Dark · T1 E2: nenhuma fonte abriu");
  EXPECT_FALSE(t.app->playback.current_vod);
  EXPECT_TRUE(t.stopped());
}

TEST(OnDemand, AlternativesAreAppendedAndPlayedFromTheNextIndex) {
  VodApp t;
  play_vod_source(t.a(), "Zorro", {"http://1"}, 0, false);
  t.vod().alternatives_searched = true;
  // Answers are matched by title: the one for "Other" adds nothing to the list checked below.
  t.send(AlternativeSourcesFound{"Other", {"http://x"}});
  t.send(AlternativeSourcesFound{"Zorro", {"http://1", "http://2"}});
  drain_worker_messages(t.a());
  EXPECT_EQ(t.vod().sources, (V{"http://1", "http://1", "http://2"}));
  EXPECT_EQ(t.vod().source_index, 1u);
  EXPECT_FALSE(t.vod().alternatives_searched);
  // Set again by hand to stand for a second search; an empty answer to it ends the title.
  t.vod().alternatives_searched = true;
  t.send(AlternativeSourcesFound{"Zorro", {}});
  drain_worker_messages(t.a());
  EXPECT_FALSE(t.app->playback.current_vod);
}

TEST(OnDemand, TitleWithoutMetadataIdGivesUpAfterItsLastSource) {
  VodApp t;
  play_vod_source(t.a(), "Zorro", {"http://1"}, 0, false);
  // An end before the start counts as a failure, not as a finished film. There is one source and
  // no cover with an id, so nothing is left to try.
  vod_player_event(t.a(), PlayerEvent::Ended);  // ended before it started
  EXPECT_EQ(t.status(), "Zorro: nenhuma fonte abriu");
  EXPECT_FALSE(t.app->playback.current_vod);
  EXPECT_TRUE(t.stopped());
}

TEST(OnDemand, EndRuleFinishesAFilmAndChainsAnEpisode) {
  VodApp t;
  t.app->ui.channel_list_shown = false;
  play_vod_source(t.a(), "Zorro", {"http://1", "http://2"}, 0, false);
  vod_player_event(t.a(), PlayerEvent::Started);
  // With 10 s left of 5010 the end counts as finished: the title closes, the hidden channel list
  // comes back and the second source is not opened.
  t.vod().position = 5000;
  t.vod().duration = 5010;
  vod_player_event(t.a(), PlayerEvent::Ended);
  EXPECT_FALSE(t.app->playback.current_vod);
  EXPECT_TRUE(t.app->ui.channel_list_shown);
  EXPECT_EQ(loaded(), as_loaded(V{"http://1"}));

  const std::vector<SeasonEpisodeEntry> season = {ep(1, 1, {"http://e1"}), ep(1, 2, {"http://e2"})};
  play_series_episode(t.a(), "Dark", season[0], season, {"http://e1"});
  vod_player_event(t.a(), PlayerEvent::Started);
  // An episode ending 50 s short of 1450 also counts as finished, and the season list passed at
  // the start supplies the one to play next.
  t.vod().position = 1400;
  t.vod().duration = 1450;
  vod_player_event(t.a(), PlayerEvent::Ended);
  ASSERT_TRUE(t.app->playback.current_vod);
  EXPECT_EQ(t.vod().key, "Dark · T1 E2");
  EXPECT_EQ(loaded().back(), as_loaded(V{"http://e2"}).front());
}

TEST(OnDemand, PositionReadKeepsTheLastValuesOnFailureAndDrivesTheCountdown) {
  VodApp t;
  const std::vector<SeasonEpisodeEntry> season = {ep(1, 1, {"http://e1"}), ep(1, 2, {"http://e2"})};
  play_series_episode(t.a(), "Dark", season[0], season, {"http://e1"});
  vod_player_event(t.a(), PlayerEvent::Started);
  // The first read fills in position and duration; the second finds no properties and must leave
  // both as they were, here a duration of 1200.
  properties() = {{"time-pos", "1000"}, {"duration", "1200"}};
  vod_position_step(t.a());
  EXPECT_EQ(t.vod().position, 1000);
  properties().clear();
  vod_position_step(t.a());
  EXPECT_EQ(t.vod().duration, 1200);
  // 25 s before the end is close enough to start the countdown, which is stamped with the pinned
  // clock.
  properties() = {{"time-pos", "1175"}, {"duration", "1200"}};
  vod_position_step(t.a());
  ASSERT_TRUE(t.vod().countdown_started_at);
  t.clock.advance(3500ms);
  auto shown = compute_next_episode_countdown(t.a());
  ASSERT_TRUE(shown);
  // The countdown runs for ten seconds: after 3.5 s there are 6.5 left, shown as 7. The further
  // 6.5 s bring it to ten, and the next position step opens episode 2.
  EXPECT_EQ(shown->second, 7u);
  t.clock.advance(6500ms);
  vod_position_step(t.a());
  EXPECT_EQ(t.vod().key, "Dark · T1 E2");
}

TEST(OnDemand, PreferredSourceMemoryFollowsTheSeries) {
  VodApp t;
  const std::vector<SeasonEpisodeEntry> season = {
      ep(1, 1, {"http://x.tv/1", "http://www.z.tv/1"}),
      ep(1, 2, {"http://x.tv/2", "http://y.tv/2", "http://z.tv/2"})};
  play_series_episode(t.a(), "Dark", season[0], season, season[0].urls);
  fail_over_vod_source(t.a(), "mpv: erro na fonte");  // now on z.tv
  ASSERT_TRUE(play_next_episode(t.a()));
  EXPECT_EQ(t.vod().sources, (V{"http://z.tv/2", "http://x.tv/2", "http://y.tv/2"}));
  ASSERT_TRUE(t.app->playback.preferred_source_memory);
  EXPECT_EQ(t.app->playback.preferred_source_memory->host, "z.tv");

  // Another series clears it before anything else.
  play_episode_with_preferred_source(t.a(), "Other", ep(1, 1, {"http://x.tv/o", "http://z.tv/o"}),
                                     {});
  // z.tv is offered here too but stays second, which shows that the memory of "Dark" was not
  // applied to another series.
  EXPECT_EQ(t.vod().sources, (V{"http://x.tv/o", "http://z.tv/o"}));
  EXPECT_FALSE(t.app->playback.preferred_source_memory);

  // The memory is planted by hand twice, since two more paths must clear it: starting a film, and
  // the live engine dropping its on-demand requests.
  t.app->playback.preferred_source_memory = reproducao::PreferredSourceMemory{"Other", "z.tv", 1};
  start_resolved_film(t.a(), "Zorro", {"http://f"});
  EXPECT_FALSE(t.app->playback.preferred_source_memory);
  t.app->playback.preferred_source_memory = reproducao::PreferredSourceMemory{"Other", "z.tv", 1};
  with_live_engine(t.a(), [](auto&, reproducao::LiveHost& h) { h.clear_vod_requests(); });
  EXPECT_FALSE(t.app->playback.preferred_source_memory);
}

TEST(OnDemand, SavedTitlesWaitForTheirListAndSectionPagesKeepTheBase) {
  VodApp t;
  t.app->library.vod_base_key = "A";
  t.app->library.films = {FilmEntry{"Sem versão", {}}};
  t.app->ui.current_page = Page::Animes;
  // On the Animes page the base stays "A" although the title asks for "B". The entry has no
  // versions, so nothing is loaded and no request is left waiting.
  open_saved_title(t.a(), {"Sem versão", "", "B", false});
  EXPECT_EQ(t.app->library.vod_base_key, "A");
  EXPECT_FALSE(t.app->playback.pending_vod_request);
  EXPECT_TRUE(commands().empty());

  t.app->ui.current_page = Page::Favourites;
  // From Favourites the base does change. Its list is not there yet, so the title is kept as a
  // pending request until the list for "B" arrives, then played and forgotten.
  open_saved_title(t.a(), {"Zorro", "", "B", false});
  EXPECT_EQ(t.app->library.vod_base_key, "B");
  ASSERT_TRUE(t.app->playback.pending_vod_request);
  EXPECT_TRUE(t.app->library.loading_flags.vod_list_loading);
  t.send(FilmListLoaded{"B", {FilmEntry{"Zorro", {FilmVersion{"dub", {"http://z"}}}}}});
  drain_worker_messages(t.a());
  EXPECT_FALSE(t.app->playback.pending_vod_request);
  EXPECT_EQ(loaded(), as_loaded(V{"http://z"}));
}

// Only the films and series pages used to load the base's lists: a title asked for from
// the home page on a fresh start waited for a visit there.
TEST(OnDemand, ASavedTitleLoadsItsListsFromAnyPage) {
  // Notes each base switch and passes it on to the real implementation, so the loading still
  // happens while the calls can be counted.
  struct Switches : ScreenServices {
    void switch_vod_base(App& app, std::string key) override {
      calls.push_back(key);
      ScreenServices::switch_vod_base(app, std::move(key));
    }
    V calls;
  };
  // Each page gets a new app, so a list loaded for one page cannot hide a missing load on the
  // next.
  for (Page page : {Page::Home, Page::Live, Page::Search}) {
    VodApp t;
    auto sv = std::make_shared<Switches>();
    t.app->screen_services = sv;
    t.app->library.vod_base_key = "A";  // the start's base, its lists never loaded
    t.app->ui.current_page = page;
    open_saved_title(t.a(), {"Zorro", "", "A", false});
    // The wanted base is already the current one, so comparing keys alone would skip the load; the
    // switch is still called because its lists were never loaded.
    EXPECT_EQ(sv->calls, V{"A"}) << static_cast<int>(page);
    EXPECT_EQ(t.status(), "Carregando…");
    t.send(FilmListLoaded{"A", {FilmEntry{"Zorro", {FilmVersion{"dub", {"http://z"}}}}}});
    drain_worker_messages(t.a());
    EXPECT_EQ(loaded(), as_loaded(V{"http://z"}));

    // Loaded: the next title of that base is looked up at once.
    open_saved_title(t.a(), {"Zorro", "", "A", false});
    EXPECT_EQ(sv->calls, V{"A"}) << "a loaded base is not loaded again";
  }
}

TEST(OnDemand, TheFirstStartResumesASavedPositionOnce) {
  VodApp t;
  // Recorded after the app is built, because the constructor forgets the progress map.
  ASSERT_TRUE(reproducao::record_watch_position("Zorro", 90, 3000));
  play_vod_source(t.a(), "Zorro", {"http://1"}, 0, true);
  vod_player_event(t.a(), PlayerEvent::Started);
  vod_player_event(t.a(), PlayerEvent::Started);  // a seek restarts playback
  size_t seeks = 0;
  for (const auto& c : commands())
    if (c == V{"seek", "90", "absolute"}) ++seeks;
  // Two starts give one seek to 90 s. Without the once-only rule, the restart that follows a seek
  // would send the viewer back to the saved position again.
  EXPECT_EQ(seeks, 1u);
  EXPECT_EQ(t.status(), "continuando de 2 min");  // 1.5 min, rounded
  EXPECT_TRUE(t.vod().resume_seek);
}
