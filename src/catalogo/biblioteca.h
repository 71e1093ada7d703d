#pragma once
// Records of the on-demand library as the worker messages carry them. No loader for
// them is built yet; these are the shapes the message pump and the App rely on.
// Plain values, any thread; a worker builds them and gives them up when it sends.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace catalogo {

struct VodIndexEntry {
  std::string key;  // base key ("A", "B", ...)
  std::string name;
  std::string address;
};

struct FilmVersion {
  std::string label;
  std::vector<std::string> links;
};

struct FilmEntry {
  std::string name;
  std::vector<FilmVersion> versions;  // may be empty
};

struct SeriesEntry {
  std::string name;
  std::string second;
  uint32_t first_number = 0;
  uint32_t second_number = 0;
};

struct SeasonEpisodeEntry {
  std::string version;
  std::vector<std::string> links;
  uint32_t season = 0;
  uint32_t episode = 0;
};

// One animes or doramas record: a series and its episodes.
struct SectionRecord {
  SeriesEntry series;
  std::vector<SeasonEpisodeEntry> episodes;
};

struct HighlightRow {
  std::string title;
  std::vector<std::string> names;
};

struct SearchEntry {
  std::string name;
  std::string second;
  std::string third;
  uint8_t is_series = 0;  // non-zero: series
  bool operator==(const SearchEntry&) const = default;
};

// Covers and metadata ids of "fichas.txt".
struct TitleSheetIndex {
  std::vector<std::string> names;
  std::map<std::string, std::string> film_covers;    // name → cover address
  std::map<std::string, std::string> series_covers;  // name → cover address
  std::map<std::string, uint32_t> metadata_ids;      // "f|name" / "s|name" → id
  std::map<int64_t, std::string> id_to_name;         // id (negated for a series) → name
};

}  // namespace catalogo
