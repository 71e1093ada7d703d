// The title grid's list and its cache on the App.
#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "base/texto.h"
#include "catalogo/consulta_fichas.h"
#include "nucleo/app.h"
#include "nucleo/paginas/cartoes.h"
#include "nucleo/paginas/chaves.h"
#include "nucleo/paginas/paginas.h"

namespace nucleo {
namespace {

std::array<uint64_t, 3> grid_lengths(const App& app) {
  return {app.library.search_list.size(), app.library.films.size(), app.library.series_list.size()};
}

bool same_inputs(const GridListKey& k, const App& app, const std::array<uint64_t, 3>& lengths) {
  return k.page == app.ui.current_page && k.data_generation == app.data_generation &&
         k.sort == app.ui.grid_sort && k.restricted == app.live.channel_lists.restricted_enabled &&
         k.lengths == lengths && k.search_text == app.ui.library_search_text &&
         k.genre_filter == app.ui.genre_filter && k.base_key == app.library.vod_base_key &&
         k.title_favourites == app.library.favourite_titles;
}

// The query must arrive folded, since only the name is folded here. An empty query matches every
// name and skips the folding.
bool matches_query(std::string_view folded_query, std::string_view name) {
  return folded_query.empty() || base::fold_text(name).find(folded_query) != std::string::npos;
}

// Changes only a to z; the bytes of accented letters pass through untouched, so UTF-8 text stays
// valid.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Keeps the order of the series list; the chosen sort has no effect here.
GridList section_grid(const App& app, std::string_view query, catalogo::SheetLookup& sheets) {
  GridList out;
  const std::string& genre = app.ui.genre_filter;
  for (const auto& s : app.library.series_list) {
    if (!matches_query(query, s.name) ||
        !catalogo::title_sheet_index_contains(sheets, s.name, true, genre))
      continue;
    // A label "Dublado" with 12 episodes gives "Dublado · 12 episódios"; without a label the
    // separator is left out too.
    std::string text = s.label.empty() ? "" : s.label + " · ";
    text += std::to_string(s.episode_count) + " episódios";
    out.push_back({s.name, app.library.vod_base_key, std::move(text), true});
  }
  return out;
}

GridList reserved_grid(const App& app, std::string_view query, catalogo::SheetLookup& sheets) {
  GridList out;
  const std::string& genre = app.ui.genre_filter;
  for (const auto& f : app.library.films) {
    if (!f.reserved || !matches_query(query, f.name) ||
        !catalogo::title_sheet_index_contains(sheets, f.name, false, genre))
      continue;
    std::string versions;
    // Version keys "hd" and "4k" become "HD · 4K"; the separator goes in only once there is text
    // before it.
    for (const auto& v : f.versions) {
      if (!versions.empty()) versions += " · ";
      versions += upper_ascii(v.key);
    }
    out.push_back({f.name, app.library.vod_base_key, std::move(versions), false});
  }
  return out;
}

GridList titles_grid(App& app, std::string_view query, catalogo::SheetLookup& sheets) {
  const Page page = app.ui.current_page;
  // Refreshed here as well, because the grid can be built without the page rows. The key vectors
  // run parallel to the list, so index i means the same entry in both.
  const auto& keys = refresh_search_list_keys(app, current_year_bound());
  const auto& list = app.library.search_list;
  const bool favourites_page = page == Page::Favourites;
  const bool want_series = page == Page::Series || page == Page::Animes || page == Page::Doramas;
  const std::string& genre = app.ui.genre_filter;
  std::unordered_set<std::string_view> favourites;
  if (favourites_page)
    favourites.insert(app.library.favourite_titles.begin(), app.library.favourite_titles.end());

  std::vector<uint32_t> kept;
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& e = list[i];
    // The favourites page mixes films and series; the other pages keep just one kind.
    if (!favourites_page && e.is_series != want_series) continue;
    if (!keys.has_name[i]) continue;
    if (favourites_page && !favourites.count(e.name)) continue;
    if (!query.empty() && keys.folded_names[i].find(query) == std::string::npos) continue;
    if (!catalogo::title_sheet_index_contains(sheets, e.name, e.is_series, genre)) continue;
    kept.push_back(static_cast<uint32_t>(i));
  }
  // A query keeps the list's own order; otherwise A to Z or newest first, titles that
  // begin with a symbol last in both.
  if (query.empty()) {
    const bool newest = app.ui.grid_sort == 0;
    // Indices are sorted instead of entries, since the keys are found by index. Under newest
    // first, titles of 2024 named "b" and "a" and one without a year come out as "a", "b" and then
    // the yearless one, whose year 0 is the lowest. The stable sort leaves full ties in list
    // order.
    std::stable_sort(kept.begin(), kept.end(), [&](uint32_t a, uint32_t b) {
      if (keys.odd_start[a] != keys.odd_start[b]) return keys.odd_start[a] < keys.odd_start[b];
      if (newest && keys.years[a] != keys.years[b]) return keys.years[a] > keys.years[b];
      return keys.folded_names[a] < keys.folded_names[b];
    });
  }
  GridList out;
  out.reserve(kept.size());
  for (uint32_t i : kept) out.push_back(list[i]);
  return out;
}

}  // namespace

SharedGridList build_grid_list(App& app) {
  auto& cache = app.pages.grid_cache;
  const auto lengths = grid_lengths(app);
  // A hit answers the same shared list, without folding the query or opening the sheets.
  if (cache.list && cache.key && same_inputs(*cache.key, app, lengths)) return cache.list;

  // Filled by position, in the member order of GridListKey. It holds the raw search text, so an
  // added trailing space causes a rebuild even though the trimmed query is the same.
  GridListKey key{
      app.ui.current_page, app.data_generation,          app.ui.library_search_text,
      app.ui.genre_filter, app.library.vod_base_key,     app.live.channel_lists.restricted_enabled,
      app.ui.grid_sort,    app.library.favourite_titles, lengths};
  const std::string query = base::fold_text(base::trim_unicode(app.ui.library_search_text));
  // One lookup serves the whole build and is passed to whichever builder runs.
  catalogo::SheetLookup sheets(app.library.vod_covers);
  GridList list;
  switch (app.ui.current_page) {
    case Page::Animes:
    case Page::Doramas:
      list = section_grid(app, query, sheets);
      break;
    case Page::Adult:
      list = reserved_grid(app, query, sheets);
      break;
    default:
      list = titles_grid(app, query, sheets);
      break;
  }
  // The new list takes the place of the old one without altering it, so a holder of the earlier
  // pointer keeps a complete list. The key follows only once the list is ready.
  cache.list = std::make_shared<const GridList>(std::move(list));
  cache.key = std::move(key);
  return cache.list;
}

}  // namespace nucleo
