/*
 * Carries out a key press on the App in two stages. handle_key_action first takes the keys with a
 * fixed meaning, such as pause, volume or zapping; a key without a rule there, or whose condition
 * fails, falls through to navigate, which picks a handler by page and open series. Escape takes
 * one of two back chains, depending on whether a title plays on the live page. Selection, panels
 * and page live in the App, so nothing is remembered here between presses. The order of the tests
 * matters, because the first rule that applies ends the press.
 */
#include "controle/teclas_acao.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/texto.h"
#include "catalogo/lista_canais.h"
#include "nucleo/ajustes.h"
#include "nucleo/app.h"
#include "nucleo/ficha.h"
#include "nucleo/motor_ao_vivo.h"
#include "nucleo/paginas/paginas.h"
#include "nucleo/portas_telas.h"
#include "nucleo/sob_demanda.h"
#include "nucleo/troca_tela.h"
#include "reproducao/controles.h"
#include "reproducao/fonte_preferida.h"
#include "reproducao/multitela.h"

namespace controle {
namespace {

using nucleo::App;
using nucleo::Key;
using nucleo::Page;

constexpr double kSeekStep = 10.0;
constexpr int32_t kVolumeStep = 5;

// A range test on the enum's order: a page inserted between Films and Doramas becomes a catalogue
// page, with the row and grid views and the Escape steps that go with it.
bool is_catalogue_page(Page p) {
  return p >= Page::Films && p <= Page::Doramas;
}

// Live TV plays on-demand titles too; some keys then act on the title.
bool on_demand_context(const App& app) {
  // Callers rely on this test before they dereference current_vod.
  return app.ui.current_page == Page::Live && app.playback.current_vod.has_value();
}

// The span takes the end before the start, the reverse of how one would read it, so keep the order
// of the braces. The optional is filled even for a title without markers, then with an empty list.
std::optional<std::vector<reproducao::MarkerSpan>> marker_spans(const nucleo::CurrentVod& vod) {
  std::vector<reproducao::MarkerSpan> spans;
  for (const auto& m : vod.intro_markers)
    spans.push_back({m.end, m.start, static_cast<uint8_t>(m.kind)});
  return spans;
}

// Runs `op` with the live engine's context and host; the key rules that reach playback from this
// file pass through here. Operations that need no host leave their second parameter unnamed.
template <class Op>
void engine(App& app, Op op) {
  nucleo::with_live_engine(app,
                           [&](reproducao::LiveContext& c, reproducao::LiveHost& h) { op(c, h); });
}

// selected_row is a row number of the whole channel list, not a position in the filtered one. Up
// and Down therefore look up its position among the rows that pass the search, step there, and
// store the row number found at the new position.
void navigate_live(App& app, Key key) {
  switch (key) {
    case Key::ArrowUp:
    case Key::ArrowDown: {
      auto rows =
          catalogo::filter_channels_by_search(app.live.channel_lists, app.live.channel_search_text);
      if (!rows || rows->empty()) return;
      auto it = std::find(rows->begin(), rows->end(), app.live.channel_lists.selected_row);
      size_t p = it == rows->end() ? 0 : static_cast<size_t>(it - rows->begin());
      // Stops at both ends without wrapping. With filtered rows 4, 9, 12 and row 9 selected, p is
      // 1: Up selects 4, Down selects 12, and a second Down stays on 12.
      size_t target =
          key == Key::ArrowUp ? (p == 0 ? 0 : p - 1) : std::min(p + 1, rows->size() - 1);
      app.live.channel_lists.selected_row = (*rows)[target];
      // Shows the list, so that the selection doesn't move out of sight.
      app.ui.channel_list_shown = true;
      return;
    }
    case Key::ArrowLeft:
      if (app.playback.current_vod)
        engine(app, [](auto& c, auto&) { reproducao::seek_relative(c, -kSeekStep); });
      return;
    case Key::ArrowRight:
      // Right has two meanings: forward in a title, or the next source of a live channel. Left has
      // no live counterpart and does nothing without a title.
      if (app.playback.current_vod)
        engine(app, [](auto& c, auto&) { reproducao::seek_relative(c, kSeekStep); });
      else
        engine(app, [](auto& c, auto& h) { reproducao::next_live_source(c, h); });
      return;
    case Key::Enter: {
      auto rows =
          catalogo::filter_channels_by_search(app.live.channel_lists, app.live.channel_search_text);
      // A selected row that the search text hides is not tuned; Enter acts only on a channel that
      // the filtered list contains.
      if (!rows ||
          std::find(rows->begin(), rows->end(), app.live.channel_lists.selected_row) == rows->end())
        return;
      const uint64_t row = app.live.channel_lists.selected_row;
      engine(app, [row](auto& c, auto& h) { reproducao::open_live_channel(c, h, row, 0, true); });
      return;
    }
    case Key::S:
      if (app.live.channel_lists.selected_row < app.live.channels().size()) {
        // Copied: the list is rebuilt under the name.
        const std::string name(app.live.channels()[app.live.channel_lists.selected_row].name());
        nucleo::toggle_favourite_channel(app, name);
      }
      return;
    default:
      return;
  }
}

void open_details(App& app, const std::string& name, bool is_series,
                  catalogo::DetailsOrigin origin) {
  if (app.services.library)
    app.services.library->open_title_details(app, name, is_series, std::move(origin));
}

// Row pages: the focus moves within the card counts of the current rows.
void navigate_rows(App& app, Key key) {
  const std::vector<size_t> lengths = nucleo::page_row_lengths(app);
  if (lengths.empty()) return;
  // The rows may have shrunk since the focus was set.
  uint64_t& r = app.ui.selected_row;
  // Both are references into the App, so the clamping and the steps below are stored at once, even
  // when the key itself has no rule here.
  uint64_t& col = app.ui.selected_index;
  r = std::min<uint64_t>(r, lengths.size() - 1);
  // An empty row gives 0 rather than letting the unsigned 0 - 1 wrap to a huge index.
  auto last = [&](uint64_t row) -> uint64_t { return lengths[row] ? lengths[row] - 1 : 0; };
  switch (key) {
    case Key::ArrowDown:
      if (r + 1 < lengths.size()) {
        ++r;
        // The column is kept where the new row is long enough, else it moves to the last card:
        // from column 6 of an 8-card row down to a 3-card row gives column 2.
        col = std::min(col, last(r));
      }
      return;
    case Key::ArrowUp:
      if (r > 0) {
        --r;
        col = std::min(col, last(r));
      }
      return;
    case Key::ArrowLeft:
      col = col > 0 ? col - 1 : 0;
      return;
    case Key::ArrowRight:
      col = std::min(col + 1, last(r));
      return;
    case Key::Enter:
      if (auto card = nucleo::focused_card(app))
        nucleo::apply_page_action(app, std::move(card->action));
      return;
    // The details card needs a name, a series flag and an origin, and each kind of card holds them
    // elsewhere. A section item has no title of its own in the action, so it opens only when its
    // hero is a title; the origin then records the row and entry it came from. Cards with other
    // actions ignore the key.
    case Key::I: {
      auto card = nucleo::focused_card(app);
      if (!card) return;
      if (const auto* a = std::get_if<nucleo::OpenTitle>(&card->action)) {
        open_details(app, a->entry.name, a->entry.is_series, catalogo::saved_title_ref(a->entry));
      } else if (const auto* s = std::get_if<nucleo::OpenSavedTitle>(&card->action)) {
        open_details(app, s->ref.title, s->ref.is_series, s->ref);
      } else if (const auto* h = std::get_if<nucleo::OpenSectionItem>(&card->action)) {
        if (const auto* t = std::get_if<nucleo::HeroTitle>(&card->hero))
          open_details(app, t->name, t->is_series, catalogo::HighlightOrigin{h->row, h->entry});
      }
      return;
    }
    case Key::S: {
      auto card = nucleo::focused_card(app);
      if (!card) return;
      // Only a card whose hero is a title can be marked as a favourite; other cards ignore the
      // key.
      if (const auto* t = std::get_if<nucleo::HeroTitle>(&card->hero))
        nucleo::save_vod_favourites(app, t->name);
      return;
    }
    default:
      return;
  }
}

// The grid and the series page: one index over `count` items, `step` per grid row.
void move_item(uint64_t& i, Key key, uint64_t step, uint64_t count) {
  const uint64_t last = count ? count - 1 : 0;
  switch (key) {
    case Key::ArrowDown:
      i = std::min(i + step, last);
      return;
    case Key::ArrowUp:
      i = i >= step ? i - step : 0;
      return;
    case Key::ArrowLeft:
      i = i > 0 ? i - 1 : 0;
      return;
    case Key::ArrowRight:
      i = std::min(i + 1, last);
      return;
    default:
      return;
  }
}

void navigate_grid(App& app, Key key) {
  const nucleo::SharedGridList list = nucleo::build_grid_list(app);
  uint64_t& i = app.ui.selected_index;
  // At least one column, since a step of 0 would leave Up and Down without effect.
  const uint64_t step = std::max<uint64_t>(app.ui.grid_columns, 1);
  move_item(i, key, step, list->size());
  // Covers an empty list and an index left over from a longer one, which a key other than an arrow
  // doesn't clamp. The element access below depends on it.
  if (i >= list->size()) return;
  const catalogo::SearchEntry& e = (*list)[i];
  switch (key) {
    case Key::Enter:
    case Key::I:
      open_details(app, e.name, e.is_series, catalogo::saved_title_ref(e));
      return;
    case Key::S:
      nucleo::save_vod_favourites(app, e.name);
      return;
    default:
      return;
  }
}

// A series page: the index walks its episodes; Enter plays one. I and S act on the
// series itself (its details card, its favourite mark).
void navigate_series(App& app, Key key) {
  // With a step of 1, Up and Down do the same as Left and Right. This function must be called with
  // open_series_key set, as navigate does, because the next line dereferences it unchecked.
  move_item(app.ui.selected_index, key, 1, app.library.season_episodes.size());
  const std::string name = app.library.open_series_key->key;
  switch (key) {
    case Key::Enter:
      if (app.services.on_demand) app.services.on_demand->play_selected_episode(app);
      return;
    case Key::I:
      open_details(app, name, true, catalogo::NoOrigin{});
      return;
    case Key::S:
      nucleo::save_vod_favourites(app, name);
      return;
    default:
      return;
  }
}

// Tells whether the page is laid out as rows of cards. The catalogue pages are so only outside
// grid mode; whatever gets false here ends up in navigate_grid.
bool row_page(const App& app) {
  switch (app.ui.current_page) {
    case Page::Home:
    case Page::Events:
    case Page::OnDemand:
    case Page::Radios:
    case Page::Search:
      return true;
    default:
      return is_catalogue_page(app.ui.current_page) && !app.ui.grid_mode;
  }
}

// Picks the handler from the most specific state to the least. Live comes first, so a series left
// open behind the player doesn't catch its keys, and an open series comes before the page's own
// layout. Settings takes no navigation key, nor does Search while its text is blank.
void navigate(App& app, Key key) {
  const Page page = app.ui.current_page;
  if (page == Page::Live) return navigate_live(app, key);
  if (page == Page::Settings) return;
  if (page == Page::Search && base::trim_unicode(app.ui.library_search_text).empty()) return;
  if (app.library.open_series_key) return navigate_series(app, key);
  if (row_page(app)) return navigate_rows(app, key);
  navigate_grid(app, key);
}

// The steps both back chains share: what is drawn over the page first, full screen later.
bool close_overlay(App& app) {
  if (app.ui.shortcuts_open) {
    app.ui.shortcuts_open = false;
    return true;
  }
  if (app.ui.episodes_panel_open) {
    app.ui.episodes_panel_open = false;
    return true;
  }
  return false;
}

bool leave_full_screen(App& app) {
  auto& sv = nucleo::screen_services(app);
  // An unknown window state counts as not full screen, so the press goes on to the next step of
  // the chain.
  if (!sv.window_fullscreen().value_or(false)) return false;
  sv.set_window_fullscreen(false);
  return true;
}

// Undoes one thing per press, from what lies on top down to the page itself. From a catalogue
// grid, successive presses go to the rows, to OnDemand and then to Live, provided nothing else is
// open. On Live the guide and full screen are left first; with nothing more to undo, the press
// toggles the channel list.
void back_chain(App& app) {
  // The address editor of the settings is left, not the page: what was typed is dropped.
  if (app.ui.current_page == Page::Settings && app.ui.m3u_editor_open) {
    nucleo::SettingsAnswer cancel;
    cancel.m3u_editor_end = nucleo::M3uEditorEnd::Cancel;
    nucleo::apply_settings_answer(app, cancel);
    return;
  }
  if (app.library.details_key) {
    // A person page lies over the details card, so it is closed first and the card needs a further
    // press.
    if (app.library.person_id)
      close_person_page(app);
    else
      nucleo::dismiss_details_card(app);
    return;
  }
  if (close_overlay(app)) return;
  if (app.library.open_series_key) {
    app.library.open_series_key.reset();
    return;
  }
  if (is_catalogue_page(app.ui.current_page)) {
    if (app.ui.grid_mode) {
      app.ui.grid_mode = false;
      // The grid index counts over the whole list and would mean nothing as a column of a row.
      app.ui.selected_index = 0;
    } else {
      nucleo::set_screen(app, Page::OnDemand);
    }
    return;
  }
  if (app.ui.current_page != Page::Live) {
    nucleo::set_screen(app, Page::Live);
    return;
  }
  if (app.ui.guide_open) {
    app.ui.guide_open = false;
    return;
  }
  if (leave_full_screen(app)) return;
  app.ui.channel_list_shown = !app.ui.channel_list_shown;
}

// In the title player Escape is the player's own back arrow, after what is drawn over the
// picture and after full screen. The library state behind the player (an open series, the
// channel list) is not on screen and takes no key.
void back_from_player(App& app) {
  // The short-circuit keeps a press to one step: full screen is not left in the same press that
  // closes an overlay.
  if (close_overlay(app) || leave_full_screen(app)) return;
  nucleo::leave_title_player(app);
}

}  // namespace

// The table is indexed by the enum value, so its order must follow Page; a value past its end goes
// to Search. From live TV, Tab thus runs through events, on demand, favourites, radios, settings,
// search and home, then back to live. The single catalogue pages join that round at favourites.
Page next_tab_page(Page page) {
  static constexpr std::array<Page, 12> kNext = {
      Page::Events,      // live TV
      Page::Live,        // home
      Page::Favourites,  // films
      Page::Favourites,  // series
      Page::Favourites,  // animes
      Page::Favourites,  // doramas
      Page::Radios,      // favourites
      Page::Search,      // adult
      Page::OnDemand,    // events
      Page::Favourites,  // on demand
      Page::Settings,    // radios
      Page::Home,        // search
  };
  const auto i = static_cast<size_t>(page);
  return i < kNext.size() ? kNext[i] : Page::Search;
}

void handle_key_action(App& app, Key key, uint8_t modifiers) {
  const bool live = app.ui.current_page == Page::Live;
  switch (key) {
    case Key::Escape:
      // While the next-episode prompt is up, Escape dismisses it and stays in the player.
      if (on_demand_context(app) && nucleo::compute_next_episode_countdown(app)) {
        app.playback.current_vod->next_prompt_dismissed = true;
        return;
      }
      if (on_demand_context(app))
        back_from_player(app);
      else
        back_chain(app);
      return;
    case Key::Tab:
      nucleo::set_screen(app, next_tab_page(app.ui.current_page));
      return;
    case Key::Space:
      engine(app, [](auto& c, auto& h) { reproducao::toggle_pause(c, h); });
      return;
    case Key::PageUp:
    case Key::PageDown: {
      const int32_t step = key == Key::PageUp ? -1 : 1;
      engine(app, [step](auto& c, auto& h) { reproducao::zap_channel(c, h, step); });
      return;
    }
    case Key::Plus:
    case Key::Minus: {
      const int32_t step = key == Key::Plus ? kVolumeStep : -kVolumeStep;
      engine(app, [step](auto& c, auto& h) { reproducao::change_volume(c, h, step); });
      return;
    }
    case Key::Enter:
      // In the title player Enter skips an intro, recap or preview, or starts the next
      // episode from its prompt, and nothing else: the hidden channel list behind the
      // player must not tune a channel over the title.
      if (on_demand_context(app)) {
        // Spans, position and duration are read once, so the test and the skip work on the same
        // values.
        const auto spans = marker_spans(*app.playback.current_vod);
        const double pos = app.playback.current_vod->position,
                     dur = app.playback.current_vod->duration;
        // A marker wins over the next-episode prompt when both apply, so starting the next episode
        // then takes another Enter.
        if (reproducao::find_current_marker(spans, pos, dur)) {
          engine(app, [&](auto& c, auto&) { reproducao::skip_current_marker(c, spans, pos, dur); });
          return;
        }
        // Then the next-episode prompt: Enter plays the next episode now.
        if (nucleo::compute_next_episode_countdown(app) && app.services.on_demand)
          app.services.on_demand->play_next_episode(app);
        return;
      }
      break;
    case Key::D:
      // Leaving the switch hands the key to navigate, where no handler has a rule for D. The same
      // holds for E and T when their conditions fail.
      if (!live) break;
      if (app.live.second_screen)
        engine(app, [](auto& c, auto& h) { reproducao::close_second_screen(c, h); });
      else
        engine(app, [](auto& c, auto& h) { reproducao::open_second_screen(c, h); });
      return;
    case Key::E:
      // The panel is offered only for a title that is an episode; a film leaves the key without
      // effect.
      if (!on_demand_context(app) || !app.playback.current_vod->episode) break;
      app.ui.episodes_panel_open = !app.ui.episodes_panel_open;
      return;
    case Key::F:
      if (modifiers & nucleo::kModCtrl) {
        app.ui.focus_channel_search = true;
        app.ui.channel_list_shown = true;
      } else {
        nucleo::toggle_fullscreen(app);
      }
      return;
    case Key::F11:
      nucleo::toggle_fullscreen(app);
      return;
    case Key::G:
      app.ui.guide_open = !app.ui.guide_open;
      nucleo::set_screen(app, Page::Live);
      return;
    case Key::H:
    case Key::F1:
      app.ui.shortcuts_open = !app.ui.shortcuts_open;
      return;
    case Key::L:
      app.ui.channel_list_shown = !app.ui.channel_list_shown;
      return;
    case Key::M:
      engine(app, [](auto& c, auto& h) { reproducao::toggle_mute(c, h); });
      return;
    case Key::P:
      nucleo::toggle_compact_window(app);
      return;
    case Key::T:
      if (!app.live.second_screen) break;
      engine(app, [](auto& c, auto& h) { reproducao::swap_screens(c, h); });
      return;
    default:
      break;
  }
  navigate(app, key);
}

}  // namespace controle
