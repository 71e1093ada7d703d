#pragma once
// Records of the on-demand library: bases of the index, films and series of a base, the
// search list, the title sheets, season episodes, section series and highlights. Plain
// values, any thread; a worker builds them and gives them up when it sends.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "catalogo/fichas.h"

namespace catalogo {

// One base of the index.
struct VodIndexEntry {
  std::string key;  // first column, untrimmed
  uint64_t title_count = 0;
  bool operator==(const VodIndexEntry&) const = default;
};

struct FilmVersion {
  std::string key;                // text before the first "="
  std::vector<std::string> urls;  // never empty
  bool operator==(const FilmVersion&) const = default;
};

struct FilmEntry {
  std::string name;
  std::vector<FilmVersion> versions;  // never empty, line order
  bool reserved = false;              // from the restricted page
  bool operator==(const FilmEntry&) const = default;
};

// A series of a base's list; also a section's series (file number 0) and the open series.
struct SeriesEntry {
  std::string name;
  std::string label;  // with the name, picks the series' section in its season file
  uint64_t file_number = 0;
  uint64_t episode_count = 0;
  bool operator==(const SeriesEntry&) const = default;
};

// One playable version of an episode.
struct EpisodeEntry {
  uint32_t season = 0;
  uint32_t episode = 0;
  std::string version;
  std::vector<std::string> urls;  // never empty
  bool operator==(const EpisodeEntry&) const = default;
};
using SeasonEpisodeEntry = EpisodeEntry;

// One series of a section list with its episodes, in file order.
struct SectionSeries {
  SeriesEntry series;
  std::vector<EpisodeEntry> episodes;
  bool operator==(const SectionSeries&) const = default;
};
using SectionRecord = SectionSeries;

struct HighlightEntry {
  std::string title;
  std::string base_key;  // empty: the entry only leads to a page
  std::string label;
  std::string image;  // picture prefix + picture name, or empty
  char kind = 'f';    // "f" film, "a" anime, "d" drama, other letters series
  bool operator==(const HighlightEntry&) const = default;
};

struct HighlightRow {
  std::string title;
  std::vector<HighlightEntry> entries;  // never empty
  bool operator==(const HighlightRow&) const = default;
};

struct SearchEntry {
  std::string name;
  std::string base_key;
  std::string release_date;
  bool is_series = false;
  bool operator==(const SearchEntry&) const = default;
};

// A saved title as the library pages hand it over (favourites, continue watching) and
// as the details card remembers it. `label` is the entry's release date text.
struct SavedTitleRef {
  std::string title;
  std::string label;
  std::string base_key;
  bool is_series = false;
  bool operator==(const SavedTitleRef&) const = default;
};
inline SavedTitleRef saved_title_ref(const SearchEntry& e) {
  return {e.name, e.release_date, e.base_key, e.is_series};
}

// Where the open details card came from: nowhere in particular, a highlight entry (by
// position), or a title reference (a search entry maps here too).
struct NoOrigin {
  bool operator==(const NoOrigin&) const = default;
};
struct HighlightOrigin {
  uint64_t row = 0;
  uint64_t entry = 0;
  bool operator==(const HighlightOrigin&) const = default;
};
using DetailsOrigin = std::variant<NoOrigin, HighlightOrigin, SavedTitleRef>;

}  // namespace catalogo
