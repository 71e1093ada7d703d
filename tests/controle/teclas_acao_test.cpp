// Each key's effect on the App, on placeholders and with no player behind the engine.
#include "controle/teclas_acao.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../nucleo/app_apoio.h"
#include "catalogo/lista_canais.h"
#include "nucleo/portas_telas.h"
#include "nucleo/troca_tela.h"

namespace {

using nucleo::App;
using nucleo::Key;
using nucleo::Page;

// A window that remembers whether it is full screen.
struct Window : nucleo::ScreenServices {
  // Holds a value from the start and set_window_fullscreen always stores one, so the handler never
  // sees an unknown state here. Comparing it with true or false in a check would fail on an empty
  // optional.
  std::optional<bool> full = false;
  std::optional<bool> window_fullscreen() override { return full; }
  void set_window_fullscreen(bool on) override { full = on; }
};

// A ready App on live TV with four channels and the list hidden. Member order matters: members are
// built top to bottom, so the clock scope exists before the App and outlives it, and t must exist
// before a is bound to its app.
struct Fixture {
  apoio::ClockScope clock;
  apoio::TestApp t;
  // Shared with the App, so a check can read the state the handler left in the same object.
  std::shared_ptr<Window> window = std::make_shared<Window>();
  App& a = *t.app;
  Fixture() {
    a.screen_services = window;
    // Sorted by name: Alfa 0, Bravo 1, Charlie 2, Delta 3.
    catalogo::apply_channel_list(
        a.live.channel_lists,
        {apoio::channel("Delta", "Filmes"), apoio::channel("Alfa", "Filmes"),
         apoio::channel("Charlie", "Filmes"), apoio::channel("Bravo", "Filmes")},
        false, {}, nullptr);
    // Many cases press a key straight from this state. Live TV with the list hidden is what lets a
    // later "list shown" be credited to the key.
    a.ui.current_page = Page::Live;
    a.ui.channel_list_shown = false;
    // Drops whatever the setup recorded, so a check for an empty trace speaks only of the key.
    t.take_trace();
  }
  // Goes through selected_row, which indexes the whole sorted list and not the rows a search
  // leaves: with "r" typed, row 3 is still Delta. The row must be below the channel count, as
  // there is no bounds check.
  std::string selected_name() const {
    return std::string(a.live.channels()[a.live.channel_lists.selected_row].name());
  }
};

// One row of the table: before adjusts a fresh Fixture, the key is pressed once, check looks at
// the result. The lambdas capture nothing, because the table outlives each Fixture; state travels
// only through the argument.
struct Case {
  const char* name;
  std::function<void(Fixture&)> before;
  Key key;
  // Zero means no modifier held; kModCtrl turns F into the channel search.
  uint8_t modifiers;
  std::function<void(Fixture&)> check;
};

// For cases that start from the Fixture as it is. A real function is needed, since calling an
// empty std::function throws.
void none(Fixture&) {}

// A film as far as the handler can tell: it has a key but no episode, which is what separates it
// from a series title for E and for where Escape goes back to.
nucleo::CurrentVod title() {
  nucleo::CurrentVod v;
  v.key = "filme:x";
  return v;
}

// Episode 1 of two, its next-episode countdown running.
nucleo::CurrentVod episode_counting_down() {
  nucleo::CurrentVod v;
  v.key = "S · T1 E1";
  // Both episodes of season 1 are listed with episode 1 current, so there is a following one for
  // Enter to play. The series is "S", which the Escape case matches against its series list.
  v.episode =
      reproducao::EpisodeContext{"S", "dub", {{1, 1, "dub", {"u1"}}, {1, 2, "dub", {"u2"}}}, 1, 1};
  // 20 seconds from the end. A case below also relies on 580 lying between 570 and 595.
  v.position = 580, v.duration = 600;
  v.countdown_started_at = plataforma::monotonic_now();
  return v;
}

// Compares whole entries, not parts of them. The cases that expect an absence depend on the exact
// text, so keep these strings in step with what the App records. The trace is left as it was.
bool traced(Fixture& f, const std::string& call) {
  return std::find(f.t.trace.begin(), f.t.trace.end(), call) != f.t.trace.end();
}

// Built on the first call and kept for the run. Row order has no effect on results, because the
// loop gives each row its own Fixture; the order only groups related rules.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // Tab cycle.
      {"tab live → events", none, Key::Tab, 0,
       [](Fixture& f) { EXPECT_EQ(f.a.ui.current_page, Page::Events); }},
      {"tab adult → search", [](Fixture& f) { f.a.ui.current_page = Page::Adult; }, Key::Tab, 0,
       [](Fixture& f) { EXPECT_EQ(f.a.ui.current_page, Page::Search); }},
      {"tab settings → search", [](Fixture& f) { f.a.ui.current_page = Page::Settings; }, Key::Tab,
       0, [](Fixture& f) { EXPECT_EQ(f.a.ui.current_page, Page::Search); }},
      {"tab series → favourites", [](Fixture& f) { f.a.ui.current_page = Page::Series; }, Key::Tab,
       0, [](Fixture& f) { EXPECT_EQ(f.a.ui.current_page, Page::Favourites); }},
      {"tab with a title on live → events", [](Fixture& f) { f.a.playback.current_vod = title(); },
       Key::Tab, 0, [](Fixture& f) { EXPECT_EQ(f.a.ui.current_page, Page::Events); }},

