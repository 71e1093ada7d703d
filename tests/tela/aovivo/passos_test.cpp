// The core steps of the live screens: status-line timing, the channel-number commit and
// the hidden code, screen switching and window modes, the favourite toggle and screenshot
// mode's settings, staging and image files.
#include "nucleo/app_apoio.h"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <webp/decode.h>

#include <filesystem>

#include "base/dados.h"
#include "base/interruptores.h"
#include "controle/digitacao.h"
#include "nucleo/aviso.h"
#include "nucleo/foto.h"
#include "nucleo/portas_telas.h"
#include "nucleo/troca_tela.h"

using namespace nucleo;
using namespace std::chrono_literals;
using apoio::ClockScope;
using apoio::EnvScope;
using apoio::TestApp;

namespace {

// Names count from 1 and rows from 0, so row 7 holds "Canal 8". The tests lean on this offset when
// they check which channel was opened or remembered.
std::vector<ChannelEntry> channels(int n) {
  std::vector<ChannelEntry> out;
  for (int i = 0; i < n; ++i)
    out.push_back({"Canal " + std::to_string(i + 1), {{"http://h/" + std::to_string(i)}}});
  return out;
}

// Matches the whole trace line, arguments included, so a call with another row or source doesn't
// count.
bool traced(const std::vector<std::string>& t, const std::string& call) {
  return std::find(t.begin(), t.end(), call) != t.end();
}
// rfind with position 0 can only match at the start of the string, which makes it a prefix test. A
// count of zero shows that no call of that kind was made, whatever its arguments.
size_t count_prefix(const std::vector<std::string>& t, const std::string& prefix) {
  return std::count_if(t.begin(), t.end(),
                       [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
}

// Records what screen switching and the window modes ask of the engine and the window.
class RecordingScreenServices : public ScreenServices {
 public:
  void report_play_stop(App&) override { calls.push_back("play_stop"); }
  // The comma operator records the call and then answers true, which tells the caller that a load
  // has begun. The same form serves the other two loads.
  bool start_highlights_load(App&) override { return calls.push_back("highlights"), true; }
  bool start_radios_load(App&) override { return calls.push_back("radios"), true; }
  // The page is recorded by its enum number, so reordering the pages changes the text that the
  // tests expect.
  bool start_section_list_load(App&, Page p) override {
    return calls.push_back("section " + std::to_string(static_cast<int>(p))), true;
  }
  // The one override that also runs the real implementation, so a test can see the library emptied
  // as well as the call recorded.
  void switch_vod_base(App& app, std::string key) override {
    calls.push_back("switch_vod_base " + key);
    ScreenServices::switch_vod_base(app, key);
  }
  void set_window_on_top(bool on) override { calls.push_back(on ? "top" : "normal"); }
  void set_window_decorated(bool on) override { calls.push_back(on ? "decorated" : "borderless"); }
  void set_window_inner_size(int w, int h) override {
    calls.push_back(std::to_string(w) + "x" + std::to_string(h));
  }
  // Answers with what the test has put in the field. Setting full screen doesn't update it, so a
  // test must change it by hand between two toggles.
  std::optional<bool> window_fullscreen() override { return fullscreen; }
  void set_window_fullscreen(bool on) override { calls.push_back(on ? "fullscreen" : "windowed"); }
  // Kept in call order, because the window test compares the whole sequence.
  std::vector<std::string> calls;
  std::optional<bool> fullscreen;
};

// An App with 20 channels and recorded screen services. The fixture shares ownership of the
// services with the App, so the tests can read the calls and change the answers while it runs.
struct ScreensApp : TestApp {
  std::shared_ptr<RecordingScreenServices> sv = std::make_shared<RecordingScreenServices>();
  ScreensApp() {
    app->screen_services = sv;
    app->live.channel_lists.channels = channels(20);
    // Comes last, so that the tests look only at the calls they cause and not at those from the
    // setup.
    take_trace();
  }
};

}  // namespace

// The line fades in over 0.2 s, stands until 2.9 s and fades out over 0.3 s. The half values are
// the middles of the ramps: 0.1 / 0.2 going in, and (3.2 - 3.05) / 0.3 going out.
TEST(StatusLine, OpacityFadesInAndOut) {
  const std::pair<double, float> table[] = {{0, 0},   {0.1, 0.5},  {0.2, 1}, {1.5, 1},
                                            {2.9, 1}, {3.05, 0.5}, {3.2, 0}, {4.0, 0}};
  for (auto [t, a] : table) EXPECT_NEAR(status_line_opacity(t), a, 1e-4) << "t=" << t;
}

TEST(StatusLine, GoneAfterItsTimeAndANewerTextRestartsIt) {
  ClockScope clock;
  TestApp t;
  set_status_line(*t.app, "primeiro");
  clock.advance(900ms);
  set_status_line(*t.app, "segundo");
  // 4 s after the first text but only 3.1 s after the second, so the line is still visible only if
  // the newer text restarted the time.
  clock.advance(3100ms);
  ASSERT_TRUE(status_line_step(*t.app, plataforma::monotonic_now()));
  EXPECT_EQ(t.app->ui.status_line->text, "segundo");
  // 3.201 s after the second text, just past the end of the fade. The step then also clears the
  // stored line, not just its opacity.
  clock.advance(101ms);
  EXPECT_FALSE(status_line_step(*t.app, plataforma::monotonic_now()));
  EXPECT_FALSE(t.app->ui.status_line);
}

// A lasting line ignores an action that comes too early. A later action doesn't remove it at once
// but starts the usual 0.3 s fade-out.
TEST(StatusLine, ALastingLineStaysUntilTheUserActsAfterItsFloor) {
  ClockScope clock;
  TestApp t;
  auto& app = *t.app;
  set_lasting_status_line(app, "sem som");
  // A key in the same moment it appears doesn't take it away unseen.
  clock.advance(1s);
  // Too early to count: nine seconds later the line still has full opacity.
  status_line_user_acted(app, plataforma::monotonic_now());
  clock.advance(9s);
  ASSERT_EQ(status_line_step(app, plataforma::monotonic_now()), 1.0f);
  // Standing, it needs no frame until its fade-out begins.
  EXPECT_GT(status_line_repaint_after(app, plataforma::monotonic_now()), 40s);
  // Now 10 s old, the line accepts the action and its fade starts here. Halfway through, at 150
  // ms, the opacity is 0.5.
  status_line_user_acted(app, plataforma::monotonic_now());
  clock.advance(150ms);
  auto fading = status_line_step(app, plataforma::monotonic_now());
  ASSERT_TRUE(fading);
  EXPECT_NEAR(*fading, 0.5f, 0.01f);
  // During the fade the next frame must come soon, or the opacity would drop in visible jumps.
  EXPECT_LE(status_line_repaint_after(app, plataforma::monotonic_now()), 30ms);
  // 350 ms after the action, past the 300 ms of the fade.
  clock.advance(200ms);
  EXPECT_FALSE(status_line_step(app, plataforma::monotonic_now()));

  // Left alone, it goes after its long time; an ordinary line ignores the user.
  set_lasting_status_line(app, "sem som");
  // The limit itself still belongs to the line; one millisecond more ends it.
  clock.advance(kLastingStatusLineShown);
  EXPECT_TRUE(status_line_step(app, plataforma::monotonic_now()));
  clock.advance(1ms);
  EXPECT_FALSE(status_line_step(app, plataforma::monotonic_now()));
  set_status_line(app, "curta");
  // Inside the standing part, which ends at 2.9 s, so an opacity below 1 could only come from the
  // user's action.
  clock.advance(2500ms);
  status_line_user_acted(app, plataforma::monotonic_now());
  EXPECT_EQ(status_line_step(app, plataforma::monotonic_now()), 1.0f);
}

// Leading zeros and a single plus are accepted; a bare sign, a minus, an inner space and digits
// outside ASCII are not. The largest 64-bit value still parses, and one more gives nothing instead
// of wrapping round to a small channel number.
TEST(Typeahead, ParsesOnlyUnsignedDecimalNumbers) {
  const std::pair<const char*, std::optional<uint64_t>> table[] = {
      {"7", 7},
      {"07", 7},
      {"+5", 5},
      {"0", 0},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-3", std::nullopt},
      {"1 2", std::nullopt},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"١", std::nullopt}};
  for (auto [text, want] : table) EXPECT_EQ(controle::parse_channel_number(text), want) << text;
}

// The typed number counts from 1 and the opened row from 0, so "12" opens row 11. With 20
// channels, "20" is the last that opens; 0 and 21 fall outside the list and open nothing.
TEST(Typeahead, CommitsANumberOverOnePointTwoSecondsAfterTheLastDigit) {
  ClockScope clock;
  struct Case {
    const char* typed;
    std::optional<uint64_t> opened_row;
  };
  const Case table[] = {{"12", 11},           {"+5", 4}, {"0", std::nullopt}, {"00", std::nullopt},
                        {"21", std::nullopt}, {"20", 19}};
  for (const auto& c : table) {
    // A new App for each case, so an earlier case's trace or selected row can't satisfy this one.
    ScreensApp t;
    // The cast to unsigned char keeps a negative char from being widened into a wrong code point.
    for (const char* p = c.typed; *p; ++p)
      controle::typeahead_push_char(*t.app, static_cast<unsigned char>(*p));
    clock.advance(1200ms);
    controle::commit_typeahead(*t.app);
    EXPECT_EQ(count_prefix(t.trace, "playback.open_live_channel"), 0u)
        << "exactly 1.2 s still waits";
    // The wait must be exceeded, not just reached: 1201 ms commits.
    clock.advance(1ms);
    controle::commit_typeahead(*t.app);
    // The buffer is emptied even when the number opens nothing, so the next digits begin a new
    // number.
    EXPECT_TRUE(t.app->live.typeahead.text.empty());
    if (c.opened_row) {
      EXPECT_TRUE(traced(
          t.trace, "playback.open_live_channel " + std::to_string(*c.opened_row) + " 0 probe"))
          << c.typed;
      EXPECT_EQ(t.app->live.channel_lists.selected_row, *c.opened_row);
    } else {
      EXPECT_EQ(count_prefix(t.trace, "playback.open_live_channel"), 0u) << c.typed;
    }
  }
}

// Each digit waits 1.3 s, over the 1.2 s limit, so "1" and "2" open rows 0 and 1 instead of
// joining into 12.
TEST(Typeahead, DigitsApartCommitOneByOneAndAnIdleBufferStartsOver) {
  ClockScope clock;
  ScreensApp t;
  controle::typeahead_push_char(*t.app, '1');
  clock.advance(1300ms);
  controle::commit_typeahead(*t.app);
  controle::typeahead_push_char(*t.app, '2');
  clock.advance(1300ms);
  controle::commit_typeahead(*t.app);
  EXPECT_TRUE(traced(t.trace, "playback.open_live_channel 0 0 probe"));
  EXPECT_TRUE(traced(t.trace, "playback.open_live_channel 1 0 probe"));
  // Without a commit in between, a buffer idle for over 1.5 s is dropped on the next digit.
  controle::typeahead_push_char(*t.app, '3');
  // Only the push that follows looks at this idle time. "3" is dropped and "4" stands alone;
  // otherwise the text would be "34".
  clock.advance(1501ms);
  controle::typeahead_push_char(*t.app, '4');
  EXPECT_EQ(t.app->live.typeahead.text, "4");
}

// The same code turns the restricted list on and off again. Both ways go through the typeahead
// commit, so the code has to wait out the 1.2 s like a channel number.
TEST(Typeahead, HiddenCodeFlipsTheRestrictedListAndLeavesTheAdultPage) {
  ClockScope clock;
  base::Config cfg;
  // Put in place before the App is built, so that the whole run sees this code.
  cfg.restricted_code = "4321";
  base::set_config_for_tests(cfg);
  ScreensApp t;
  // A base key and one film are needed to see the reload: the key shows up in the recorded call,
  // and the film has to be gone afterwards.
  t.app->library.vod_base_key = "B";
  t.app->library.films.push_back({});
  // Types the text in one go, then lets more than 1.2 s pass, so the single commit takes the whole
  // text.
  auto type = [&](const char* s) {
    for (; *s; ++s) controle::typeahead_push_char(*t.app, static_cast<unsigned char>(*s));
    clock.advance(1300ms);
    controle::commit_typeahead(*t.app);
  };
  type("4321");
  EXPECT_TRUE(t.app->live.channel_lists.restricted_enabled);
  EXPECT_EQ(t.app->ui.status_line->text, "lista completa liberada");
  EXPECT_EQ(count_prefix(t.trace, "playback.open_live_channel"), 0u);
  EXPECT_TRUE(traced(t.trace, "catalogue.rebuild_channel_list"));
  EXPECT_TRUE(traced(t.sv->calls, "switch_vod_base B"));
  EXPECT_TRUE(t.app->library.films.empty()) << "the base is loaded again";

  // Hiding the restricted list while its page is shown must also leave that page, and the films
  // page takes its place.
  t.app->ui.current_page = Page::Adult;
  type("4321");
  EXPECT_FALSE(t.app->live.channel_lists.restricted_enabled);
  EXPECT_EQ(t.app->ui.status_line->text, "lista restrita escondida");
  EXPECT_EQ(t.app->ui.current_page, Page::Films);
  // The default code is not a code any more.
  type("0592");
  EXPECT_FALSE(t.app->live.channel_lists.restricted_enabled);
  // The configuration outlives this test, so the default is put back for the tests that follow.
  base::set_config_for_tests(base::Config{});
}

// Leaving live TV stops the playback and drops what belonged to the channel, but keeps its name.
// Entering again looks that name up in the list and opens the row it finds.
TEST(SetScreen, LeavingLiveTvRemembersTheChannelAndComingBackReopensIt) {
  ScreensApp t;
  t.app->playback.main_player = apoio::fake_player();
  // Row 7 is "Canal 8", the name expected to be remembered below.
  t.app->live.live_playback = LivePlayback{{}, 7};
  t.app->live.second_screen = SecondScreen{};
  t.app->live.best_source_wait = BestSourceWait{7, "Canal 8"};
  // A pending resolution has to be dropped too, or a late answer would still match this key after
  // the page has changed.
  t.app->playback.pending_resolution_key = "x";
  t.app->ui.library_search_text = "abc";
  t.app->ui.grid_mode = true;
  t.app->pages.focused_hero = HeroTitle{"Filme", false};
  set_screen(*t.app, Page::Home);
  EXPECT_EQ(t.app->ui.current_page, Page::Home);
  EXPECT_FALSE(t.app->live.live_playback);
  EXPECT_FALSE(t.app->live.second_screen);
  EXPECT_FALSE(t.app->live.best_source_wait)
      << "a best-source answer for the channel left is not waited for";
  EXPECT_FALSE(t.app->playback.pending_resolution_key);
  EXPECT_EQ(t.app->live.remembered_channel_name, "Canal 8");
  EXPECT_TRUE(traced(t.sv->calls, "play_stop"));
  EXPECT_TRUE(traced(t.trace, "playback.run_command stop"));
  EXPECT_TRUE(t.app->ui.library_search_text.empty());
  EXPECT_FALSE(t.app->ui.grid_mode);
  EXPECT_FALSE(t.app->pages.focused_hero) << "the hero shows the page entered";
  // The recorder said that the load began and no result is delivered here, so the flag stays set.
  EXPECT_TRUE(t.app->library.loading_flags.highlights_loading);

  // The list moved meanwhile: the channel is found by name.
  apoio::edit_channels(t.app->live.channel_lists.channels, [](auto& l) { std::swap(l[7], l[2]); });
  set_screen(*t.app, Page::Live);
  // After the swap "Canal 8" stands in row 2. Going by the old row 7 would have opened "Canal 3".
  EXPECT_TRUE(traced(t.trace, "playback.open_live_channel 2 0 probe"));
  EXPECT_EQ(t.app->live.channel_lists.selected_row, 2u);
  // The name is used once: a successful return clears it.
  EXPECT_FALSE(t.app->live.remembered_channel_name);
}

TEST(SetScreen, EndsATitleWithoutRememberingAndNothingPlayingSendsNoStop) {
  {
    ScreensApp t;
    t.app->playback.main_player = apoio::fake_player();
    // A title plays and no channel does, so the stop is sent but there is no channel name to keep.
    t.app->playback.current_vod = CurrentVod{"Filme"};
    set_screen(*t.app, Page::Films);
    EXPECT_FALSE(t.app->playback.current_vod);
    EXPECT_FALSE(t.app->live.remembered_channel_name);
    EXPECT_TRUE(traced(t.sv->calls, "play_stop"));
    EXPECT_TRUE(traced(t.trace, "playback.run_command stop"));
  }
  {
    ScreensApp t;
    // A player alone isn't enough for a stop: no channel and no title is playing.
    t.app->playback.main_player = apoio::fake_player();
    set_screen(*t.app, Page::Settings);
    EXPECT_FALSE(traced(t.sv->calls, "play_stop"));
    EXPECT_FALSE(traced(t.trace, "playback.run_command stop"));
  }
  {
    // Entering live TV while something plays forgets the remembered channel.
    ScreensApp t;
    // The page must differ from the one entered, because set_screen does nothing for the page
    // already shown.
    t.app->ui.current_page = Page::Home;
    t.app->live.remembered_channel_name = "Canal 3";
    // Something already plays, so entering live TV must not replace it with the remembered
    // channel.
    t.app->live.live_playback = LivePlayback{{}, 0};
    set_screen(*t.app, Page::Live);
    EXPECT_FALSE(t.app->live.remembered_channel_name);
    EXPECT_EQ(count_prefix(t.trace, "playback.open_live_channel"), 0u);
  }
}

// Section pages borrow the series list. The first one entered sets the real list aside, and going
// back to the series page restores it.
TEST(SetScreen, PageLoadsAndTheSectionPagesSeriesList) {
  ScreensApp t;
  t.app->ui.current_page = Page::Films;
  set_screen(*t.app, Page::Films);
  EXPECT_TRUE(t.sv->calls.empty()) << "the page already shown changes nothing";

  t.app->library.series_list = {SeriesEntry{"Série A"}};
  set_screen(*t.app, Page::Animes);
  EXPECT_TRUE(t.app->library.series_list.empty());
  ASSERT_TRUE(t.app->library.saved_series_list);
  EXPECT_TRUE(traced(t.sv->calls, "section 4"));
  EXPECT_TRUE(t.app->library.loading_flags.vod_list_loading);
  // Moving between section pages must leave the saved copy alone: saving again would replace it
  // with the section's list, which is empty here.
  set_screen(*t.app, Page::Doramas);
  ASSERT_TRUE(t.app->library.saved_series_list) << "animes to doramas saves nothing again";
  EXPECT_EQ(t.app->library.saved_series_list->size(), 1u);
  set_screen(*t.app, Page::Series);
  ASSERT_EQ(t.app->library.series_list.size(), 1u);
  EXPECT_EQ(t.app->library.series_list[0].name, "Série A");

  // The first load never finishes in this test, so on the second visit its loading flag is still
  // set and no other load is asked for.
  set_screen(*t.app, Page::Radios);
  set_screen(*t.app, Page::Events);
  set_screen(*t.app, Page::Radios);
  EXPECT_EQ(std::count(t.sv->calls.begin(), t.sv->calls.end(), "radios"), 1)
      << "no second fetch while one runs";
  // Pretends that the events were loaded just now; entering their page has to forget that time.
  t.app->sports.last_load = plataforma::monotonic_now();
  set_screen(*t.app, Page::Events);
  EXPECT_FALSE(t.app->sports.last_load);
}

// The title player's way back: an episode to its series page, the series reopened when
// the list has it by the exact name; a film to the films page. The title ends either way.
TEST(SetScreen, LeavingTheTitlePlayer) {
  const reproducao::EpisodeContext context{"Ted Lasso", "dub", {}, 1, 2};
  struct Case {
    const char* name;
    bool episode;
    std::vector<SeriesEntry> list;
    Page page;
    std::optional<uint64_t> reopened;  // the file number of the series reopened
  };
  const Case cases[] = {
      {"listed episode", true, {{"Outra", "", 1, 1}, {"Ted Lasso", "x", 2, 10}}, Page::Series, 2},
      {"names match byte for byte", true, {{"ted lasso", "", 1, 1}}, Page::Series, std::nullopt},
      {"film", false, {{"Ted Lasso", "x", 2, 10}}, Page::Films, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreensApp t;
    t.app->playback.main_player = apoio::fake_player();
    // The key carries the season and episode, so it equals no series name in the lists. The series
    // is found by the name in the episode context.
    t.app->playback.current_vod = CurrentVod{"Ted Lasso · T1 E2"};
    // The context is all that tells an episode from a film. The film case has the same key and a
    // list that contains "Ted Lasso", yet it must not reopen a series.
    if (c.episode) t.app->playback.current_vod->episode = context;
    t.app->library.series_list = c.list;
    t.app->ui.selected_index = 3;
    leave_title_player(*t.app);
    EXPECT_EQ(t.app->ui.current_page, c.page);
    EXPECT_FALSE(t.app->playback.current_vod);
    EXPECT_TRUE(traced(t.trace, "playback.run_command stop"));
    // Asserted, because the next check reads the key's entry and would otherwise dereference an
    // empty optional.
    ASSERT_EQ(t.app->library.open_series_key.has_value(), c.reopened.has_value());
    if (c.reopened) {
      EXPECT_EQ(t.app->library.open_series_key->entry.file_number, *c.reopened);
    }
  }
}

// Going compact hides the channel list and closes the second screen. Going back restores the
// window's layer, frame and size, but the channel list stays hidden.
TEST(WindowModes, CompactTwiceReturnsToTheNormalWindowAndFullScreenFlips) {
  ScreensApp t;
  t.app->live.second_screen = SecondScreen{};
  toggle_compact_window(*t.app);
  EXPECT_TRUE(t.app->ui.compact_window);
  EXPECT_FALSE(t.app->ui.channel_list_shown);
  EXPECT_FALSE(t.app->live.second_screen);
  toggle_compact_window(*t.app);
  EXPECT_FALSE(t.app->ui.compact_window);
  EXPECT_FALSE(t.app->ui.channel_list_shown);
  // The order is part of the check: layer, frame, then size, the same in both directions. Both
  // sizes are 16:9.
  const std::vector<std::string> want{"top",    "borderless", "400x225",
                                      "normal", "decorated",  "1280x720"};
  EXPECT_EQ(t.sv->calls, want);
  EXPECT_TRUE(traced(t.trace, "gui.set_zoom"));

  t.sv->calls.clear();
  toggle_fullscreen(*t.app);  // the window doesn't say: counts as windowed
  // The recorder doesn't follow its own calls, so the test itself says that the window is now full
  // screen.
  t.sv->fullscreen = true;
  toggle_fullscreen(*t.app);
  EXPECT_EQ(t.sv->calls, (std::vector<std::string>{"fullscreen", "windowed"}));
}

// The catalogue's order: favourites first, then the catalogue's own order.
class FavouritesFirst : public CataloguePort {
 public:
  explicit FavouritesFirst(std::unique_ptr<CataloguePort> rest) : rest_(std::move(rest)) {}
  std::vector<ChannelEntry> load_catalogue_file(const std::string& n) override {
    return rest_->load_catalogue_file(n);
  }
  void start_catalogue_refresh(WorkerSender s, const catalogo::CatalogueFileRow& r) override {
    rest_->start_catalogue_refresh(std::move(s), r);
  }
  void apply_channel_list(App& a, std::vector<ChannelEntry> c, bool r) override {
    rest_->apply_channel_list(a, std::move(c), r);
  }
  bool apply_extra_channels(App& a, ExtraChannelsLoaded m) override {
    return rest_->apply_extra_channels(a, std::move(m));
  }
  void start_custom_m3u(WorkerSender s) override { rest_->start_custom_m3u(std::move(s)); }
  std::vector<RadioEntry> collect_radio_entries(std::string_view t) override {
    return rest_->collect_radio_entries(t);
  }
  // Starts from the catalogue and not from the list shown, so a channel that stops being a
  // favourite returns to its own place. The stable partition keeps the order within both groups:
  // with "Canal 10" a favourite, the list runs 10, 1, 2, 3 and so on.
  void rebuild_channel_list(App& app) override {
    auto list = app.live.channel_lists.catalogue;
    std::stable_partition(list.begin(), list.end(), [&](const ChannelEntry& c) {
      // Favourites are matched by name, because a row number changes with each sorting.
      return std::count(app.live.channel_lists.favourites.begin(),
                        app.live.channel_lists.favourites.end(), c.name()) > 0;
    });
    app.live.channel_lists.channels = std::move(list);
  }
  std::string channel_category_name(const ChannelEntry& c) override {
    return rest_->channel_category_name(c);
  }
  std::string strip_year_suffix(const std::string& n) override {
    return rest_->strip_year_suffix(n);
  }
  void start_image_loaders(App& a, WorkerSender s) override {
    rest_->start_image_loaders(a, std::move(s));
  }
  void flush_image_requests(App& a) override { rest_->flush_image_requests(a); }

 private:
  // Owned here: the wrapper takes over the port that the services held before.
  std::unique_ptr<CataloguePort> rest_;
};

// Rows are positions, so a re-sort would leave the main and second playback pointing at other
// channels. The toggle has to find each channel's new row.
TEST(Favourites, ToggleSavesAndThePlayingRowsFollowTheirChannels) {
  TestApp t(
      [](Services& s) { s.catalogue = std::make_unique<FavouritesFirst>(std::move(s.catalogue)); });
  t.app->live.channel_lists.catalogue = channels(20);
  // Shown list and catalogue begin equal, so row 9 is "Canal 10" and row 3 is "Canal 4".
  t.app->live.channel_lists.channels = t.app->live.channel_lists.catalogue;
  t.app->live.live_playback = LivePlayback{{}, 9};
  t.app->live.second_screen = SecondScreen{LivePlayback{{}, 3}, nullptr};
  toggle_favourite_channel(*t.app, "Canal 10");
  EXPECT_EQ(base::read_data_file("favoritos.txt"), std::vector<std::string>{"Canal 10"});
  EXPECT_EQ(t.app->live.channel_lists.channels[0].name(), "Canal 10") << "the list was re-sorted";
  EXPECT_EQ(t.app->live.live_playback->channel_row, 0u);
  // "Canal 4" moves from row 3 to row 4 when "Canal 10" goes to the front. Checking the name shows
  // that the row followed the channel.
  EXPECT_EQ(t.app->live.channel_lists.channels[t.app->live.second_screen->live->channel_row].name(),
            "Canal 4");
  // The second toggle removes the favourite: the saved file reads back empty and the playing row
  // returns to 9.
  toggle_favourite_channel(*t.app, "Canal 10");
  EXPECT_TRUE(base::read_data_file("favoritos.txt").empty());
  EXPECT_EQ(t.app->live.live_playback->channel_row, 9u);
}

// The seconds accept one leading plus and no minus. The image format comes from the extension of
// the last path part, whatever its case, so a dot in a folder name doesn't count.
TEST(Screenshot, SecondsAndFormats) {
  const std::pair<const char*, std::optional<uint64_t>> secs[] = {
      {"20", 20},         {"+20", 20},          {"-1", std::nullopt}, {"abc", std::nullopt},
      {"", std::nullopt}, {"++1", std::nullopt}};
  for (auto [t, want] : secs) EXPECT_EQ(parse_photo_seconds(t), want) << t;
  {
    // Text that isn't a number falls back to the default passed in, here 18.
    EnvScope e{{"QUORV_FOTO_ESPERA", "letras"}};
    EXPECT_EQ(photo_seconds(base::switches().photo_wait, 18), 18u);
  }
  const std::pair<const char*, std::optional<ImageFormat>> formats[] = {
      {"a.png", ImageFormat::Png},
      {"a.PNG", ImageFormat::Png},
      {"x/a.jpg", ImageFormat::Jpeg},
      {"a.JPEG", ImageFormat::Jpeg},
      {"a.webp", ImageFormat::Webp},
      {"a.Bmp", ImageFormat::Bmp},
      {"a.gif", std::nullopt},
      {"semextensao", std::nullopt},
      {"pasta.png/arquivo", std::nullopt}};
  for (auto [p, want] : formats) EXPECT_EQ(image_format_for(p), want) << p;
}

// Each file is read back by a separate decoder, so a file that merely exists doesn't pass.
TEST(Screenshot, EachFormatDecodesBackAndAWrongOneWritesNothing) {
  apoio::TempDir dir;
  CapturedImage img;
  img.width = 8;
  img.height = 4;
  // 8 x 4 = 32 pixels of four bytes each. Only red varies, in steps of 8 from 0 to 248, so a pixel
  // can be told by its red value.
  for (int i = 0; i < 32; ++i) img.rgba.insert(img.rgba.end(), {uint8_t(i * 8), 200, 40, 255});
  for (const char* name : {"a.png", "a.jpg", "a.bmp", "a.webp"}) {
    auto path = (dir.path() / name).string();
    ASSERT_TRUE(save_screenshot(path, img)) << name;
    auto bytes = apoio::read_all(path);
    int w = 0, h = 0, n = 0;
    if (std::string_view(name) == "a.webp") {
      uint8_t* px =
          WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &w, &h);
      ASSERT_TRUE(px);
      // The sixth pixel's red went in as 5 * 8 = 40. An exact match is asked only of WebP here;
      // the other formats are checked for size alone, since JPEG changes values.
      EXPECT_EQ(px[4 * 5], 40) << "lossless";
      WebPFree(px);
    } else {
      // The last argument asks for four channels whatever the file holds; the file's own count
      // goes to n.
      uint8_t* px = stbi_load_from_memory(reinterpret_cast<const uint8_t*>(bytes.data()),
                                          static_cast<int>(bytes.size()), &w, &h, &n, 4);
      ASSERT_TRUE(px) << name;
      stbi_image_free(px);
    }
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 4);
  }
  EXPECT_FALSE(save_screenshot((dir.path() / "a.gif").string(), img));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.gif"));
  // 20 bytes where 8 x 4 x 4 = 128 are needed. The size must be checked before the file is
  // created, since none may be left behind.
  img.rgba.resize(20);
  EXPECT_FALSE(save_screenshot((dir.path() / "curta.png").string(), img))
      << "short pixel data saves nothing";
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "curta.png"));
}

