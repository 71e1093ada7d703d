// The player's controls: their decision tables, and the bars, timeline and episodes panel
// in the headless harness on an App with placeholders and a player without libmpv.
#include "nucleo/app_apoio.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <limits>

#include "base/velocidade.h"
#include "tela/aovivo/telas.h"
#include "tela/base/ensaio.h"
#include "tela/player/modelo.h"
#include "tela/player/player.h"

using namespace nucleo;
using namespace tela::player;
using namespace std::chrono_literals;
using apoio::ClockScope;
using apoio::TestApp;

namespace {

// The volume table uses this to feed the conversion a value that compares false with both limits.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Entries share one address by default; a test that has to tell copies apart passes its own.
catalogo::EpisodeEntry entry(uint32_t season, uint32_t episode, std::string version,
                             std::string url = "https://x.invalid/a.m3u8") {
  return {season, episode, std::move(version), {std::move(url)}};
}

// By default episode 2 of 10 is playing, so there is an episode after it and the "Próximo" pill
// has a reason to show.
reproducao::EpisodeContext series_context(uint32_t episodes = 10, uint32_t playing = 2) {
  reproducao::EpisodeContext c{"Ted Lasso", "dub", {}, 1, playing};
  for (uint32_t e = 1; e <= episodes; ++e) c.season_entries.push_back(entry(1, e, "dub"));
  return c;
}

// What a player without libmpv answers, and the commands it was given.
std::map<std::string, std::string>& properties() {
  // The libmpv callbacks below capture nothing, so what they read and write has to live outside
  // any one test. It lasts for the whole process, and VodScreen therefore resets it for each
  // screen.
  static std::map<std::string, std::string> p;
  return p;
}
std::vector<std::string>& commands() {
  static std::vector<std::string> c;
  return c;
}
PlayerRef recording_player() {
  static const auto library = [] {
    auto l = apoio::quiet_mpv_library();
    l->get_property_string = [](mpv_handle*, const char* name) -> char* {
      auto it = properties().find(name);
      // libmpv hands over a string that the caller must free, so a fresh copy is returned and not
      // a pointer into the map. A null result is how libmpv reports that a property is not
      // available.
      return it == properties().end() ? nullptr : ::strdup(it->second.c_str());
    };
    l->command = [](mpv_handle*, const char** args) {
      std::string line;
      // The argument list ends with a null pointer, as libmpv requires. Joining it with spaces
      // lets a test compare a command as one string, such as "seek 25 absolute".
      for (; *args; ++args) line += (line.empty() ? "" : " ") + std::string(*args);
      commands().push_back(line);
      return 0;
    };
    return l;
  }();
  return apoio::player_over(library, 3000);
}
size_t count_starting(const std::vector<std::string>& v, std::string_view prefix) {
  // Searching backwards from position 0 can match only at the very start, so this is a prefix test
  // that does not scan the rest of the string.
  return std::count_if(v.begin(), v.end(),
                       [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
}

// The calls that start playback, without the season look-ups that drawing makes.
std::vector<std::string> playback_calls(std::vector<std::string> trace) {
  std::erase_if(trace, [](const std::string& c) { return c.rfind("playback.", 0) != 0; });
  return trace;
}

int open_popups() {
  return ImGui::GetCurrentContext()->OpenPopupStack.Size;
}

// The player screen over 1280 × 720 with a title playing and the overlay up.
struct VodScreen : TestApp {
  // The clock is held still while the screen exists, which lets a test compare a deadline exactly,
  // as now + 3s, however long the frames take.
  ClockScope clock;
  ScreenServices sv;
  tela::aovivo::LiveScreensState st;
  tela::Harness h;
  explicit VodScreen(std::optional<reproducao::EpisodeContext> ctx = series_context(),
                     double duration = 100) {
    // Both stores still carry what the previous screen left. The default duration of 100 makes a
    // share of the timeline equal to seconds: a quarter of the track is second 25.
    properties() = {{"time-pos", "0"}, {"duration", std::to_string(duration)}};
    commands().clear();
    app->playback.main_player = recording_player();
    reproducao::CurrentVod vod;
    vod.key = ctx ? "Ted Lasso · T1 E2" : "Um Filme (2001)";
    vod.sources = {"https://demo.invalid/video.m3u8"};
    vod.episode = std::move(ctx);
    vod.started = true;
    app->playback.current_vod = std::move(vod);
    // The controls hide when this deadline passes; an hour keeps them up through all the frames of
    // a test.
    app->ui.overlay_until = plataforma::monotonic_now() + 1h;
    // The callback holds a pointer to this object, so the screen must stay where it was built and
    // not be copied or moved.
    h.draw = [this] {
      tela::aovivo::draw_player_screen(*app, st, sv, {0, 0}, {1280, 720}, {0, 0}, {1280, 720});
    };
    // Buttons are found by where they were last drawn, so a frame has to run before the first
    // click. The calls made by drawing are then dropped, so a test starts with an empty trace.
    h.frame();
    take_trace();
  }
};

}  // namespace

// ---- tables ----

TEST(PlayerTables, SpeedLabelsAndSelection) {
  const struct {
    float speed;
    const char* label;
    // The pill stands out when the speed differs from normal, so 1× is the one case not selected.
    // The label drops trailing zeros, and 1.1 checks that a speed outside the menu still gets a
    // label.
    bool selected;
  } cases[] = {{0.5f, "0.5×", true},   {0.75f, "0.75×", true}, {1.0f, "1×", false},
               {1.25f, "1.25×", true}, {1.5f, "1.5×", true},   {2.0f, "2×", true},
               {1.1f, "1.1×", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(base::speed_label(c.speed), c.label);
    EXPECT_EQ(speed_pill_selected(c.speed), c.selected) << c.label;
  }
}

TEST(PlayerTables, VolumeFromSliderAndMuteLook) {
  // The value is cut down, not rounded: 65.9 gives 65. The limits are 0 and 130. Converting NaN or
  // an out-of-range float to an unsigned integer is undefined in C++, so both have to be dealt
  // with before the conversion.
  const struct {
    float value;
    uint32_t volume;
  } volumes[] = {{kNaN, 0}, {-3, 0}, {65.9f, 65}, {130.7f, 130}, {1e30f, 130}, {-1e30f, 0}};
  for (const auto& v : volumes) EXPECT_EQ(volume_from_slider(v.value), v.volume) << v.value;

  // Icon and highlight follow different rules. The mute icon shows when the sound is muted or the
  // volume is 0, but the button looks pressed only when muted, so a slider at 0 does not pass for
  // the mute switch.
  const struct {
    bool muted;
    uint32_t volume;
    tela::Icon icon;
    bool active;
  } looks[] = {{false, 0, tela::Icon::Mudo, false},
               {true, 80, tela::Icon::Mudo, true},
               {true, 0, tela::Icon::Mudo, true},
               {false, 80, tela::Icon::Som, false}};
  for (const auto& l : looks) {
    const MuteLook m = mute_look(l.muted, l.volume);
    EXPECT_EQ(m.icon, l.icon) << l.muted << " " << l.volume;
    EXPECT_EQ(m.active, l.active) << l.muted << " " << l.volume;
  }
}

TEST(PlayerTables, FormatDuration) {
  // Fractions are dropped and hours appear from 3600 on: 3661 is 1 hour, 1 minute and 1 second.
  // Negative values and NaN read as zero. 9223372036854775807.0 is stored as 2^63, one above the
  // greatest 64-bit integer, so it is capped like infinity; the greatest value gives
  // 2562047788015215 hours, 30 minutes and 7 seconds.
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0, "00:00"},
      {59.9, "00:59"},
      {3599, "59:59"},
      {3600, "1:00:00"},
      {3661, "1:01:01"},
      {425, "07:05"},
      {-1, "00:00"},
      {std::nan(""), "00:00"},
      {9223372036854775807.0, "2562047788015215:30:07"},
      {std::numeric_limits<double>::infinity(), "2562047788015215:30:07"},
      {1e30, "2562047788015215:30:07"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_duration(c.seconds), c.text) << c.seconds;
}

TEST(PlayerTables, PromptOffsetAndLines) {
  // Both flags have to be true to lift the prompt to 190; either one alone leaves it at 48.
  EXPECT_EQ(prompt_bottom_offset(true, true), 190);
  EXPECT_EQ(prompt_bottom_offset(true, false), 48);
  EXPECT_EQ(prompt_bottom_offset(false, true), 48);
  EXPECT_EQ(prompt_bottom_offset(false, false), 48);

  const catalogo::EpisodeInfo named{3, "Trent Crimm", "", std::nullopt, 30};
  const catalogo::EpisodeInfo unnamed{3, "", "", std::nullopt, std::nullopt};
  EXPECT_EQ(prompt_second_line(1, 3, &named), "T1 E3 · Trent Crimm");
  // An entry without a name is treated like a missing one: the long form replaces a line that
  // would otherwise end in a bare separator.
  EXPECT_EQ(prompt_second_line(1, 3, &unnamed), "Temporada 1 · Episódio 3");
  EXPECT_EQ(prompt_second_line(2, 10, nullptr), "Temporada 2 · Episódio 10");

  EXPECT_EQ(marker_label(0), "Pular abertura");
  EXPECT_EQ(marker_label(1), "Pular recapitulação");
  EXPECT_EQ(marker_label(2), "Pular créditos");
  EXPECT_EQ(marker_label(3), "Pular prévia");
}

TEST(PlayerTables, TitleBlock) {
  const auto ctx = reproducao::EpisodeContext{"Ted Lasso (2020)", "dub", {}, 1, 3};
  const std::vector<catalogo::EpisodeInfo> cached{
      {2, "Outro", "", {}, {}}, {3, "Trent Crimm", "", {}, {}}, {3, "Repetido", "", {}, {}}};
  // The text is split at the first " · ", so "A · B · C" keeps "B · C" together. The episode name
  // needs both a context and a description: the last case has descriptions but no context and
  // shows the subtitle as it came. Of the two descriptions for episode 3, the first wins.
  const struct {
    const char* text;
    const reproducao::EpisodeContext* ctx;
    const std::vector<catalogo::EpisodeInfo>* descriptions;
    const char* title;
    const char* line;
  } cases[] = {
      {"Um Filme (2001)", nullptr, nullptr, "Um Filme", ""},
      {"Ted Lasso (2020) · T1 E3", &ctx, nullptr, "Ted Lasso", "T1 E3"},
      {"Ted Lasso (2020) · T1 E3", &ctx, &cached, "Ted Lasso", "T1 E3 · Trent Crimm"},
      {"A · B · C", nullptr, &cached, "A", "B · C"},
  };
  for (const auto& c : cases) {
    const TitleParts parts = split_title(c.text);
    const TitleBlock b = title_block(parts.title, parts.subtitle, c.ctx, c.descriptions);
    EXPECT_EQ(b.title, c.title) << c.text;
    EXPECT_EQ(b.line, c.line) << c.text;
  }
}

TEST(PlayerTables, SeasonsCardsAndVersions) {
  // The list is out of order, has episode 2 in two versions and includes another season, so that
  // sorting, merging and filtering each have something to do.
  std::vector<catalogo::EpisodeEntry> entries{entry(1, 3, "dub"), entry(1, 1, "dub"),
                                              entry(1, 2, "dub", "first"),
                                              entry(1, 2, "leg", "second"), entry(2, 1, "dub")};
  const auto cards = season_cards(entries, 1);
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].episode, 1u);
  EXPECT_EQ(cards[1].urls, std::vector<std::string>{"first"}) << "the first entry of a number";
  EXPECT_EQ(cards[2].episode, 3u);
  EXPECT_EQ(distinct_seasons(entries), (std::vector<uint32_t>{1, 2}));

