// Each phone command's effect on the App, on placeholders, as a table of messages.
#include "controle/comandos_celular.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "../nucleo/app_apoio.h"
#include "catalogo/lista_canais.h"

namespace {

using nlohmann::json;
using nucleo::App;
using nucleo::Page;

// A fresh App for one table row, on the live page with four channels, the first one selected, and
// both the channel list and the overlay hidden. Members are built in this order and destroyed in
// reverse, so the clock scope outlives the App, and `a` must come after `t`, which it refers into.
struct Fixture {
  apoio::ClockScope clock;
  apoio::TestApp t;
  App& a = *t.app;
  Fixture() {
    // Sorted by name: Alfa 0, Bravo 1, Charlie 2, Delta 3.
    catalogo::apply_channel_list(
        a.live.channel_lists,
        {apoio::channel("Delta", "Filmes"), apoio::channel("Alfa", "Filmes"),
         apoio::channel("Charlie", "Filmes"), apoio::channel("Bravo", "Filmes")},
        false, {}, nullptr);
    // The starting state is set by hand, after the channel list is applied, so that whatever a
    // check finds changed was changed by the row's `before` or by the command.
    a.ui.current_page = Page::Live;
    a.ui.channel_list_shown = false;
    // An empty time point lies behind the monotonic clock, so the overlay counts as hidden until a
    // command moves it forward.
    a.ui.overlay_until = {};
  }
  // Looks for `call` anywhere inside a trace line. A row can therefore spell out the arguments to
  // pin down one call, or give only the name to show that no such call was made at all.
  bool traced(const std::string& call) {
    for (const auto& line : t.take_trace())
      if (line.find(call) != std::string::npos) return true;
    return false;
  }
  std::string selected_name() const {
    // The selection is a row number into the current channel list, so rows compare names, which
    // stay readable and don't depend on the sort order. The list must not be empty.
    return std::string(a.live.channels()[a.live.channel_lists.selected_row].name());
  }
  // No status line reads as empty text, which lets a row expect "" when a command should have said
  // nothing.
  std::string status() const { return a.ui.status_line ? a.ui.status_line->text : ""; }
  // Several rows use the overlay as the visible sign that a command was accepted: a seek to 5000
  // ms under a title shows it, while a seek to -1, or one with no title, leaves it hidden.
  bool overlay_shown() const { return a.ui.overlay_until > plataforma::monotonic_now(); }
};

// One row of the table: `before` adjusts the fixture, the message goes in under `type`, and
// `check` looks at the App afterwards.
struct Case {
  const char* name;
  std::function<void(Fixture&)> before;
  const char* type;
  json message;
  std::function<void(Fixture&)> check;
};

// For rows that need nothing beyond the fixture's own starting state.
void none(Fixture&) {}

// A playing title with `sources` identical addresses, of which `index` is current. Only the count
// and the index matter to the rows, and they reappear in the trace: stepping -1 from index 0 of 3
// is expected as "filme:x 3 2".
nucleo::CurrentVod title(size_t sources, size_t index) {
  nucleo::CurrentVod v;
  v.key = "filme:x";
  v.sources.assign(sources, "http://s/x.mp4");
  v.source_index = index;
  return v;
}

void on_home(Fixture& f) {
  f.a.ui.current_page = Page::Home;
}

// The rows are built once, on first use, and their lambdas capture nothing, so everything a row
// works on comes through the Fixture it is handed and the order of rows doesn't matter.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // Keys.
      {"a digit types on live TV and asks for a repaint in 1.3 s",
       none,
       "key",
       {{"code", "5"}},
       [](Fixture& f) {
         EXPECT_EQ(f.a.live.typeahead.text, "5");
         // Stops this check before `back()` is called on an empty list, which would be undefined
         // behaviour.
         ASSERT_FALSE(f.t.gui->repaints.empty());
         EXPECT_EQ(f.t.gui->repaints.back(), std::chrono::milliseconds(1300));
       }},
      {"a digit elsewhere does nothing",
       on_home,
       "key",
       {{"code", "5"}},
       [](Fixture& f) { EXPECT_EQ(f.a.live.typeahead.text, ""); }},
      {"two digits do nothing",
       none,
       "key",
       {{"code", "55"}},
       [](Fixture& f) { EXPECT_EQ(f.a.live.typeahead.text, ""); }},
      {"a code that is not text does nothing",
       none,
       "key",
       {{"code", 5}},
       [](Fixture& f) { EXPECT_EQ(f.a.live.typeahead.text, ""); }},
      {"DEL drops a whole character",
       [](Fixture& f) { f.a.live.typeahead.text = "1é"; },
       "key",
       {{"code", "DEL"}},
       [](Fixture& f) { EXPECT_EQ(f.a.live.typeahead.text, "1"); }},
      {"DEL on an empty buffer",
       none,
       "key",
       {{"code", "DEL"}},
       [](Fixture& f) { EXPECT_EQ(f.a.live.typeahead.text, ""); }},
      {"CLEAR empties",
       [](Fixture& f) { f.a.live.typeahead.text = "12"; },
       "key",
       {{"code", "CLEAR"}},
       [](Fixture& f) { EXPECT_EQ(f.a.live.typeahead.text, ""); }},
      {"DOWN moves the list and shows the overlay",
       none,
       "key",
       {{"code", "DOWN"}},
       [](Fixture& f) {
         // The selection starts on Alfa, row 0, so one step down lands on Bravo, row 1.
         EXPECT_EQ(f.selected_name(), "Bravo");
         EXPECT_TRUE(f.overlay_shown());
       }},
      {"lower-case codes are not codes",
       none,
       "key",
       {{"code", "down"}},
       [](Fixture& f) { EXPECT_FALSE(f.overlay_shown()); }},
      {"HOME opens the home page",
       none,
       "key",
       {{"code", "HOME"}},
       [](Fixture& f) { EXPECT_EQ(f.a.ui.current_page, Page::Home); }},
      {"MENU on live toggles the list and shows the overlay",
       none,
       "key",
       {{"code", "MENU"}},
       [](Fixture& f) {
         // The fixture starts with the list hidden, so a single toggle must leave it shown.
         EXPECT_TRUE(f.a.ui.channel_list_shown);
         EXPECT_TRUE(f.overlay_shown());
       }},
      {"MENU elsewhere leaves the list and the overlay",
       on_home,
       "key",
       {{"code", "MENU"}},
       [](Fixture& f) {
         EXPECT_FALSE(f.a.ui.channel_list_shown);
         EXPECT_FALSE(f.overlay_shown());
       }},
      {"CH_DOWN zaps forward",
       none,
       "key",
       {{"code", "CH_DOWN"}},
       [](Fixture& f) { EXPECT_EQ(f.selected_name(), "Bravo"); }},
      {"CH_UP zaps back, wrapping",
       none,
       "key",
       {{"code", "CH_UP"}},
       [](Fixture& f) { EXPECT_EQ(f.selected_name(), "Delta"); }},
      {"CH_DOWN does nothing under a title",
       [](Fixture& f) { f.a.playback.current_vod = title(1, 0); },
       "key",
       {{"code", "CH_DOWN"}},
       [](Fixture& f) { EXPECT_EQ(f.selected_name(), "Alfa"); }},
      {"CH_DOWN does nothing under a radio",
       [](Fixture& f) {
         // Zapping is expected to stay put while a radio plays, just as under a title, so the
         // selection remains on Alfa.
         f.a.live.current_radio = reproducao::RadioPlayback{"R", "http://r"};
       },
       "key",
       {{"code", "CH_DOWN"}},
       [](Fixture& f) { EXPECT_EQ(f.selected_name(), "Alfa"); }},