// A screenshot-mode run over the screens' App, counting its capture and close requests.
struct PhotoRun {
  ScreensApp t;
  PhotoMode mode;
  int captures = 0;
  int closes = 0;
  PhotoRun() {
    // Both callbacks hold this object's address, so a run has to stay where it was built and not
    // be copied or moved.
    mode.request_capture = [this] { ++captures; };
    mode.close_window = [this] { ++closes; };
  }
  void step() { screenshot_step(*t.app, mode, plataforma::monotonic_now()); }
  // The window's picture reaches the App in the frame after a capture was asked for.
  void deliver() {
    auto shot = std::make_shared<CapturedImage>();
    shot->width = 2;
    shot->height = 2;
    // 2 x 2 pixels of four bytes: 16 bytes, all 255, which is opaque white and the full size that
    // saving asks for.
    shot->rgba.assign(16, 255);
    t.app->input.screenshot = shot;
    step();
    // Cleared after the step, or the following step would find the same picture again and take it
    // for a new one.
    t.app->input.screenshot.reset();
  }
};

// Both waits count from the start of the run: staging comes after more than 1 s, and the capture
// after more than 2 s, not 2 s after the staging.
TEST(Screenshot, StagesThenCapturesThenSavesAndCloses) {
  ClockScope clock;
  apoio::TempDir dir;
  auto out = (dir.path() / "foto.PNG").string();
  // Declared before the run, so the variables are in place when it is built and stay so until it
  // is gone.
  EnvScope env{{"QUORV_FOTO", out},
               {"QUORV_FOTO_TELA", "guia"},
               {"QUORV_FOTO_ANTES", "1"},
               {"QUORV_FOTO_ESPERA", "+2"}};
  PhotoRun run;
  auto& t = run.t;
  run.step();
  clock.advance(1000ms);
  run.step();
  EXPECT_FALSE(t.app->ui.guide_open) << "staged only after more than the seconds before";
  clock.advance(1ms);
  run.step();
  EXPECT_TRUE(t.app->ui.guide_open);
  // Closed by hand, so that a second staging would show as the guide opening again.
  t.app->ui.guide_open = false;
  clock.advance(1000ms);
  run.step();
  EXPECT_FALSE(t.app->ui.guide_open) << "staged once";
  EXPECT_EQ(run.captures, 1);
  // The picture has not arrived yet. Without a note that one was already asked for, each frame
  // would ask for another.
  run.step();
  EXPECT_EQ(run.captures, 1);
  EXPECT_GT(t.app->ui.overlay_until, plataforma::monotonic_now());
  run.deliver();
  EXPECT_EQ(run.closes, 1);
  EXPECT_TRUE(std::filesystem::exists(out));
}