  // The arguments are the remembered season, the seasons that exist and the season playing. The
  // remembered one wins if it exists; otherwise the one playing is shown.
  EXPECT_EQ(shown_season(2, {1, 2}, 1), 2u);
  EXPECT_EQ(shown_season(2, {1}, 1), 1u) << "a series without the remembered season";
  EXPECT_EQ(shown_season(std::nullopt, {1, 2}, 2), 2u);

  // The card stands for the first entry, which is "dub", but the viewer is watching "leg". The
  // lookup goes back to the full list for the same season and episode in that version.
  reproducao::EpisodeContext ctx{"S", "leg", entries, 1, 1};
  EXPECT_EQ(version_to_play(ctx, cards[1]).urls, std::vector<std::string>{"second"})
      << "the version being watched";
  ctx.version = "ptbr";
  EXPECT_EQ(version_to_play(ctx, cards[1]).urls, std::vector<std::string>{"first"})
      << "no such version: the card itself";

  EXPECT_EQ(card_title(3, nullptr), "3. Episódio 3");
  const catalogo::EpisodeInfo unnamed{3, "", "", std::nullopt, std::nullopt};
  EXPECT_EQ(card_title(3, &unnamed), "3. Episódio 3");
  // This text is the key under which progress is stored, in the same form that the series page
  // takes apart again, so the two must change together.
  EXPECT_EQ(episode_progress_key("Série", 1, 3), "Série · T1 E3");
  // A duration of 0 gives an empty bar and avoids a division by zero, and a position past the end
  // stops at a full one.
  EXPECT_EQ(progress_fraction(30, 0), 0);
  EXPECT_EQ(progress_fraction(150, 100), 1);
}