      // Volume and mute through the engine.
      {"plus raises the volume by 5", [](Fixture& f) { f.a.playback.volume_percent = 50; },
       Key::Plus, 0, [](Fixture& f) { EXPECT_EQ(f.a.playback.volume_percent, 55u); }},
      {"plus stops at 130", [](Fixture& f) { f.a.playback.volume_percent = 128; }, Key::Plus, 0,
       [](Fixture& f) { EXPECT_EQ(f.a.playback.volume_percent, 130u); }},
      {"minus lowers by 5, not below 0", [](Fixture& f) { f.a.playback.volume_percent = 3; },
       Key::Minus, 0, [](Fixture& f) { EXPECT_EQ(f.a.playback.volume_percent, 0u); }},
      {"M mutes", none, Key::M, 0, [](Fixture& f) { EXPECT_TRUE(f.a.playback.muted); }},
      {"M unmutes", [](Fixture& f) { f.a.playback.muted = true; }, Key::M, 0,
       [](Fixture& f) { EXPECT_FALSE(f.a.playback.muted); }},
      {"space never pauses live TV", [](Fixture& f) { f.a.playback.vod_paused = true; }, Key::Space,
       0, [](Fixture& f) { EXPECT_FALSE(f.a.playback.vod_paused); }},

      // Zapping moves the cursor even before a player exists (it opens nothing then).
      {"page down zaps to the next channel", none, Key::PageDown, 0,
       [](Fixture& f) { EXPECT_EQ(f.selected_name(), "Bravo"); }},
      {"page up wraps to the last channel", none, Key::PageUp, 0,
       [](Fixture& f) { EXPECT_EQ(f.selected_name(), "Delta"); }},

      // Window and panel toggles.
      {"L shows the channel list", none, Key::L, 0,
       [](Fixture& f) { EXPECT_TRUE(f.a.ui.channel_list_shown); }},
      {"H shows the shortcuts", none, Key::H, 0,
       [](Fixture& f) { EXPECT_TRUE(f.a.ui.shortcuts_open); }},
      {"F1 hides the shortcuts", [](Fixture& f) { f.a.ui.shortcuts_open = true; }, Key::F1, 0,
       [](Fixture& f) { EXPECT_FALSE(f.a.ui.shortcuts_open); }},
      {"G from another page opens the guide on live TV",
       [](Fixture& f) { f.a.ui.current_page = Page::Radios; }, Key::G, 0,
       [](Fixture& f) {
         // G has two effects here: opening the guide alone would leave the Radios page in front.
         EXPECT_TRUE(f.a.ui.guide_open);
         EXPECT_EQ(f.a.ui.current_page, Page::Live);
       }},
      {"G closes an open guide", [](Fixture& f) { f.a.ui.guide_open = true; }, Key::G, 0,
       [](Fixture& f) { EXPECT_FALSE(f.a.ui.guide_open); }},
      {"F enters full screen", none, Key::F, 0,
       [](Fixture& f) { EXPECT_EQ(f.window->full, true); }},
      {"F11 leaves full screen", [](Fixture& f) { f.window->full = true; }, Key::F11, 0,
       [](Fixture& f) { EXPECT_EQ(f.window->full, false); }},
      {"ctrl+F asks for the channel search, not full screen",
       [](Fixture& f) { f.a.ui.current_page = Page::Home; }, Key::F, nucleo::kModCtrl,
       [](Fixture& f) {
         // Starting from Home shows that the shortcut works away from live TV too, and that it
         // brings the list up along with the request for focus.
         EXPECT_TRUE(f.a.ui.focus_channel_search);
         EXPECT_TRUE(f.a.ui.channel_list_shown);
         // The window began at false, so a plain F toggle slipping through would leave true here.
         EXPECT_EQ(f.window->full, false);
       }},
      {"P makes the window compact", none, Key::P, 0,
       [](Fixture& f) { EXPECT_TRUE(f.a.ui.compact_window); }},
      {"E with an episode on live flips the episodes panel",
       [](Fixture& f) {
         f.a.playback.current_vod = title();
         // An empty context is enough: E asks whether the title has an episode, not what is in it.
         // The film case that follows differs only in lacking this line.
         f.a.playback.current_vod->episode = nucleo::EpisodeContext{};
       },
       Key::E, 0, [](Fixture& f) { EXPECT_TRUE(f.a.ui.episodes_panel_open); }},
      {"E with a film does nothing", [](Fixture& f) { f.a.playback.current_vod = title(); }, Key::E,
       0, [](Fixture& f) { EXPECT_FALSE(f.a.ui.episodes_panel_open); }},
      {"E off live TV does nothing",
       [](Fixture& f) {
         // The title and episode are those of the case where E works; only the page differs, so
         // the page is what stops the key.
         f.a.ui.current_page = Page::Home;
         f.a.playback.current_vod = title();
         f.a.playback.current_vod->episode = nucleo::EpisodeContext{};
       },
       Key::E, 0, [](Fixture& f) { EXPECT_FALSE(f.a.ui.episodes_panel_open); }},