// One run takes several screens: each is staged, captured and saved under its own name, and the
// window closes only after the last.
TEST(Screenshot, AListIsStagedInTurnInOneRun) {
  const std::pair<const char*, std::vector<std::string>> lists[] = {
      {"guia", {"guia"}}, {"ficha,serie", {"ficha", "serie"}}, {"a,,b", {"a", "", "b"}}};
  for (const auto& [text, want] : lists) EXPECT_EQ(photo_screens(text), want) << text;
  // The flag says whether several screens are taken. Only then does the screen's name go in before
  // the extension, or at the end when there is none; the dot in the folder "x.d" isn't taken for
  // one.
  EXPECT_EQ(photo_file_for("x/foto.png", "guia", false), "x/foto.png");
  EXPECT_EQ(photo_file_for("x/foto.png", "guia", true), "x/foto-guia.png");
  EXPECT_EQ(photo_file_for("x.d/foto", "guia", true), "x.d/foto-guia");

  ClockScope clock;
  apoio::TempDir dir;
  EnvScope env{{"QUORV_FOTO", (dir.path() / "foto.png").string()},
               {"QUORV_FOTO_TELA", "guia,atalhos"},
               {"QUORV_FOTO_ANTES", "1"},
               {"QUORV_FOTO_ESPERA", "2"},
               {"QUORV_FOTO_PASSO", "3"}};
  PhotoRun run;
  auto& t = run.t;
  run.step();
  // Past both the 1 s before staging and the 2 s before the capture, so a single step does both.
  clock.advance(2001ms);
  run.step();
  EXPECT_TRUE(t.app->ui.guide_open);
  EXPECT_EQ(run.captures, 1);
  run.deliver();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "foto-guia.png"));
  EXPECT_EQ(run.closes, 0) << "the list goes on";
  // The second screen is staged on the step after the save, and its own 3 s begin here.
  run.step();
  EXPECT_TRUE(t.app->ui.shortcuts_open);
  EXPECT_FALSE(t.app->ui.guide_open) << "the screen before is closed";
  clock.advance(3000ms);
  run.step();
  EXPECT_EQ(run.captures, 1) << "taken only after the step's seconds";
  clock.advance(1ms);
  run.step();
  EXPECT_EQ(run.captures, 2);
  run.deliver();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "foto-atalhos.png"));
  // With a list the plain name is never written, only the names with a screen in them.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "foto.png"));
  EXPECT_EQ(run.closes, 1);
}