// ---- harness ----

TEST(VodBar, SpeedMenuSetsTheSpeedClosesAndSelectsThePill) {
  VodScreen s;
  const ImVec2 pill = s.h.centre_of("1×");
  ASSERT_GT(pill.x, 0);
  // The rectangle is copied before the click, because the next frames draw the pill again and the
  // menu is compared with where the pill stood.
  const auto pill_rect = *tela::drawn_rect("1×");
  s.h.click(pill);
  // The click opens the menu; a further frame lets it settle to its size and place before they are
  // measured.
  s.h.frame();
  ASSERT_EQ(open_popups(), 1);
  ImGuiWindow* menu = ImGui::GetCurrentContext()->OpenPopupStack[0].Window;
  EXPECT_EQ(menu->Pos.x, pill_rect.first.x) << "left edges aligned";
  EXPECT_LE(menu->Pos.y + menu->Size.y, pill_rect.first.y) << "above the pill";
  EXPECT_GE(menu->Size.x, 110);
  // Six entries over the content height; the fifth is 1.5×.
  const float pitch = (menu->Size.y - 24 + ImGui::GetStyle().ItemSpacing.y) / 6;
  // Six entries have five gaps, so one spacing is added to the height, less 12 of padding at each
  // end, before dividing by six. Four and a half pitches then fall in the middle of the fifth
  // entry.
  s.h.click({menu->Pos.x + 30, menu->Pos.y + 12 + pitch * 4.5f});
  EXPECT_EQ(s.app->playback.playback_speed, 1.5f);
  EXPECT_EQ(open_popups(), 0);
  s.h.frame();
  EXPECT_TRUE(s.h.drew("1.5×")) << "the pill reads the new speed";
  EXPECT_FALSE(s.h.drew("1×"));

  // The pill now carries another label, which can change its width, so its centre is looked up
  // again.
  const ImVec2 again = s.h.centre_of("1.5×");
  s.h.click(again);
  s.h.frame();
  ASSERT_EQ(open_popups(), 1);
  // ImGui closes a popup by itself on a click outside it. A pill that simply opened its menu would
  // then bring it straight back, so the count is taken after one more frame.
  s.h.click(again);
  s.h.frame();
  EXPECT_EQ(open_popups(), 0) << "a second pill click closes the menu";
  EXPECT_EQ(s.app->playback.playback_speed, 1.5f);
}