      // Tuning by name: exact first, then folded and trimmed.
      {"tune exact",
       none,
       "tune",
       {{"channel", "Charlie"}},
       [](Fixture& f) { EXPECT_EQ(f.selected_name(), "Charlie"); }},
      {"tune folded with a trailing blank",
       on_home,
       "tune",
       {{"channel", "CHÁRLIE "}},
       [](Fixture& f) {
         EXPECT_EQ(f.selected_name(), "Charlie");
         // The row starts on the home page, so tuning has to switch pages as well as move the
         // selection.
         EXPECT_EQ(f.a.ui.current_page, Page::Live);
       }},
      {"tune a name not in the list",
       none,
       "tune",
       {{"channel", "Zulu "}},
       [](Fixture& f) { EXPECT_EQ(f.status(), "Zulu  não está na lista agora"); }},
      {"tune without a text",
       none,
       "tune",
       {{"channel", 3}},
       [](Fixture& f) { EXPECT_EQ(f.status(), ""); }},

      // Text.
      {"text on live fills the channel search",
       none,
       "text",
       {{"value", "bra"}},
       [](Fixture& f) {
         EXPECT_EQ(f.a.live.channel_search_text, "bra");
         // Filling the search also has to bring up the list it filters, which the fixture had
         // hidden.
         EXPECT_TRUE(f.a.ui.channel_list_shown);
       }},
      {"a number as text empties the channel search",
       [](Fixture& f) { f.a.live.channel_search_text = "x"; },
       "text",
       {{"value", 12}},
       [](Fixture& f) { EXPECT_EQ(f.a.live.channel_search_text, ""); }},
      {"text elsewhere opens the search page",
       on_home,
       "text",
       {{"value", "matrix"}},
       [](Fixture& f) {
         // The same message is routed by page: away from live TV it goes to the library search and
         // leaves the channel search alone.
         EXPECT_EQ(f.a.ui.current_page, Page::Search);
         EXPECT_EQ(f.a.ui.library_search_text, "matrix");
       }},

