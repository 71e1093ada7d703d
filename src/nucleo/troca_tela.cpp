/*
 * Moves the App from one page to another and carries over what belongs to the page left: the
 * playing channel's name, a title's watch progress and the series list that the section pages
 * replace. `set_screen` works in a fixed order: live TV is entered or left first, then the series
 * list is swapped, then navigation is reset, and the new page's loads start last, since they test
 * the lists and flags settled by then. The remembered channel name and `saved_series_list` hold
 * state from one switch to a later one.
 */
#include "nucleo/troca_tela.h"

#include <memory>
#include <optional>
#include <utility>

#include "base/dados.h"
#include "nucleo/app.h"
#include "nucleo/motor_ao_vivo.h"
#include "nucleo/portas_telas.h"
#include "nucleo/telemetria.h"

namespace nucleo {
namespace {

bool shows_highlights(Page p) {
  switch (p) {
    case Page::Home:
    case Page::Films:
    case Page::Series:
    case Page::Animes:
    case Page::Doramas:
    case Page::OnDemand:
    case Page::Search:
      return true;
    default:
      return false;
  }
}

bool section_page(Page p) {
  return p == Page::Animes || p == Page::Doramas;
}

// Resumes the channel `leave_live_tv` remembered, matched by name because a rebuilt list can move
// its rows. The name is spent on this visit even when something already plays or no channel bears
// it; with duplicates the first row wins.
void enter_live_tv(App& app) {
  std::optional<std::string> name = std::move(app.live.remembered_channel_name);
  // Moving from an optional leaves it engaged with a moved-from string, so this reset is what
  // empties it.
  app.live.remembered_channel_name.reset();
  if (!name || app.live.live_playback || app.playback.current_vod) return;
  for (size_t r = 0; r < app.live.channels().size(); ++r) {
    if (app.live.channels()[r].name() != *name) continue;
    app.live.channel_lists.selected_row = r;
    app.services.playback->open_live_channel(app, r, 0, true);
    return;
  }
}

// Ends what played on the live page. A current on-demand title goes first: its progress is saved
// and the remembered channel stays as it was. Otherwise the live channel's name is remembered.
// With neither, it returns before the stop report and the player's stop command.
void leave_live_tv(App& app, ScreenServices& sv) {
  app.playback.pending_resolution_key.reset();
  // A best-source answer still on its way belongs to the channel being left.
  app.live.best_source_wait.reset();
  close_second_screen(app);
  if (app.playback.current_vod) {
    if (app.services.periphery) app.services.periphery->save_watch_progress_tick(app, true);
    app.playback.current_vod.reset();
  } else {
    std::optional<LivePlayback> live = std::move(app.live.live_playback);
    app.live.live_playback.reset();
    if (!live) return;
    // The list may be shorter than when playback began: row 12 of 10 channels has no name, so
    // nothing is remembered.
    if (live->channel_row < app.live.channels().size())
      app.live.remembered_channel_name = app.live.channels()[live->channel_row].name();
    else
      app.live.remembered_channel_name.reset();
  }
  sv.report_play_stop(app);
  if (app.playback.main_player)
    app.services.playback->run_command(app.playback.main_player, {"stop"});
}

void start_page_loads(App& app, Page page, ScreenServices& sv) {
  switch (page) {
    case Page::Home:
    case Page::OnDemand:
      // Only the flag is raised here; the highlights load itself is asked for in `set_screen`,
      // before this runs.
      if (app.library.highlights.empty()) app.library.loading_flags.vod_list_loading = true;
      if (page == Page::OnDemand) sv.load_section_lists(app);
      break;
    case Page::Films:
    case Page::Series:
    case Page::Favourites:
    case Page::Adult:
      if (app.library.films.empty() && app.library.series_list.empty()) {
        // Copied out before the clear, so the switch is asked for the same base while the App
        // holds none.
        std::string base = app.library.vod_base_key;
        app.library.vod_base_key.clear();
        sv.switch_vod_base(app, std::move(base));
      }
      break;
    case Page::Animes:
    case Page::Doramas: {
      auto it = app.library.section_lists.find(static_cast<uint8_t>(page));
      if (it != app.library.section_lists.end()) {
        if (app.services.library) app.services.library->build_section_title_index(app, it->second);
      } else {
        // Needed when going straight from Animes to Doramas, where `set_screen` leaves the series
        // list alone: the other section's series would stay while this load runs.
        app.library.series_list.clear();
        app.library.episodes_cache.clear();
        app.library.loading_flags.vod_list_loading = sv.start_section_list_load(app, page);
      }
      break;
    }
    case Page::Events:
      app.sports.last_load.reset();
      break;
    case Page::Radios:
      if (!app.library.loading_flags.radios_loading)
        app.library.loading_flags.radios_loading = sv.start_radios_load(app);
      break;
    default:
      break;
  }
}

// Finds `name` in the live list.
std::optional<uint64_t> row_of(const App& app, const std::string& name) {
  for (size_t r = 0; r < app.live.channels().size(); ++r)
    if (app.live.channels()[r].name() == name) return r;
  return std::nullopt;
}

}  // namespace

ScreenServices& screen_services(App& app) {
  static ScreenServices fallback;
  return app.screen_services ? *app.screen_services : fallback;
}

void set_screen(App& app, Page page) {
  Page old = app.ui.current_page;
  if (page == old) return;
  ScreenServices& sv = screen_services(app);
  if (page == Page::Live) enter_live_tv(app);
  if (page != Page::Live && old == Page::Live) leave_live_tv(app, sv);

  // Section pages borrow `series_list`, so the general list is parked on the way in and put back
  // on the way out. Series to Animes parks it; Animes to Doramas matches neither branch, so a
  // section's list never overwrites the parked one; Doramas to Films restores it.
  if (section_page(page) && !section_page(old)) {
    app.library.saved_series_list = std::move(app.library.series_list);
    app.library.series_list.clear();
  } else if (section_page(old) && !section_page(page)) {
    if (app.library.saved_series_list)
      app.library.series_list = std::move(*app.library.saved_series_list);
    app.library.saved_series_list.reset();
    app.library.episodes_cache.clear();
  }

  // Set only now, so the live TV steps above still run with the old page current.
  app.ui.current_page = page;
  app.ui.library_search_text.clear();
  app.ui.selected_index = 0;
  app.library.open_series_key.reset();
  app.ui.selected_row = 0;
  app.ui.grid_mode = false;
  // The hero follows the card hovered or focused on the page left; the new page shows its own.
  app.pages.focused_hero.reset();
  app.ui.episodes_panel_open = false;

  if (shows_highlights(page) && app.library.highlights.empty() &&
      !app.library.loading_flags.highlights_loading)
    app.library.loading_flags.highlights_loading = sv.start_highlights_load(app);
  start_page_loads(app, page, sv);
}

void leave_title_player(App& app) {
  if (!app.playback.current_vod) return;
  if (!app.playback.current_vod->episode) {
    set_screen(app, Page::Films);
    return;
  }
  // Looked up before the switch: leaving live TV ends the title and its context.
  std::optional<catalogo::SeriesEntry> reopen;
  for (const auto& s : app.library.series_list)
    if (s.name == app.playback.current_vod->episode->series_name) {
      // A copy, because the switch can move or clear `series_list` and a reference into it would
      // dangle.
      reopen = s;
      break;
    }
  set_screen(app, Page::Series);
  // Comes after the switch, which resets `open_series_key` and closes the episodes panel.
  if (reopen) {
    app.ui.selected_index = 0;
    screen_services(app).open_series(app, std::move(*reopen));
  }
}

void toggle_compact_window(App& app) {
  ScreenServices& sv = screen_services(app);
  close_second_screen(app);
  // The mode before the flip: entering compact mode (`was` false) asks for on top true and
  // decorations false, leaving it asks for the reverse.
  bool was = app.ui.compact_window;
  app.ui.compact_window = !was;
  sv.set_window_on_top(!was);
  sv.set_window_decorated(was);
  if (!was) {
    app.ui.channel_list_shown = false;
    app.services.gui->set_zoom(1.0f);
    sv.set_window_inner_size(400, 225);
  } else {
    sv.set_window_inner_size(1280, 720);
  }
}

void toggle_fullscreen(App& app) {
  ScreenServices& sv = screen_services(app);
  bool full = sv.window_fullscreen().value_or(false);
  sv.set_window_fullscreen(!full);
}

void toggle_favourite_channel(App& app, const std::string& name) {
  // Names are taken before the rebuild, while the rows still match the list. If the playing
  // channel moves from row 7 to row 0, its name finds row 0 afterwards.
  std::optional<std::string> main_name, second_name;
  if (app.live.live_playback && app.live.live_playback->channel_row < app.live.channels().size())
    main_name = app.live.channels()[app.live.live_playback->channel_row].name();
  if (app.live.second_screen && app.live.second_screen->live &&
      app.live.second_screen->live->channel_row < app.live.channels().size())
    second_name = app.live.channels()[app.live.second_screen->live->channel_row].name();

  base::toggle_entry(app.live.channel_lists.favourites, name);
  base::write_data_file("favoritos.txt", app.live.channel_lists.favourites);
  app.services.catalogue->rebuild_channel_list(app);

  // The playing rows follow their channels whatever the rebuild did with them.
  if (main_name)
    if (auto r = row_of(app, *main_name)) app.live.live_playback->channel_row = *r;
  if (second_name)
    if (auto r = row_of(app, *second_name)) app.live.second_screen->live->channel_row = *r;
}

void save_vod_favourites(App& app, const std::string& key) {
  base::toggle_entry(app.library.favourite_titles, key);
  base::write_data_file("favoritos-vod.txt", app.library.favourite_titles);
}

}  // namespace nucleo