TEST(VodBar, NextAndEpisodesPillsFollowTheTitle) {
  {
    VodScreen s;
    EXPECT_TRUE(s.h.drew("Próximo"));
    EXPECT_TRUE(s.h.drew("Episódios"));
  }
  {
    // The playing episode is the tenth of ten. The episodes pill stays, since the season can still
    // be browsed, while a film has no context and gets neither pill.
    VodScreen last(series_context(10, 10));
    EXPECT_FALSE(last.h.drew("Próximo")) << "no episode after the last";
    EXPECT_TRUE(last.h.drew("Episódios"));
  }
  {
    VodScreen film(std::nullopt);
    EXPECT_FALSE(film.h.drew("Próximo"));
    EXPECT_FALSE(film.h.drew("Episódios"));
    EXPECT_TRUE(film.h.drew("Voltar"));
  }
}

TEST(BottomBar, NoSliderAt230FreeAndTheWindowButtonsEndAtTheRight) {
  TestApp t;
  tela::Harness h;
  // The slider needs more than 230. A bar of 330 leaves exactly 230 and hides it, 331 leaves 231
  // and shows it, and 800 is the ordinary case.
  for (float width : {330.0f, 331.0f, 800.0f}) {
    h.draw = [&] {
      tela::begin_area("barra", {0, 0}, {1280, 100}, tela::Layer::Panel);
      tela::begin_layout({0, 0}, {width, 46}, {tela::Flow::Right, 8, true});
      draw_player_bottom_bar(*t.app);
      tela::end_layout();
      tela::end_area();
    };
    h.frame();
    // Two buttons and a gap leave width − 100 for the slider.
    EXPECT_EQ(h.drew("volume"), width > 330) << width;
    auto full = tela::drawn_rect("TelaCheia");
    ASSERT_TRUE(full);
    // This holds at all three widths, so the buttons keep to the right edge even when there is no
    // slider to fill the space before them.
    EXPECT_FLOAT_EQ(full->second.x, width) << "full screen is rightmost";
    EXPECT_LT(tela::drawn_rect("Teclado")->second.x, tela::drawn_rect("Janela")->first.x);
  }
}

