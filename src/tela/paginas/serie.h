#pragma once
// The series page: header, season pills and episode cards grouped by episode number, one
// button per version when an episode has several. It reports what the user asked for and
// the dispatcher applies it; the season rules below are pure. GUI thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogo/biblioteca.h"
#include "catalogo/metadados.h"

namespace nucleo {
struct App;
}

namespace tela::paginas {

// Season and episode of a progress key "… · T<s> E<e>"; (0, 0) when it doesn't parse.
std::pair<uint32_t, uint32_t> parse_episode_key(std::string_view key);

// The series' last watched episode: the progress key of the series greatest in byte
// order (so "T10 E1" sorts before "T2 E1").
struct LastWatched {
  uint32_t season = 0, episode = 0;
  std::optional<std::pair<double, double>> progress;  // position, duration
  bool found() const { return progress.has_value(); }
};
template <typename Map>
LastWatched last_watched(const Map& progress, const std::string& series) {
  const std::string prefix = series + " · ";
  const std::string* best = nullptr;
  std::pair<double, double> at;
  for (const auto& [key, value] : progress) {
    if (!key.starts_with(prefix)) continue;
    if (!best || key > *best) {
      best = &key;
      at = {value.position, value.duration};
    }
  }
  LastWatched w;
  if (!best) return w;
  std::tie(w.season, w.episode) = parse_episode_key(*best);
  w.progress = at;
  return w;
}

// Season numbers of the entries, ascending, each once.
std::vector<uint32_t> seasons_of(const std::vector<catalogo::SeasonEpisodeEntry>& entries);
// The season to show: a chosen one that exists, else the last watched, else the first;
// 1 without seasons.
uint32_t select_season(uint32_t selected, bool chosen, const std::vector<uint32_t>& seasons,
                       uint32_t last_watched_season);

struct EpisodeGroup {
  uint32_t episode = 0;
  std::vector<std::pair<size_t, std::string>> versions;  // entry index, version text
};
// The selected season's entries grouped by episode number (versions in file order),
// ascending by number.
std::vector<EpisodeGroup> group_episodes(const std::vector<catalogo::SeasonEpisodeEntry>& entries,
                                         uint32_t season);
bool episode_watched(uint32_t season, uint32_t episode, uint32_t resume_season,
                     uint32_t resume_episode);
// "45 min · faltam 12 min · overview" with the parts that exist; the single version's
// label stands in for the resume text.
std::string episode_info_line(std::optional<uint32_t> runtime,
                              const std::optional<std::string>& resume_text,
                              const EpisodeGroup& group, std::string_view overview);
size_t series_columns(float width);
// "Continuar T2 E3" / "Assistir T1 E1"; the entry index to play. Nothing without entries.
std::optional<std::pair<std::string, size_t>> series_watch_button(
    const std::vector<catalogo::SeasonEpisodeEntry>& entries, const LastWatched& last);

struct SeriesPageInput {
  const catalogo::SeriesEntry* series = nullptr;
  const catalogo::TitleMetadata* metadata = nullptr;
  LastWatched last;
  std::vector<uint32_t> seasons;
  uint32_t selected_season = 0;
  const std::vector<catalogo::EpisodeInfo>* infos = nullptr;
};
struct SeriesPageResult {
  bool back = false;
  std::optional<uint32_t> season;
  std::optional<size_t> play;
  bool favourite = false;
};
// Draws the page in the current top-down layout.
SeriesPageResult draw_series_page(nucleo::App& app, const SeriesPageInput& in);

}  // namespace tela::paginas
