#pragma once
// The on-demand library's part of the App: the index and lists of the current base, the
// section lists, highlights and search list, the open series, the details and person
// pages, the radios, and the image cache with its loaders' queue. GUI thread only; workers
// send whole lists through the worker channel and the core swaps them in.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "catalogo/biblioteca.h"
#include "catalogo/imagens.h"
#include "catalogo/metadados.h"
#include "catalogo/radio.h"

namespace catalogo {

struct LoadingFlags {
  bool vod_list_loading = false;
  bool highlights_loading = false;
  bool details_loading = false;
  bool person_credits_loading = false;
  bool radios_loading = false;
  bool section_lists_requested = false;
};

// The open series: its name (`key`), its page scroll, and the whole entry, whose label
// and file number pick its episodes.
struct SeriesPage {
  std::string key;
  uint32_t scroll_row = 0;
  SeriesEntry entry;
};

// The films and series lists' load of one base. One runs at a time; one that brought no
// title, or whose answers did not all come by `deadline`, is not started again before
// `retry_at`. `id` tells its answers from a load's before it (0: none started yet).
struct VodBaseLoad {
  std::string key;
  bool restricted = false;  // the films list includes the restricted one
  uint32_t id = 0;
  uint8_t awaited = 0;    // answers still on their way: films, series
  bool brought = false;   // a list with a title arrived
  uint32_t failures = 0;  // loads of `key` in a row that brought nothing
  // Past this, answers still awaited count as never coming.
  std::chrono::steady_clock::time_point deadline{};
  std::chrono::steady_clock::time_point retry_at{};
};

struct LibraryState {
  std::vector<VodIndexEntry> vod_index;
  std::string vod_base_key = "A";
  std::vector<FilmEntry> films;
  std::vector<SeriesEntry> series_list;
  VodBaseLoad base_load;
  std::optional<std::vector<SeriesEntry>> saved_series_list;
  std::map<uint8_t, std::vector<SectionRecord>> section_lists;
  std::vector<HighlightRow> highlights;
  TitleSheetIndex vod_covers;
  std::vector<SearchEntry> search_list;
  std::vector<std::string> favourite_titles;
  std::optional<SeriesPage> open_series_key;
  std::vector<SeasonEpisodeEntry> season_episodes;
  uint32_t selected_season = 0;
  // Season 0 is also "none chosen": this tells a chosen season 0 from none.
  bool season_chosen = false;
  std::vector<RadioEntry> radios;

  // Details and person pages.
  std::optional<std::pair<std::string, uint8_t>> details_key;  // key and kind
  std::shared_ptr<const TitleMetadata> details;                // shared with the metadata cache
  DetailsOrigin details_context;
  std::optional<std::pair<uint32_t, std::string>> person_id;  // id and name
  std::optional<PersonDetails> person_details;
  std::optional<std::string> person_photo;
  std::vector<PersonTitle> person_titles;

  // The texture cache (`cache`: a null handle is the pending mark), the requests of the
  // frame being drawn (`frame_requests`), the 342-pixel poster keys (`poster_keys`) and the
  // queue shared with the six image loaders (`queue`).
  Images images;
  // The section episode map: series name to its episodes.
  std::map<std::string, std::vector<SeasonEpisodeEntry>> episodes_cache;
  std::set<std::string> metadata_requests;
  std::set<std::pair<uint32_t, uint32_t>> season_requests;  // (database id, season)

  LoadingFlags loading_flags;
};

// The stored list of a section kind (animes 4, doramas 5), or null while it is not
// loaded; valid until the list is replaced.
inline const std::vector<SectionRecord>* section_list_by_kind(const LibraryState& library,
                                                              uint8_t kind) {
  auto it = library.section_lists.find(kind);
  return it == library.section_lists.end() ? nullptr : &it->second;
}

}  // namespace catalogo