TEST(LiveBar, FifthButtonFollowsTwoScreenMode) {
  ClockScope clock;
  TestApp t;
  t.app->playback.main_player = apoio::fake_player();
  t.app->live.channel_lists.channels = {apoio::channel("Um"), apoio::channel("Dois")};
  t.app->live.live_playback = LivePlayback{{}, 0};
  t.app->ui.overlay_until = plataforma::monotonic_now() + 1h;
  ScreenServices sv;
  tela::aovivo::LiveScreensState st;
  tela::Harness h;
  h.draw = [&] {
    tela::aovivo::draw_player_screen(*t.app, st, sv, {0, 0}, {1280, 720}, {0, 0}, {1280, 720});
  };
  h.frame();
  ASSERT_TRUE(h.drew("MultiTela"));
  EXPECT_FALSE(h.drew("Fechar segunda tela"));
  // One button serves both ways, so the test presses it twice and looks at the second screen after
  // each press, not at a label.
  h.click(h.centre_of("MultiTela"));
  ASSERT_TRUE(t.app->live.second_screen) << "off: opens the second screen";

  // On, with a channel on the main screen again: the button closes the second screen, and
  // the separate close button shows as well.
  // The main screen on the left: the other half's click area lies under the bar otherwise.
  t.app->live.live_playback = LivePlayback{{}, 1};
  t.app->live.audio_focus = 0;
  t.app->ui.overlay_until = plataforma::monotonic_now() + 1h;
  h.frame();
  EXPECT_TRUE(h.drew("Fechar segunda tela"));
  ASSERT_TRUE(h.drew("MultiTela"));
  h.click(h.centre_of("MultiTela"));
  EXPECT_FALSE(t.app->live.second_screen) << "on: closes it";
}

TEST(Timeline, OneSeekPerReleaseAndARenewedDeadline) {
  {
    VodScreen s;
    const Instant now = plataforma::monotonic_now();
    // The deadline is set to one second, nearer than the three that a seek grants, so a renewal
    // can be told from a deadline that was left alone.
    s.app->ui.overlay_until = now + 1s;
    // Track from 120 to 1160 at y 618; the knob starts at 0.
    s.h.drag({120, 618}, {120 + 1040 * 0.25f, 618});
    // The track is 1040 wide, so the release at 380 is a quarter of it, second 25 of 100. The drag
    // moves the knob on the way, but one command is sent, on release; seeking on every movement
    // would flood the player.
    EXPECT_EQ(commands(), std::vector<std::string>{"seek 25 absolute"});
    EXPECT_EQ(s.app->ui.overlay_until, now + 3s);

    commands().clear();
    s.app->ui.overlay_until = now + 1s;
    // A plain click counts as a press and a release: (640 − 120) / 1040 is one half, so it seeks
    // to second 50 and renews the deadline as a drag does.
    s.h.click({640, 618});
    EXPECT_EQ(commands(), std::vector<std::string>{"seek 50 absolute"});
    EXPECT_EQ(s.app->ui.overlay_until, now + 3s);
  }
  {
    // With a duration of 0 a place on the track has no time to stand for, so neither the click nor
    // the drag may reach the player.
    VodScreen empty(series_context(), 0);
    empty.h.click({640, 618});
    empty.h.drag({120, 618}, {400, 618});
    EXPECT_EQ(count_starting(commands(), "seek"), 0u) << "no duration, no seek";
  }
}

