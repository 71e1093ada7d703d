#pragma once
// The on-demand catalogue's data: the parsers of the index, search list, title sheets,
// films pages, series lists, season files, section lists and highlights (pure, any
// thread); the process-wide base address list with its start-up latch; the protected
// "vod/" cache; and the loaders that fetch, cache and parse (worker threads).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogo/biblioteca.h"
#include "catalogo/consulta_fichas.h"

namespace catalogo {

// ---- parsers ----

// Unsigned decimal, one leading "+" allowed; anything else (and overflow) gives 0.
uint64_t parse_count(std::string_view text);

// The parts of a link list as addresses: whole "http" parts unchanged, "n:path" parts as
// base n + path (+ ".mp4" when the path holds no "."); other parts dropped.
std::vector<std::string> expand_link_list(std::string_view list,
                                          const std::vector<std::string>& bases);

struct VodIndexText {
  std::vector<std::string> bases;  // the "base:" addresses, in line order
  std::vector<VodIndexEntry> entries;
};
VodIndexText parse_index_text(std::string_view text);
std::vector<SearchEntry> parse_search_list(std::string_view text);
TitleSheetIndex build_title_sheet_index(std::string_view text);
// Versions keep only addresses on enabled servers; films without versions are dropped.
std::vector<FilmEntry> parse_films_page(std::string_view text, bool reserved,
                                        const std::vector<std::string>& bases);
std::vector<SeriesEntry> parse_series_list(std::string_view text);
// The episodes of the first section whose name and label equal the series', sorted
// stably by (season, episode).
std::vector<EpisodeEntry> parse_season_file(std::string_view text, const SeriesEntry& series,
                                            const std::vector<std::string>& bases);
// Every section with at least one episode, in file order.
std::vector<SectionSeries> parse_section_list(std::string_view text,
                                              const std::vector<std::string>& bases);
std::vector<HighlightRow> parse_highlights(std::string_view text);
// Stable, by the folded title.
void sort_films_by_folded_title(std::vector<FilmEntry>& films);

// ---- base addresses ----

// The addresses the index announced. Reading waits while an index loader is still at its
// base-address step, so a list parsed at start-up doesn't lose its numbered links.
std::vector<std::string> base_urls_snapshot();
void replace_base_urls(std::vector<std::string> urls);
// Held by a running index loader until its base-address step ends (or it ends).
class BaseStepHold {
 public:
  BaseStepHold();
  ~BaseStepHold();
  BaseStepHold(const BaseStepHold&) = delete;
  BaseStepHold& operator=(const BaseStepHold&) = delete;
  void release();

 private:
  bool held_ = true;
};

// ---- names and the protected cache ----

// "%23" for exactly "#"; otherwise the key with every byte but ASCII letters, digits and
// "-._~" percent-encoded.
std::string index_file_key(std::string_view key);
// A data-service file of the vod tree: its name there and its cache name ("%23" turned
// into "hash"), absent when the key would leave the cache folder.
struct VodFileName {
  std::string remote;
  std::optional<std::string> cache;
};
// prefix + key + suffix, as "filmes-" "#" ".txt".
VodFileName vod_file_name(std::string_view prefix, std::string_view key, std::string_view suffix);
// The cache name of a plain file name; nothing for "/", "\", "?", control bytes, "." or "..".
std::optional<std::string> vod_cache_name(std::string_view name);
// "vod" in the data folder, created when missing.
std::filesystem::path vod_cache_dir();
// The "QRV1" file as text; an untagged UTF-8 file is returned and rewritten protected.
std::optional<std::string> read_protected_cache(const std::filesystem::path& path);
// Protected and written atomically; when protection fails the old file is deleted.
void write_protected_cache(const std::filesystem::path& path, std::string_view text);
inline constexpr int64_t kVodFreshSeconds = 6 * 3600;
// A fresh cache (under 6 h, not in the future), else the download (cached even when
// empty), else nothing: a stale cache is never used.
std::optional<std::string> get_index_text(const VodFileName& name);

// ---- loaders (worker threads) ----

struct VodIndexSinks {
  std::function<void(std::vector<VodIndexEntry>)> index;
  std::function<void(std::vector<SearchEntry>)> search;
  std::function<void(TitleSheetIndex)> sheets;
};
// Index (network first, then the cache), search list and title sheets. `hold` is released
// when the base addresses are settled; one is taken when none is given.
void load_vod_index(const VodIndexSinks& sinks, std::shared_ptr<BaseStepHold> hold = nullptr);
std::vector<FilmEntry> load_film_list(std::string_view base_key, bool include_restricted);
std::vector<SeriesEntry> load_series_list(std::string_view base_key);
std::vector<EpisodeEntry> load_season_file(std::string_view base_key, const SeriesEntry& series);
std::vector<HighlightRow> load_highlights();
// Kind 4 "animes", others "doramas". Empty when the folder setting is unusable.
std::vector<SectionSeries> load_section_list(uint8_t kind);
// The "pasta_secoes" setting when it is a relative path of plain segments.
std::optional<std::string> section_folder();

}  // namespace catalogo