      // Channel list navigation.
      {"down moves to the next row and shows the list",
       [](Fixture& f) { f.a.live.channel_lists.selected_row = 1; }, Key::ArrowDown, 0,
       [](Fixture& f) {
         // From row 1, Bravo, to row 2. The starting row is in the middle, so neither end can stop
         // the move.
         EXPECT_EQ(f.selected_name(), "Charlie");
         EXPECT_TRUE(f.a.ui.channel_list_shown);
       }},
      {"down stops at the last row", [](Fixture& f) { f.a.live.channel_lists.selected_row = 3; },
       Key::ArrowDown, 0, [](Fixture& f) { EXPECT_EQ(f.selected_name(), "Delta"); }},
      {"up stops at the first row", [](Fixture& f) { f.a.live.channel_lists.selected_row = 0; },
       Key::ArrowUp, 0, [](Fixture& f) { EXPECT_EQ(f.selected_name(), "Alfa"); }},
      {"down with the selection outside the search picks the second match",
       [](Fixture& f) {
         // The spaces and the capital are deliberate: taken literally, " R " is in no channel
         // name, so the match has to trim and ignore case. Row 3 is Delta, which has no r. A
         // selection outside the matches counts as being on the first, so down goes from match 0,
         // Bravo, to match 1, Charlie.
         f.a.live.channel_search_text = " R ";  // Bravo, Charlie
         f.a.live.channel_lists.selected_row = 3;
       },
       Key::ArrowDown, 0, [](Fixture& f) { EXPECT_EQ(f.selected_name(), "Charlie"); }},
      {"up with the selection outside the search picks the first match",
       [](Fixture& f) {
         // The same start as the case above, but up from match 0 has nowhere to go and lands on
         // match 0, Bravo.
         f.a.live.channel_search_text = "r";
         f.a.live.channel_lists.selected_row = 3;
       },
       Key::ArrowUp, 0, [](Fixture& f) { EXPECT_EQ(f.selected_name(), "Bravo"); }},
      {"arrows with no match change nothing",
       [](Fixture& f) {
         // No name contains this, so there is no match to step to. The row must stay and the list
         // must not appear either.
         f.a.live.channel_search_text = "zzz";
         f.a.live.channel_lists.selected_row = 2;
       },
       Key::ArrowDown, 0,
       [](Fixture& f) {
         EXPECT_EQ(f.a.live.channel_lists.selected_row, 2u);
         EXPECT_FALSE(f.a.ui.channel_list_shown);
       }},
      {"arrows off live TV leave the channel list alone",
       [](Fixture& f) {
         f.a.ui.current_page = Page::Radios;
         // Row 1 has a neighbour on both sides, so a move would show; at row 3 the stop at the end
         // would hide it.
         f.a.live.channel_lists.selected_row = 1;
       },
       Key::ArrowDown, 0, [](Fixture& f) { EXPECT_EQ(f.a.live.channel_lists.selected_row, 1u); }},
      {"S marks the selected channel as favourite",
       [](Fixture& f) { f.a.live.channel_lists.selected_row = 2; }, Key::S, 0,
       [](Fixture& f) {
         // Favourites are kept by name, not by row. Comparing the whole vector also rules out a
         // second entry.
         EXPECT_EQ(f.a.live.channel_lists.favourites, std::vector<std::string>{"Charlie"});
       }},
      {"S again removes the mark",
       [](Fixture& f) {
         f.a.live.channel_lists.selected_row = 2;
         // Sets the mark through the App's own toggle, so it is stored in the form S has to find.
         // Row 2 is Charlie, the same channel.
         nucleo::toggle_favourite_channel(f.a, "Charlie");
       },
       Key::S, 0, [](Fixture& f) { EXPECT_TRUE(f.a.live.channel_lists.favourites.empty()); }},