TEST(EpisodesPanel, PlayingCardReportsNothingAnotherReportsItsCopy) {
  TestApp t;
  tela::Harness h;
  auto ctx = series_context(10, 2);
  // Episode 3 gets an address of its own, so comparing the whole entry proves that this one was
  // reported and not a neighbour.
  ctx.season_entries[2].urls = {"https://x.invalid/e3.m3u8"};
  const auto cards = season_cards(ctx.season_entries, 1);
  EpisodesPanelReport report;
  h.draw = [&] {
    tela::begin_area("painel", {0, 0}, {1280, 720}, tela::Layer::Panel);
    scroll_player_episodes(*t.app, cards, ctx, 1, {}, {0, 400}, {1280, 704}, report);
    tela::end_area();
  };
  h.frame();
  // Cards of 272 every 282 after 34 of space: card 2 is centred on 452, card 3 on 734.
  h.click({452, 500});
  EXPECT_FALSE(report.chosen) << "the episode playing";
  h.click({734, 500});
  ASSERT_TRUE(report.chosen);
  EXPECT_EQ(*report.chosen, ctx.season_entries[2]);
}

TEST(EpisodesPanel, HostRemembersTheSeasonAndPlaysTheClickedEpisode) {
  VodScreen s;
  // The second season has to be in the list of the title playing, since the season buttons are
  // made from its entries.
  s.app->playback.current_vod->episode->season_entries.push_back(entry(2, 1, "dub"));
  s.app->ui.episodes_panel_open = true;
  s.h.frame();
  EXPECT_TRUE(s.h.drew("Temporada 1"));
  ASSERT_TRUE(s.h.drew("Temporada 2"));
  s.h.click(s.h.centre_of("Temporada 2"));
  s.h.frame();
  EXPECT_TRUE(s.h.drew("episodios-temporada-2"));
  s.h.click(s.h.centre_of("Fechar"));
  EXPECT_FALSE(s.app->ui.episodes_panel_open);
  s.app->ui.episodes_panel_open = true;
  s.h.frame();
  // Closing the panel does not reset the season: the choice is kept by the screen around it, not
  // by the panel, and wins over season 1, which is playing.
  EXPECT_TRUE(s.h.drew("episodios-temporada-2")) << "remembered for the run";
  s.take_trace();
  // Panel top at 720 − 400; cards from 438: the only card of season 2.
  s.h.click({170, 546});
  EXPECT_EQ(playback_calls(s.take_trace()),
            std::vector<std::string>{"playback.play_episode_with_preferred_source Ted Lasso"});
}

