/*
 * Decides which view fills the page area and draws the person, details and series views itself,
 * while rows, grid and settings go to the drawers passed in. Each view drawn here copies what it
 * needs from the App, draws inside a scrolling area, collects an action and applies it once the
 * drawing is over. That order matters because the apply functions can close the very page whose
 * data was just drawn. The views share app.library for what is open and app.ui for the page, the
 * selection and the search text.
 */
#include "tela/paginas/paginas.h"

#include <algorithm>

#include "base/texto.h"
#include "catalogo/banco_filmes.h"
#include "nucleo/app.h"
#include "nucleo/ficha.h"
#include "nucleo/portas_telas.h"
#include "nucleo/teclas.h"
#include "nucleo/troca_tela.h"
#include "reproducao/progresso.h"
#include "tela/base/camada.h"
#include "tela/paginas/pecas.h"
#include "tela/paginas/pessoa.h"

namespace tela::paginas {

using nucleo::Page;

// The order of the tests is the stacking order: a person page covers the details card, which
// covers a series, which covers the page. A person without an open details card is not shown.
// grid_mode matters only to the four catalogue pages.
PageView choose_view(bool details_open, bool person_open, bool series_open, Page page,
                     bool grid_mode) {
  if (details_open && person_open) return PageView::Person;
  if (details_open) return PageView::Details;
  if (series_open) return PageView::Series;
  switch (page) {
    case Page::Home:
    case Page::Events:
    case Page::OnDemand:
    case Page::Radios:
    case Page::Search:
      return PageView::Rows;
    case Page::Settings:
      return PageView::Settings;
    case Page::Films:
    case Page::Series:
    case Page::Animes:
    case Page::Doramas:
      return grid_mode ? PageView::Grid : PageView::Rows;
    default:
      return PageView::Grid;
  }
}

// An area 600 high gives 180, while 900 would give 270 and is cut to 230.
float hero_height(Page page, float h) {
  if (page == Page::Search) return 128;
  return std::clamp(0.3f * h, 150.0f, 230.0f);
}

std::string_view empty_rows_message(const EmptyRowsState& s) {
  if (s.page == Page::Search) {
    // The length is counted in characters after trimming, so a lone "é" with spaces around it
    // still asks for more typing.
    if (base::utf8_length(base::trim(s.search_text)) < 2)
      return "Digite o nome — os resultados aparecem enquanto você digita.";
    return "Nada com esse nome. Confira a grafia ou tente uma parte do nome.";
  }
  // An agenda that has not loaded falls through to the loading text at the end, even if the failed
  // flag is set. Radios do the same while their list is loading.
  if (s.page == Page::Events && s.events_loaded) {
    if (s.events_failed)
      return "Não deu para carregar a agenda agora. Tentando de novo em um minuto.";
    return "Nenhum jogo nos canais da lista agora. A agenda se atualiza sozinha.";
  }
  if (s.page == Page::Radios && s.radios_empty && !s.radios_loading)
    return "Sem rádios por enquanto. Confira a internet e abra de novo.";
  return "Carregando…";
}

namespace {

void switch_page(nucleo::App& app, Page page) {
  if (app.services.core) app.services.core->set_screen(app, page);
}

// A highlight's primary action: anime and drama entries (and entries without a base)
// open their kind's grid searching the title; others open through their base.
void open_highlight_entry(nucleo::App& app, const catalogo::HighlightOrigin& h) {
  const auto& rows = app.library.highlights;
  // The origin holds positions rather than the entry itself, so both are checked against the list
  // as it is now; a position past the end does nothing.
  if (h.row >= rows.size() || h.entry >= rows[h.row].entries.size()) return;
  // A copy, because the calls below receive the whole App and the entry is still read after them.
  const catalogo::HighlightEntry e = rows[h.row].entries[h.entry];
  if (e.kind == 'a' || e.kind == 'd') {
    // The base first: switching it after the page would empty the list the page just
    // filled, and the grid would find nothing.
    if (!e.base_key.empty()) nucleo::screen_services(app).switch_vod_base(app, e.base_key);
    switch_page(app, e.kind == 'a' ? Page::Animes : Page::Doramas);
  } else {
    const catalogo::SavedTitleRef ref{e.title, e.label, e.base_key, e.kind != 'f'};
    // An entry with a base is opened directly and returns before the grid search below is touched.
    // Without a base, the search by title is the way in.
    if (!e.base_key.empty()) {
      if (app.services.on_demand) app.services.on_demand->open_saved_title(app, ref);
      return;
    }
    switch_page(app, e.kind == 'f' ? Page::Films : Page::Series);
  }
  // Set after the page switch, so that nothing the switch does to the filters or the search text
  // can replace them.
  app.ui.grid_mode = true;
  app.ui.genre_filter.clear();
  app.ui.library_search_text = e.title;
  app.ui.selected_index = 0;
}

}  // namespace

void apply_details_action(nucleo::App& app, DetailsAction action) {
  auto& lib = app.library;
  if (std::holds_alternative<details::Close>(action)) {
    nucleo::dismiss_details_card(app);
  } else if (std::holds_alternative<details::Primary>(action)) {
    // The origin is used once: taken before the card closes.
    catalogo::DetailsOrigin origin = std::move(lib.details_context);
    // A moved-from variant still holds its old alternative, so the empty origin has to be stored
    // explicitly for it to count as used.
    lib.details_context = catalogo::NoOrigin{};
    nucleo::close_details_card(app);
    if (auto* saved = std::get_if<catalogo::SavedTitleRef>(&origin)) {
      if (app.services.on_demand) app.services.on_demand->open_saved_title(app, *saved);
    } else if (auto* h = std::get_if<catalogo::HighlightOrigin>(&origin)) {
      open_highlight_entry(app, *h);
    }
  } else if (std::holds_alternative<details::ToggleFavourite>(action)) {
    if (lib.details_key) nucleo::save_vod_favourites(app, std::string(lib.details_key->first));
  } else if (auto* p = std::get_if<details::OpenPerson>(&action)) {
    if (app.services.library) app.services.library->open_person_page(app, p->id, p->name, p->photo);
  }
}

// The title is opened with a SavedTitleRef as its origin, the same kind that apply_details_action
// handles for the primary button.
void apply_person_action(nucleo::App& app, DetailsAction action) {
  if (std::holds_alternative<details::Close>(action)) {
    nucleo::close_person_page(app);
  } else if (auto* t = std::get_if<details::OpenTitle>(&action)) {
    if (app.services.library)
      app.services.library->open_title_details(
          app, t->name, t->is_series,
          catalogo::SavedTitleRef{t->name, t->is_series ? "Série" : "Filme", t->base_key,
                                  t->is_series});
  }
}

// Season and favourite are handled first and independently. Going back wins over playing, so a
// result holding both only closes the series.
void apply_series_result(nucleo::App& app, const SeriesPageResult& r) {
  auto& lib = app.library;
  if (r.season) {
    lib.selected_season = *r.season;
    lib.season_chosen = true;
    // Selection jumps to the first episode of the chosen season, so that the next arrow step
    // starts there: with episodes of seasons 1, 1, 2, choosing 2 selects index 2. A season with no
    // episodes in the list leaves the index as it was.
    const auto& e = lib.season_episodes;
    for (size_t i = 0; i < e.size(); ++i)
      if (e[i].season == *r.season) {
        app.ui.selected_index = i;
        break;
      }
  }
  if (r.favourite && lib.open_series_key)
    nucleo::save_vod_favourites(app, std::string(lib.open_series_key->entry.name));
  if (r.back) {
    lib.open_series_key.reset();
  } else if (r.play) {
    app.ui.selected_index = *r.play;
    if (app.services.on_demand) app.services.on_demand->play_selected_episode(app);
  }
}

namespace {

bool arrow_pressed(const nucleo::App& app) {
  for (const auto& k : app.input.keys)
    if (k.key == nucleo::Key::ArrowDown || k.key == nucleo::Key::ArrowUp ||
        k.key == nucleo::Key::ArrowLeft || k.key == nucleo::Key::ArrowRight)
      return true;
  return false;
}

// The series' last watched episode, walked again only when the progress file changed.
LastWatched remembered_last_watched(const std::string& series) {
  struct Memo {
    std::string series;
    uint64_t generation = 0;
    bool valid = false;
    LastWatched value;
  };
  static Memo memo;
  const uint64_t gen = reproducao::progress_generation();
  // One entry is kept, so changing series walks the map again. `valid` stops the blank memo from
  // matching an empty name at generation 0.
  if (memo.valid && memo.series == series && memo.generation == gen) return memo.value;
  // The lock is held during the walk over the map. Because the generation was read before it, a
  // change in between leaves the memo with an older number and the next call walks again.
  auto lock = reproducao::ensure_progress_loaded();
  memo = {series, gen, true, last_watched(lock.map, series)};
  return memo.value;
}

ImVec2 inset_min(ImVec2 min) {
  return {min.x + 56, min.y + 16};
}
ImVec2 inset_max(ImVec2 max) {
  return {max.x - 56, max.y - 16};
}

void draw_details_view(nucleo::App& app, ImVec2 min, ImVec2 max) {
  // Needs details_key to be set, which choose_view ensures. The key and the metadata pointer are
  // copied, since applying the action can close the card that owns them.
  const auto [key, kind] = *app.library.details_key;
  const std::shared_ptr<const catalogo::TitleMetadata> m = app.library.details;
  draw_details_backdrop(app, min, max, m ? m->backdrop_url : std::nullopt);
  std::optional<DetailsAction> action;
  show_page_scroll("ficha", inset_min(min), inset_max(max),
                   [&] { action = draw_details_card(app, key, kind == 1, m.get()); });
  if (action) apply_details_action(app, std::move(*action));
}

void draw_person_view(nucleo::App& app, ImVec2 min, ImVec2 max) {
  fill_rect(ImGui::GetWindowDrawList(), min, max, Cor{7, 9, 13, 170});
  PersonPageInput in;
  in.name = app.library.person_id->second;
  // PersonPageInput holds pointers to the details and the titles, so these local copies must live
  // until the scroll area has run its body.
  const std::optional<catalogo::PersonDetails> details = app.library.person_details;
  if (details) in.details = &*details;
  in.small_photo = app.library.person_photo;
  const std::vector<catalogo::PersonTitle> titles = app.library.person_titles;
  in.titles = &titles;
  std::optional<DetailsAction> action;
  show_page_scroll("pessoa", inset_min(min), inset_max(max),
                   [&] { action = draw_person_page(app, in); });
  if (action) apply_person_action(app, std::move(*action));
}

void draw_series_view(nucleo::App& app, ImVec2 min, ImVec2 max) {
  auto& lib = app.library;
  // A copy, because a result with `back` resets open_series_key, and `in` points to this entry
  // throughout the drawing.
  const catalogo::SeriesEntry series = lib.open_series_key->entry;
  const catalogo::TitleRecord m = catalogo::cached_title_metadata(series.name, true);
  draw_details_backdrop(app, min, max, m ? m->backdrop_url : std::nullopt);
  SeriesPageInput in;
  in.series = &series;
  in.metadata = m.get();
  in.seasons = seasons_of(lib.season_episodes);
  in.last = remembered_last_watched(series.name);
  // Keyboard steps walk the whole episode list; the season pills follow them.
  if (arrow_pressed(app) && app.ui.selected_index < lib.season_episodes.size()) {
    lib.selected_season = lib.season_episodes[app.ui.selected_index].season;
    lib.season_chosen = true;
  }
  // Worked out each frame and not stored: the list may still be loading, and a fall-back
  // kept now would pass for a choice later.
  in.selected_season =
      select_season(lib.selected_season, lib.season_chosen, in.seasons, in.last.season);
  // Kept in a local so that the raw pointer in `in` stays valid while drawing. It is null when
  // there is no library service, and the page is drawn all the same.
  std::shared_ptr<const std::vector<catalogo::EpisodeInfo>> infos;
  if (app.services.library)
    infos = app.services.library->request_season_episodes(app, series.name, in.selected_season);
  in.infos = infos.get();
  SeriesPageResult result;
  show_page_scroll("pagina-da-serie", inset_min(min), inset_max(max),
                   [&] { result = draw_series_page(app, in); });
  apply_series_result(app, result);
}

}  // namespace

bool arrow_key_pressed(const nucleo::App& app) {
  for (const auto& k : app.input.keys)
    if (k.key == nucleo::Key::ArrowDown || k.key == nucleo::Key::ArrowUp ||
        k.key == nucleo::Key::ArrowLeft || k.key == nucleo::Key::ArrowRight)
      return true;
  return false;
}

// Rows, grid and settings are handed over before an area is opened here, because draw_rows_page
// opens the "pagina" area itself. An empty drawer leaves the page blank. For the other views,
// end_area is called whether or not begin_area returned true.
void draw_page_content(nucleo::App& app, ImVec2 min, ImVec2 max, const PageDrawers& drawers) {
  const auto& lib = app.library;
  const PageView view =
      choose_view(lib.details_key.has_value(), lib.person_id.has_value(),
                  lib.open_series_key.has_value(), app.ui.current_page, app.ui.grid_mode);
  if (view == PageView::Rows || view == PageView::Grid || view == PageView::Settings) {
    const auto& draw = view == PageView::Rows   ? drawers.rows
                       : view == PageView::Grid ? drawers.grid
                                                : drawers.settings;
    if (draw) draw(app, min, max);
    return;
  }
  if (begin_area("pagina", min, max, Layer::Panel)) {
    if (view == PageView::Person)
      draw_person_view(app, min, max);
    else if (view == PageView::Details)
      draw_details_view(app, min, max);
    else
      draw_series_view(app, min, max);
  }
  end_area();
}

}  // namespace tela::paginas