      // The Escape back chain.
      {"escape on live toggles the channel list", none, Key::Escape, 0,
       [](Fixture& f) { EXPECT_TRUE(f.a.ui.channel_list_shown); }},
      {"escape in full screen only leaves full screen", [](Fixture& f) { f.window->full = true; },
       Key::Escape, 0,
       [](Fixture& f) {
         // One press, one step: the window changes and the list toggle, which is Escape's last
         // resort on live TV, is not reached.
         EXPECT_EQ(f.window->full, false);
         EXPECT_FALSE(f.a.ui.channel_list_shown);
       }},
      {"escape closes the guide first",
       [](Fixture& f) {
         // Guide and full screen are both on, so the result tells their order: the guide goes and
         // full screen waits for another press.
         f.a.ui.guide_open = true;
         f.window->full = true;
       },
       Key::Escape, 0,
       [](Fixture& f) {
         EXPECT_FALSE(f.a.ui.guide_open);
         EXPECT_EQ(f.window->full, true);
       }},
      {"escape hides the shortcuts before anything on the page",
       [](Fixture& f) {
         // Two things are open at once to fix their order. Only the shortcuts may close; the panel
         // stays and the list stays hidden.
         f.a.ui.shortcuts_open = true;
         f.a.ui.episodes_panel_open = true;
       },
       Key::Escape, 0,
       [](Fixture& f) {
         EXPECT_FALSE(f.a.ui.shortcuts_open);
         EXPECT_TRUE(f.a.ui.episodes_panel_open);
         EXPECT_FALSE(f.a.ui.channel_list_shown);
       }},
      {"escape closes the person page and keeps the details card",
       [](Fixture& f) {
         // Three layers are open: the card, the person page over it and the shortcuts. The person
         // page comes before the shortcuts in the chain, so both of the others must survive this
         // press.
         f.a.library.details_key = std::pair<std::string, uint8_t>{"x", 0};
         f.a.library.person_id = std::pair<uint32_t, std::string>{7, "P"};
         // Two blank entries, there only so that the check can see the list being emptied with the
         // person.
         f.a.library.person_titles.resize(2);
         f.a.ui.shortcuts_open = true;
       },
       Key::Escape, 0,
       [](Fixture& f) {
         EXPECT_FALSE(f.a.library.person_id);
         EXPECT_TRUE(f.a.library.person_titles.empty());
         EXPECT_TRUE(f.a.library.details_key);
         EXPECT_TRUE(f.a.ui.shortcuts_open);
       }},
      {"escape closes the details card",
       [](Fixture& f) {
         // The page is still live TV, where Escape would otherwise toggle the list; the card has
         // to use up the press.
         f.a.library.details_key = std::pair<std::string, uint8_t>{"x", 0};
       },
       Key::Escape, 0,
       [](Fixture& f) {
         EXPECT_FALSE(f.a.library.details_key);
         EXPECT_FALSE(f.a.ui.channel_list_shown);
       }},
      {"escape closes a card opened from Buscar and gives the search field the keyboard",
       [](Fixture& f) {
         // Closing the card must not also leave the page, and the focus request lets the user go
         // on typing in the search.
         f.a.ui.current_page = Page::Search;
         f.a.ui.library_search_text = "duna";
         f.a.library.details_key = std::pair<std::string, uint8_t>{"Duna", 0};
       },
       Key::Escape, 0,
       [](Fixture& f) {
         EXPECT_FALSE(f.a.library.details_key);
         EXPECT_EQ(f.a.ui.current_page, Page::Search);
         EXPECT_TRUE(f.a.ui.focus_search);
       }},
      {"escape closes an open series",
       [](Fixture& f) {
         f.a.ui.current_page = Page::Series;
         // An open series is a step of its own: the page stays Series, and going on to the on
         // demand page takes another press.
         f.a.library.open_series_key = catalogo::SeriesPage{"s", 0};
       },
       Key::Escape, 0,
       [](Fixture& f) {
         EXPECT_FALSE(f.a.library.open_series_key);
         EXPECT_EQ(f.a.ui.current_page, Page::Series);
       }},
      {"escape leaves grid mode",
       [](Fixture& f) {
         f.a.ui.current_page = Page::Films;
         f.a.ui.grid_mode = true;
         // Any value but zero would do, so that the reset to 0 can be seen.
         f.a.ui.selected_index = 4;
       },
       Key::Escape, 0,
       [](Fixture& f) {
         EXPECT_FALSE(f.a.ui.grid_mode);
         EXPECT_EQ(f.a.ui.selected_index, 0u);
         EXPECT_EQ(f.a.ui.current_page, Page::Films);
       }},
      {"escape on a catalogue page goes to on demand",
       [](Fixture& f) { f.a.ui.current_page = Page::Animes; }, Key::Escape, 0,
       [](Fixture& f) { EXPECT_EQ(f.a.ui.current_page, Page::OnDemand); }},
      {"escape on another page goes to live TV",
       [](Fixture& f) { f.a.ui.current_page = Page::Radios; }, Key::Escape, 0,
       [](Fixture& f) { EXPECT_EQ(f.a.ui.current_page, Page::Live); }},
      {"escape in the settings' address editor cancels the edit and stays",
       [](Fixture& f) {
         // The open editor takes the press before the rule that sends other pages to live TV. The
         // typed text is dropped, and no status message appears for a cancelled edit.
         f.a.ui.current_page = Page::Settings;
         f.a.ui.m3u_editor_open = true;
         f.a.ui.m3u_editor_text = "http://digitado.example/l.m3u";
       },
       Key::Escape, 0,
       [](Fixture& f) {
         EXPECT_EQ(f.a.ui.current_page, Page::Settings);
         EXPECT_FALSE(f.a.ui.m3u_editor_open);
         EXPECT_EQ(f.a.ui.m3u_editor_text, "");
         EXPECT_FALSE(f.a.ui.status_line.has_value());
       }},
      // The live screen shows a playing radio with its own controls: nothing stops it.
      {"escape from the radios page keeps the radio on the air",
       [](Fixture& f) {
         f.a.ui.current_page = Page::Radios;
         // This case does need a player: a stop command must have somewhere to go, or its absence
         // from the trace would prove little.
         f.a.playback.main_player = apoio::fake_player();
         f.a.live.current_radio = reproducao::RadioPlayback{"R", "http://r"};
       },
       Key::Escape, 0,
       [](Fixture& f) {
         EXPECT_EQ(f.a.ui.current_page, Page::Live);
         EXPECT_TRUE(f.a.live.current_radio);
         EXPECT_FALSE(traced(f, "playback.run_command stop"));
       }},

