// The on-demand catalogue's text files: every parser reads any bytes without a fault, and
// what they return keeps its promises (no empty versions or sections, seasons in order,
// links that are addresses).
#include <algorithm>

#include "catalogo/sob_demanda.h"
#include "comum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace catalogo;
  std::string_view text = fuzz::text(data, size);
  const std::vector<std::string> bases{"http://a/", "http://b/"};

  (void)parse_count(text);
  for (const auto& link : expand_link_list(text, bases))
    fuzz::check(link.starts_with("http"), "a link that is not an address");
  auto index = parse_index_text(text);
  (void)parse_search_list(text);
  (void)build_title_sheet_index(text);
  (void)parse_highlights(text);

  auto films = parse_films_page(text, false, index.bases.empty() ? bases : index.bases);
  for (const auto& f : films) {
    fuzz::check(!f.versions.empty(), "a film without versions");
    for (const auto& v : f.versions) fuzz::check(!v.urls.empty(), "a version without links");
  }
  sort_films_by_folded_title(films);

  for (const auto& series : parse_series_list(text)) {
    auto eps = parse_season_file(text, series, bases);
    fuzz::check(std::is_sorted(eps.begin(), eps.end(),
                               [](const EpisodeEntry& a, const EpisodeEntry& b) {
                                 return std::tie(a.season, a.episode) <
                                        std::tie(b.season, b.episode);
                               }),
                "episodes out of order");
    for (const auto& e : eps) fuzz::check(!e.urls.empty(), "an episode without links");
  }
  for (const auto& s : parse_section_list(text, bases))
    fuzz::check(!s.episodes.empty(), "an empty section");
  return 0;
}