      // Volume: the first field present wins.
      {"set 0.555 gives 56",
       none,
       "volume",
       {{"set", 0.555}},
       [](Fixture& f) { EXPECT_EQ(f.a.playback.volume_percent, 56u); }},
      {"set 7 gives 100",
       none,
       "volume",
       {{"set", 7}},
       [](Fixture& f) { EXPECT_EQ(f.a.playback.volume_percent, 100u); }},
      {"set below 0 gives 0",
       none,
       "volume",
       {{"set", -3}},
       [](Fixture& f) { EXPECT_EQ(f.a.playback.volume_percent, 0u); }},
      {"delta 0 raises by 5",
       [](Fixture& f) { f.a.playback.volume_percent = 50; },
       "volume",
       {{"delta", 0}, {"set", 0.1}},
       [](Fixture& f) { EXPECT_EQ(f.a.playback.volume_percent, 55u); }},
      {"delta -100 lowers by 5 only",
       [](Fixture& f) { f.a.playback.volume_percent = 50; },
       "volume",
       {{"delta", -100}},
       [](Fixture& f) { EXPECT_EQ(f.a.playback.volume_percent, 45u); }},
      {"a mistyped set gives way to mute",
       none,
       "volume",
       {{"set", "0.5"}, {"mute", true}},
       [](Fixture& f) {
         EXPECT_TRUE(f.a.playback.muted);
         // The text "0.5" is not a number, so `set` is passed over instead of being converted, and
         // the volume keeps its starting 100.
         EXPECT_EQ(f.a.playback.volume_percent, 100u);
       }},
      {"mute equal to the state does nothing",
       none,
       "volume",
       {{"mute", false}},
       [](Fixture& f) { EXPECT_FALSE(f.a.playback.muted); }},

      // Sources of a title: Euclidean steps, huge steps reduced first.
      {"fonte -1 on source 0 of 3",
       [](Fixture& f) { f.a.playback.current_vod = title(3, 0); },
       "fonte",
       {{"delta", -1}},
       [](Fixture& f) { EXPECT_TRUE(f.traced("play_vod_source filme:x 3 2")); }},
      {"fonte without delta steps 1", [](Fixture& f) { f.a.playback.current_vod = title(3, 2); },
       "fonte", json::object(),
       [](Fixture& f) { EXPECT_TRUE(f.traced("play_vod_source filme:x 3 0")); }},
      {"fonte 1e300 saturates",
       [](Fixture& f) { f.a.playback.current_vod = title(3, 0); },
       "fonte",
       {{"delta", 1e300}},
       // INT64_MAX % 3 == 1
       [](Fixture& f) { EXPECT_TRUE(f.traced("play_vod_source filme:x 3 1")); }},
      {"fonte on a single source",
       [](Fixture& f) { f.a.playback.current_vod = title(1, 0); },
       "fonte",
       {{"delta", 1}},
       [](Fixture& f) { EXPECT_FALSE(f.traced("play_vod_source")); }},

      // Commands that need something that isn't there.
      {"seek without a title",
       none,
       "seek",
       {{"ms", 5000}},
       [](Fixture& f) { EXPECT_FALSE(f.overlay_shown()); }},
      {"seek with a negative ms",
       [](Fixture& f) { f.a.playback.current_vod = title(1, 0); },
       "seek",
       {{"ms", -1}},
       [](Fixture& f) { EXPECT_FALSE(f.overlay_shown()); }},
      {"seek ms shows the overlay",
       [](Fixture& f) { f.a.playback.current_vod = title(1, 0); },
       "seek",
       {{"ms", 5000}},
       [](Fixture& f) { EXPECT_TRUE(f.overlay_shown()); }},
      {"activeScreen with one screen",
       none,
       "activeScreen",
       {{"idx", 1}},
       [](Fixture& f) { EXPECT_EQ(f.a.live.audio_focus, 0); }},
      {"an unknown type",
       none,
       "Key",
       {{"code", "HOME"}},
       [](Fixture& f) { EXPECT_EQ(f.a.ui.current_page, Page::Live); }},
  };
  return all;
}

TEST(PhoneCommand, EachMessageChangesTheApp) {
  for (const Case& c : cases()) {
    // All rows are run from this one loop, so the name is what tells a reader which row a failure
    // belongs to.
    SCOPED_TRACE(c.name);
    // Built anew for each row, so typed digits, volume or a playing title never carry over to the
    // next.
    Fixture f;
    c.before(f);
    // Types are matched as written: the row sending "Key" with HOME stays on the live page, while
    // "key" with the same code opens the home page.
    controle::execute_phone_command(f.a, c.type, c.message);
    c.check(f);
  }
}

TEST(PhoneCommand, NumberRules) {
  // The fraction is cut toward zero, so -2.9 gives -2 and not the -3 that rounding or flooring
  // would give.
  EXPECT_EQ(controle::saturating_integer(-2.9), -2);
  // Values beyond 64 bits stop at the nearest limit, and NaN becomes 0, since converting either
  // directly to an integer is undefined in C++.
  EXPECT_EQ(controle::saturating_integer(1e300), INT64_MAX);
  EXPECT_EQ(controle::saturating_integer(-1e300), INT64_MIN);
  EXPECT_EQ(controle::saturating_integer(std::nan("")), 0);
  // The fraction is scaled to percent and halves go up: 0.005 is 0.5 percent and gives 1, as 0.555
  // gives 56 in the table.
  EXPECT_EQ(controle::volume_from_fraction(0.005), 1u);
  EXPECT_EQ(controle::volume_from_fraction(std::nan("")), 0u);
}

}  // namespace