      // Enter over an intro skips it (no player here to seek) instead of tuning the channel,
      // which would end the radio as its first step.
      {"enter over an intro does not tune the channel",
       [](Fixture& f) {
         f.a.playback.current_vod = title();
         f.a.playback.current_vod->intro_markers = {{catalogo::MarkerKind::Intro, 5.0, 40.0}};
         // 10 lies between 5 and 40, so the intro is on screen. The radio is the witness: if it is
         // still set, tuning never began.
         f.a.playback.current_vod->position = 10, f.a.playback.current_vod->duration = 600;
         f.a.live.current_radio = reproducao::RadioPlayback{"R", "http://r"};
       },
       Key::Enter, 0, [](Fixture& f) { EXPECT_TRUE(f.a.live.current_radio); }},
      // Past the intro the player has nothing for Enter: the hidden list tunes nothing.
      {"enter past the intro in the player does nothing",
       [](Fixture& f) {
         f.a.playback.current_vod = title();
         f.a.playback.current_vod->intro_markers = {{catalogo::MarkerKind::Intro, 5.0, 40.0}};
         // One second after the marker ends at 40, so the skip no longer applies. With a title in
         // the player, Enter must not fall through to the selected channel, hence the check that
         // nothing at all was recorded.
         f.a.playback.current_vod->position = 41, f.a.playback.current_vod->duration = 600;
       },
       Key::Enter, 0,
       [](Fixture& f) {
         EXPECT_TRUE(f.a.playback.current_vod);
         EXPECT_EQ(f.a.ui.current_page, Page::Live);
         EXPECT_TRUE(f.t.trace.empty());
       }},
      {"enter off the player tunes the selected channel, ending the radio",
       [](Fixture& f) {
         // The opposite of the intro case: with no title and no search, Enter reaches the tuning
         // step, and the radio ending is the visible sign of it.
         f.a.live.current_radio = reproducao::RadioPlayback{"R", "http://r"};
       },
       Key::Enter, 0, [](Fixture& f) { EXPECT_FALSE(f.a.live.current_radio); }},
      {"enter with the selection outside the search tunes nothing",
       [](Fixture& f) {
         f.a.live.channel_search_text = "r";
         // Delta is not among the matches for "r", so Enter would open a channel the filtered list
         // does not show. The surviving radio proves it did not.
         f.a.live.channel_lists.selected_row = 3;
         f.a.live.current_radio = reproducao::RadioPlayback{"R", "http://r"};
       },
       Key::Enter, 0, [](Fixture& f) { EXPECT_TRUE(f.a.live.current_radio); }},

