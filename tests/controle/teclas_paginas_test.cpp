// Keys on the library pages: the focus in the rows, the grid and a series page, and what
// Enter, I and S do there, through the real key handler.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../nucleo/paginas_apoio.h"
#include "controle/teclas_acao.h"

namespace {

using apoio::LibraryApp;
using nucleo::App;
using nucleo::Key;
using nucleo::Page;

// One row of the table, played against an application of its own: setup, then the keys in order,
// then the comparison of focus and trace, then check. On the grid and series pages row stays 0 and
// column holds the flat index into the entries or episodes.
struct Case {
  const char* name;
  std::function<void(App&)> setup;
  std::vector<Key> keys;
  uint64_t row, column;            // the focus afterwards
  std::vector<std::string> trace;  // the calls that open or play something
  std::function<void(App&)> check;
};

void home(App& a) {
  a.ui.current_page = Page::Home;
}
// Fixes the sort so that cases can name an entry by its index, index 2 being Filme 3. The column
// count is left alone, so a case that depends on an exact step sets it afterwards; the one that
// goes down three times to index 6 needs at least 2 columns, since steps of one would end at 3.
void films_grid(App& a) {
  a.ui.current_page = Page::Films;
  a.ui.grid_mode = true;
  a.ui.grid_sort = 1;  // A to Z: Filme 1 .. Filme 7
}
// Fills the check of cases with nothing more to verify. The loop calls check unconditionally, and
// an empty std::function would throw there.
void nothing(App&) {}

// Keeps the matching calls in their recorded order and drops the rest, so other traced work does
// not disturb a case. The tests are by prefix: "playback.open" also takes in
// playback.open_live_channel with its arguments.
std::vector<std::string> opening_calls(std::vector<std::string> trace) {
  std::vector<std::string> out;
  for (auto& t : trace)
    if (t.starts_with("catalogue.open_title") || t.starts_with("playback.open") ||
        t.starts_with("playback.play"))
      out.push_back(t);
  return out;
}

TEST(PageKeys, RowsGridAndSeries) {
  // Home rows: Continue (1), Ao vivo agora (2), Favoritos (1), Em alta (4), Curtinha (3).
  const std::vector<Case> cases = {
      {"down keeps the column inside the shorter row",
       [](App& a) {
         home(a);
         // Index 3 is the last of the four cards in Em alta. Curtinha below has three, so the
         // column is cut from 3 to 2 on the way down.
         a.ui.selected_row = 3;
         a.ui.selected_index = 3;
       },
       {Key::ArrowDown},
       4,
       2,
       {},
       nothing},
      {"up at the top and left at the start stay",
       home,
       {Key::ArrowUp, Key::ArrowLeft},
       0,
       0,
       {},
       nothing},
      {"right stops at the last card",
       [](App& a) {
         home(a);
         // Ao vivo agora has two cards, so the first press reaches index 1 and the other two leave
         // it there.
         a.ui.selected_row = 1;
       },
       {Key::ArrowRight, Key::ArrowRight, Key::ArrowRight},
       1,
       1,
       {},
       nothing},
      {"a focus beyond the rows snaps to the last row first",
       [](App& a) {
         home(a);
         // The five rows are 0 to 4, so 10 becomes 4 and the key then moves to 3. Moving first and
         // limiting afterwards would give 9 and then 4.
         a.ui.selected_row = 10;
       },
       {Key::ArrowUp},
       3,
       0,
       {},
       nothing},
      {"no rows: nothing moves",
       [](App& a) {
         a.ui.current_page = Page::Events;
         a.sports.events.clear();
         // Starts away from 0 to show that the focus is left as it was, not reset, when there is
         // no row to move in.
         a.ui.selected_row = 2;
       },
       {Key::ArrowDown, Key::Enter},
       2,
       0,
       {},
       nothing},
      {"enter tunes a live card",
       [](App& a) {
         home(a);
         // Row and index both start at 1, so the expected 0, 0 can only come from the reset.
         a.ui.selected_row = 1;
         a.ui.selected_index = 1;
       },
       {Key::Enter},
       0,  // the page switch resets the focus
       0,
       {"playback.open_live_channel 1 0 probe"},
       [](App& a) { EXPECT_EQ(a.ui.current_page, Page::Live); }},
      {"I on a highlight opens its card by position",
       [](App& a) {
         home(a);
         a.ui.selected_row = 3;
         a.ui.selected_index = 1;
       },
       {Key::I},
       3,
       1,
       {"catalogue.open_title_details Série Um"},
       [](App& a) {
         // The highlight is recorded by position, and its 1 is the selected index. The grid case
         // further down expects a reference made of the title's own fields instead.
         EXPECT_EQ(a.library.details_context,
                   catalogo::DetailsOrigin(catalogo::HighlightOrigin{0, 1}));
       }},
      {"I on a live card does nothing",
       [](App& a) {
         home(a);
         a.ui.selected_row = 1;
       },
       {Key::I},
       1,
       0,
       {},
       nothing},
      {"S on a title card toggles its favourite",
       [](App& a) {
         home(a);
         // Filme 2 is the only favourite at the start, so one toggle leaves the list empty.
         a.ui.selected_row = 2;  // Favoritos: Filme 2
       },
       {Key::S},
       2,
       0,
       {},
       [](App& a) { EXPECT_TRUE(a.library.favourite_titles.empty()); }},
      {"S on a channel card does nothing",
       [](App& a) {
         home(a);
         a.ui.selected_row = 1;
       },
       {Key::S},
       1,
       0,
       {},
       [](App& a) { EXPECT_EQ(a.library.favourite_titles.size(), 1u); }},
      {"a search of blanks takes no keys",
       [](App& a) {
         a.ui.current_page = Page::Search;
         a.ui.library_search_text = "   ";
         // A non-zero index makes both a move and a reset to 0 visible.
         a.ui.selected_index = 1;
       },
       {Key::ArrowRight, Key::ArrowDown, Key::Enter, Key::I, Key::S},
       0,
       1,
       {},
       [](App& a) { EXPECT_EQ(a.library.favourite_titles.size(), 1u); }},
      {"grid: down moves a grid row",
       [](App& a) {
         films_grid(a);
         // From index 0, down adds the 3 columns and right adds 1, giving 4.
         a.ui.grid_columns = 3;
       },
       {Key::ArrowDown, Key::ArrowRight},
       0,
       4,
       {},
       nothing},
      {"grid: up from the first row goes to 0",
       [](App& a) {
         films_grid(a);
         a.ui.grid_columns = 3;
         // Going back 3 from index 2 would pass below zero, so the index stops at 0 instead of
         // staying at 2 or wrapping round.
         a.ui.selected_index = 2;
       },
       {Key::ArrowUp},
       0,
       0,
       {},
       nothing},
      {"grid: down stops at the last entry",
       films_grid,
       {Key::ArrowDown, Key::ArrowDown, Key::ArrowDown},
       0,
       6,
       {},
       nothing},
      {"grid: zero columns step by one",
       [](App& a) {
         films_grid(a);
         // A step of zero would leave the focus stuck, so down counts as one entry here.
         a.ui.grid_columns = 0;
       },
       {Key::ArrowDown},
       0,
       1,
       {},
       nothing},
      {"grid: no entries keep the index at 0",
       [](App& a) { a.ui.current_page = Page::Adult; },
       {Key::ArrowRight, Key::ArrowDown, Key::Enter},
       0,
       0,
       {},
       nothing},
      {"grid: enter opens the entry's card",
       [](App& a) {
         films_grid(a);
         a.ui.selected_index = 2;
       },
       {Key::Enter},
       0,
       2,
       {"catalogue.open_title_details Filme 3"},
       [](App& a) {
         EXPECT_EQ(a.library.details_context, catalogo::DetailsOrigin(catalogo::SavedTitleRef{
                                                  "Filme 3", "2022-03-01", "A", false}));
       }},
      {"grid: S toggles the entry's favourite",
       films_grid,
       {Key::S},
       0,
       0,
       {},
       [](App& a) {
         // The vectors are compared in order: a new favourite goes after the ones already there.
         EXPECT_EQ(a.library.favourite_titles, (std::vector<std::string>{"Filme 2", "Filme 1"}));
       }},
      {"series: the index walks the episodes, enter plays",
       [](App& a) {
         a.ui.current_page = Page::Series;
         a.library.open_series_key = catalogo::SeriesPage{"Série Um", 0, {}};
         // Two episodes and two presses: the index goes 0, 1 and stays at 1, the episode that
         // Enter then plays.
         a.library.season_episodes = {{1, 1, "", {"u"}}, {1, 2, "", {"u"}}};
       },
       {Key::ArrowDown, Key::ArrowDown, Key::Enter},
       0,
       1,
       {"playback.play_selected_episode"},
       nothing},
      {"series: S marks the series",
       [](App& a) {
         a.ui.current_page = Page::Series;
         // No episodes are loaded here, so the favourite has to come from the open series itself.
         a.library.open_series_key = catalogo::SeriesPage{"Série Um", 0, {}};
       },
       {Key::S},
       0,
       0,
       {},
       [](App& a) {
         EXPECT_EQ(a.library.favourite_titles, (std::vector<std::string>{"Filme 2", "Série Um"}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh application for each case keeps toggled favourites, page switches and focus from
    // leaking into the next one.
    LibraryApp f;
    c.setup(f.a);
    // Discards whatever construction and setup recorded, so the later comparison sees only calls
    // caused by the keys.
    f.t.take_trace();
    for (Key k : c.keys) controle::handle_key_action(f.a, k, 0);
    EXPECT_EQ(f.a.ui.selected_row, c.row);
    EXPECT_EQ(f.a.ui.selected_index, c.column);
    EXPECT_EQ(opening_calls(f.t.take_trace()), c.trace);
    c.check(f.a);
  }
}

}  // namespace