// Staging acts on the App directly and returns whether it knew the name.
TEST(Screenshot, ScreensItStages) {
  ScreensApp t;
  // The list is hidden first, so the next staging has something to change when it shows it again.
  EXPECT_TRUE(stage_photo_screen(*t.app, "aovivo-sem-lista"));
  EXPECT_FALSE(t.app->ui.channel_list_shown);
  EXPECT_TRUE(stage_photo_screen(*t.app, "aovivo"));
  EXPECT_TRUE(t.app->ui.channel_list_shown);
  EXPECT_TRUE(stage_photo_screen(*t.app, "atalhos"));
  EXPECT_TRUE(t.app->ui.shortcuts_open);
  {
    EnvScope e{{"QUORV_FOTO_BUSCA", ""}};
    EXPECT_TRUE(stage_photo_screen(*t.app, "buscar"));
    EXPECT_TRUE(traced(t.trace, "core.set_screen 11"));
    EXPECT_EQ(t.app->ui.library_search_text, "") << "a set variable wins, even empty";
  }
  EXPECT_TRUE(stage_photo_screen(*t.app, "explorar"));
  EXPECT_TRUE(t.app->ui.grid_mode);
  // An unknown name is reported as false, so the caller can tell it from a staged screen.
  EXPECT_FALSE(stage_photo_screen(*t.app, "nada"));
}