      // The next-episode prompt.
      {"escape with the prompt up dismisses it and stays in the player",
       [](Fixture& f) { f.a.playback.current_vod = episode_counting_down(); }, Key::Escape, 0,
       [](Fixture& f) {
         // The title remains and only the prompt is marked, so a second press finds the flag set
         // and takes the way out tested next.
         EXPECT_TRUE(f.a.playback.current_vod->next_prompt_dismissed);
         EXPECT_FALSE(f.a.ui.channel_list_shown) << "the back chain did not run";
       }},
      {"escape after the prompt was dismissed leaves the player for the series page",
       [](Fixture& f) {
         f.a.playback.current_vod = episode_counting_down();
         f.a.playback.current_vod->next_prompt_dismissed = true;
         // The key has to equal the series name in the episode, "S", for the way back to find the
         // page to open.
         f.a.library.series_list = {{"S", "", 4, 2}};
       },
       Key::Escape, 0,
       [](Fixture& f) {
         EXPECT_EQ(f.a.ui.current_page, Page::Series);
         EXPECT_FALSE(f.a.playback.current_vod);
         // ASSERT and not EXPECT, because the next line dereferences it. It returns from this
         // lambda only; the loop goes on to the following case.
         ASSERT_TRUE(f.a.library.open_series_key);
         EXPECT_EQ(f.a.library.open_series_key->key, "S");
       }},
      {"enter with the prompt up plays the next episode",
       [](Fixture& f) { f.a.playback.current_vod = episode_counting_down(); }, Key::Enter, 0,
       [](Fixture& f) { EXPECT_TRUE(traced(f, "playback.play_next_episode")); }},
      {"enter over a marker skips it even with the prompt up",
       [](Fixture& f) {
         f.a.playback.current_vod = episode_counting_down();
         // 580 falls inside 570 to 595 while the countdown runs, so both Enter rules apply at once
         // and the marker must win.
         f.a.playback.current_vod->intro_markers = {{catalogo::MarkerKind::Intro, 570.0, 595.0}};
       },
       Key::Enter, 0, [](Fixture& f) { EXPECT_FALSE(traced(f, "playback.play_next_episode")); }},