TEST(PlayerButtons, EveryButtonReachesItsOperation) {
  {
    VodScreen s;
    s.h.click(s.h.centre_of("Voltar10"));
    s.h.click(s.h.centre_of("Avancar10"));
    // From 0: back stops at the start.
    EXPECT_EQ(commands(), (std::vector<std::string>{"seek 0 absolute", "seek 10 absolute"}));
    s.h.click(s.h.centre_of("Próximo"));
    EXPECT_EQ(playback_calls(s.take_trace()),
              std::vector<std::string>{"playback.play_next_episode"});
    s.h.click(s.h.centre_of("Episódios"));
    EXPECT_TRUE(s.app->ui.episodes_panel_open);
    // The panel is shut and a frame drawn before the next lookup, so the buttons are found as the
    // bar shows them without it.
    s.app->ui.episodes_panel_open = false;
    s.h.frame();
    s.h.click(s.h.centre_of("Preencher"));
    EXPECT_TRUE(s.app->playback.fill_screen);
    s.h.click(s.h.centre_of("Som"));
    EXPECT_TRUE(s.app->playback.muted);
    s.h.click(s.h.centre_of("Janela"));
    EXPECT_TRUE(s.app->ui.compact_window);
    s.app->ui.compact_window = false;
    s.h.frame();
    s.h.click(s.h.centre_of("Teclado"));
    EXPECT_TRUE(s.app->ui.shortcuts_open);
    s.h.click(s.h.centre_of("Voltar"));
    // Where "Voltar" leads depends on the title: one with an episode context returns to the
    // series, and a film, in the next block, to the films.
    EXPECT_EQ(s.app->ui.current_page, Page::Series);
  }
  {
    VodScreen film(std::nullopt);
    film.h.click(film.h.centre_of("Voltar"));
    EXPECT_EQ(film.app->ui.current_page, Page::Films);
  }
  {
    // A marker under the playhead, then (without it) the running countdown.
    VodScreen s;
    auto& vod = *s.app->playback.current_vod;
    // The marker runs from 0 to 40 and the position is 5, inside it, so the skip button shows;
    // pressing it seeks to the marker's end, 40.
    vod.intro_markers = {{catalogo::MarkerKind::Intro, 0, 40.0}};
    vod.position = 5;
    vod.duration = 100;
    s.h.frame();
    s.h.click(s.h.centre_of("Pular abertura · Enter"));
    EXPECT_EQ(commands().back(), "seek 40 absolute");
    vod.intro_markers.clear();
    // The countdown starts at the present moment and the clock is held, so it cannot run out and
    // start the next episode between the clicks.
    vod.countdown_started_at = plataforma::monotonic_now();
    s.h.frame();
    ASSERT_TRUE(s.h.drew("Assistir agora · Enter"));
    s.take_trace();
    s.h.click(s.h.centre_of("Assistir agora · Enter"));
    EXPECT_EQ(playback_calls(s.take_trace()),
              std::vector<std::string>{"playback.play_next_episode"});
    s.h.click(s.h.centre_of("Continuar vendo · Esc"));
    EXPECT_TRUE(s.app->playback.current_vod->next_prompt_dismissed);
    s.h.frame();
    // The countdown's start is still set here; the dismissed flag alone has to keep the prompt
    // away.
    EXPECT_FALSE(s.h.drew("Assistir agora · Enter"));
  }
  {
    // Nothing plays: the empty screen's buttons.
    TestApp t;
    t.app->playback.main_player = apoio::fake_player();
    ScreenServices sv;
    tela::aovivo::LiveScreensState st;
    tela::Harness h;
    h.draw = [&] {
      tela::aovivo::draw_player_screen(*t.app, st, sv, {0, 0}, {1280, 720}, {0, 0}, {1280, 720});
    };
    h.frame();
    h.click(h.centre_of("Canais"));
    EXPECT_TRUE(t.app->ui.channel_list_shown);
    h.click(h.centre_of("Guia"));
    EXPECT_TRUE(t.app->ui.guide_open);
    h.click(h.centre_of("On Demand"));
    EXPECT_EQ(t.app->ui.current_page, Page::OnDemand);

    // A radio plays.
    t.app->ui.current_page = Page::Live;
    t.app->live.current_radio = reproducao::RadioPlayback{"Rádio Teste", "http://r.invalid"};
    h.frame();
    h.click(h.centre_of("Outras rádios"));
    EXPECT_EQ(t.app->ui.current_page, Page::Radios);
    // The previous button left this page, so the live page is restored and drawn again before the
    // radio's stop button is looked up.
    t.app->ui.current_page = Page::Live;
    h.frame();
    h.click(h.centre_of("Parar"));
    EXPECT_FALSE(t.app->live.current_radio);
  }
}

TEST(EpisodesPanel, ALongSeasonAsksStillsOnlyForTheCardsOnScreen) {
  TestApp t;
  tela::Harness h;
  // A thousand episodes make the cost visible: asking for the stills of cards out of view would
  // queue a thousand pictures as soon as the panel opened.
  const auto ctx = series_context(1000, 2);
  std::vector<catalogo::EpisodeInfo> descriptions;
  for (uint32_t e = 1; e <= 1000; ++e)
    descriptions.push_back({e, "Nome " + std::to_string(e), "",
                            "https://img.invalid/" + std::to_string(e) + ".jpg", 30});
  EpisodesPanelReport report;
  h.draw = [&] {
    tela::begin_area("painel", {0, 0}, {1280, 720}, tela::Layer::Panel);
    scroll_player_episodes(*t.app, ctx.season_entries, ctx, 1, descriptions, {0, 400}, {1280, 704},
                           report);
    tela::end_area();
  };
  h.frame();
  // 34 of margin and a card every 282 across 1280: cards 1 to 5.
  std::vector<std::string> asked;
  for (const auto& r : t.app->library.images.frame_requests) asked.push_back(r.url);
  // Card 5 starts at 34 + 4 × 282 = 1162, still inside the 1280 of width, and card 6 would start
  // at 1444, outside it. The first and last addresses confirm that these are the five on screen.
  EXPECT_EQ(asked.size(), 5u);
  EXPECT_EQ(asked.front(), "https://img.invalid/1.jpg");
  EXPECT_EQ(asked.back(), "https://img.invalid/5.jpg");
}