      // Escape in the title player: what covers the picture, then full screen, then back.
      // The series page the episode was started from is hidden behind the player.
      {"escape with a film leaves the player for the films page",
       [](Fixture& f) {
         f.a.playback.current_vod = title();
         // An unrelated series left open behind the player. If the chain looked at it first, this
         // press would close it and the film would stay on.
         f.a.library.open_series_key = catalogo::SeriesPage{"outra", 0};
       },
       Key::Escape, 0,
       [](Fixture& f) {
         EXPECT_EQ(f.a.ui.current_page, Page::Films);
         EXPECT_FALSE(f.a.playback.current_vod);
         EXPECT_FALSE(f.a.ui.channel_list_shown);
       }},
      {"escape in the player hides the episodes panel first",
       [](Fixture& f) {
         // Panel, full screen and player are stacked here. One press removes the panel and leaves
         // the other two alone.
         f.a.playback.current_vod = title();
         f.a.ui.episodes_panel_open = true;
         f.window->full = true;
       },
       Key::Escape, 0,
       [](Fixture& f) {
         EXPECT_FALSE(f.a.ui.episodes_panel_open);
         EXPECT_EQ(f.window->full, true);
         EXPECT_TRUE(f.a.playback.current_vod);
       }},
      {"escape in the player in full screen only leaves full screen",
       [](Fixture& f) {
         // The next layer down: with no panel open, full screen goes first and the title keeps
         // playing on the same page.
         f.a.playback.current_vod = title();
         f.window->full = true;
       },
       Key::Escape, 0,
       [](Fixture& f) {
         EXPECT_EQ(f.window->full, false);
         EXPECT_TRUE(f.a.playback.current_vod);
         EXPECT_EQ(f.a.ui.current_page, Page::Live);
       }},

      // Keys that need something that isn't there.
      {"T without a second screen does nothing", none, Key::T, 0,
       [](Fixture& f) { EXPECT_FALSE(f.a.live.second_screen); }},
      {"D off live TV does nothing", [](Fixture& f) { f.a.ui.current_page = Page::Home; }, Key::D,
       0, [](Fixture& f) { EXPECT_FALSE(f.a.live.second_screen); }},
  };
  return all;
}

TEST(KeyAction, EachKeyChangesTheApp) {
  for (const Case& c : cases()) {
    // The cases share the same loop and lines, so the name is what tells which one failed.
    SCOPED_TRACE(c.name);
    // Built anew on each turn, so nothing a key changed can leak into the next case.
    Fixture f;
    c.before(f);
    controle::handle_key_action(f.a, c.key, c.modifiers);
    c.check(f);
  }
}

// Keys no rule names leave every field the tests look at as it was.
TEST(KeyAction, UnnamedKeysDoNothing) {
  for (Key k : {Key::Backspace, Key::Insert, Key::Home, Key::Num5, Key::Z, Key::F5, Key::Comma}) {
    SCOPED_TRACE(std::string(nucleo::key_name(k)));
    Fixture f;
    // Away from both ends, so that a step up or down would be noticed.
    f.a.live.channel_lists.selected_row = 1;
    controle::handle_key_action(f.a, k, 0);
    EXPECT_EQ(f.a.ui.current_page, Page::Live);
    EXPECT_EQ(f.a.live.channel_lists.selected_row, 1u);
    // Four flags in one expectation: a failure says that some panel or mode was switched on, not
    // which.
    EXPECT_FALSE(f.a.ui.channel_list_shown || f.a.ui.guide_open || f.a.ui.shortcuts_open ||
                 f.a.ui.compact_window);
    // 100 is the volume the App starts with in this Fixture; the key must not have touched it.
    EXPECT_EQ(f.a.playback.volume_percent, 100u);
    EXPECT_EQ(f.window->full, false);
    // The Fixture emptied the trace at the end of its setup, so any entry found now came from the
    // key.
    EXPECT_TRUE(f.t.take_trace().empty());
  }
}

// Stands outside the table because a table case presses one key only. The second press has to meet
// the state the first one left.
TEST(KeyAction, EscapeTwiceShowsAndHidesTheList) {
  Fixture f;
  controle::handle_key_action(f.a, Key::Escape, 0);
  EXPECT_TRUE(f.a.ui.channel_list_shown);
  controle::handle_key_action(f.a, Key::Escape, 0);
  EXPECT_FALSE(f.a.ui.channel_list_shown);
}

TEST(KeyAction, TabWalksTheCycleBackToSearch) {
  std::vector<Page> seen;
  Page p = Page::Search;
  // The assignment inside the call stores the new page and feeds it to the next step. Search, the
  // start, is not recorded until the eighth step returns to it, so eight entries show a closed
  // cycle. Adult and Series are not on it; the table covers where Tab leads from them.
  for (int i = 0; i < 8; ++i) seen.push_back(p = controle::next_tab_page(p));
  EXPECT_EQ(seen,
            (std::vector<Page>{Page::Home, Page::Live, Page::Events, Page::OnDemand,
                               Page::Favourites, Page::Radios, Page::Settings, Page::Search}));
}

}  // namespace
