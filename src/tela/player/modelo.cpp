/*
 * Turns playback and catalogue values into the texts, fractions and lists that the player's
 * controls show, keeping no state between calls. For the episodes panel the functions form a
 * chain: distinct_seasons gives the sorted list that shown_season searches, season_cards builds
 * the row for the season it returns, and version_to_play turns a clicked card into the entry to
 * start. find_description feeds the functions that add an episode's name, and its result points
 * into the caller's vector, so that vector must stay alive and unchanged while the pointer is
 * used.
 */
#include "tela/player/modelo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "catalogo/titulo.h"
#include "reproducao/sob_demanda.h"

namespace tela::player {

bool speed_pill_selected(float speed) {
  return speed != 1.0f;
}

uint32_t volume_from_slider(float value) {
  // Limited as a float first: casting an out-of-range float to an integer is undefined.
  if (std::isnan(value)) return 0;
  return static_cast<uint32_t>(std::clamp(value, 0.0f, 130.0f));
}

MuteLook mute_look(bool muted, uint32_t volume) {
  // The two fields can differ: volume 0 without muting gives the Mudo icon with active false.
  return {muted || volume == 0 ? Icon::Mudo : Icon::Som, muted};
}

std::string format_duration(double seconds) {
  int64_t s = 0;
  // 2^63 itself does not fit: anything from there on is the largest value.
  constexpr double kTwo63 = 9223372036854775808.0;
  // NaN fails both comparisons, as negatives do, and leaves s at 0. The upper bound is tested
  // before the cast because converting a double that doesn't fit in int64_t is undefined.
  if (seconds >= kTwo63)
    s = std::numeric_limits<int64_t>::max();
  else if (seconds > 0)
    s = static_cast<int64_t>(seconds);
  char buf[48];
  // Fractions are already cut off: 3725.9 becomes 3725, which gives 1 hour, 3725 / 60 % 60 = 2
  // minutes and 5 seconds, "1:02:05". Hours are not padded and may grow to 16 digits, which still
  // fits the buffer.
  if (s < 3600)
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return buf;
}

float prompt_bottom_offset(bool overlay_shown, bool on_demand) {
  // 190 clears the overlay's timeline, whose click area reaches 120 pixels above the bottom in
  // draw_vod_overlay.
  return overlay_shown && on_demand ? 190.0f : 48.0f;
}

std::string_view marker_label(uint8_t kind) {
  switch (kind) {
    case 1:
      return "Pular recapitulação";
    case 2:
      return "Pular créditos";
    case 3:
      return "Pular prévia";
    default:
      return "Pular abertura";
  }
}

const catalogo::EpisodeInfo* find_description(
    const std::vector<catalogo::EpisodeInfo>* descriptions, uint32_t episode) {
  // A null list means no descriptions are at hand; callers get the same null as for an unlisted
  // episode and need one check.
  if (!descriptions) return nullptr;
  for (const auto& d : *descriptions)
    if (d.episode_number == episode) return &d;
  return nullptr;
}

std::string prompt_second_line(uint32_t season, uint32_t episode,
                               const catalogo::EpisodeInfo* description) {
  if (description && !description->name.empty())
    return "T" + std::to_string(season) + " E" + std::to_string(episode) + " · " +
           description->name;
  return "Temporada " + std::to_string(season) + " · Episódio " + std::to_string(episode);
}

TitleParts split_title(std::string_view text) {
  const auto at = text.find(" · ");
  if (at == std::string_view::npos) return {std::string(text), {}};
  // The separator's length is taken in bytes, since the dot takes more than one in UTF-8. Later
  // separators stay in the subtitle: "A · B · C" gives "A" and "B · C".
  return {std::string(text.substr(0, at)),
          std::string(text.substr(at + std::string_view(" · ").size()))};
}

TitleBlock title_block(std::string_view title, std::string_view subtitle,
                       const reproducao::EpisodeContext* context,
                       const std::vector<catalogo::EpisodeInfo>* descriptions) {
  TitleBlock b{catalogo::strip_year_suffix(title), std::string(subtitle)};
  // An empty subtitle stays empty even when the episode's name is known, so the name never stands
  // alone on the second line.
  if (b.line.empty() || !context) return b;
  if (const auto* d = find_description(descriptions, context->episode)) b.line += " · " + d->name;
  return b;
}

std::vector<uint32_t> distinct_seasons(const std::vector<catalogo::EpisodeEntry>& entries) {
  std::vector<uint32_t> seasons;
  for (const auto& e : entries) seasons.push_back(e.season);
  std::sort(seasons.begin(), seasons.end());
  // std::unique drops only equal neighbours, so the sort must come first: 2, 1, 2 becomes 1, 2, 2
  // and then 1, 2.
  seasons.erase(std::unique(seasons.begin(), seasons.end()), seasons.end());
  return seasons;
}

uint32_t shown_season(std::optional<uint32_t> remembered, const std::vector<uint32_t>& seasons,
                      uint32_t current) {
  // The binary search needs `seasons` ascending, as distinct_seasons returns it.
  if (remembered && std::binary_search(seasons.begin(), seasons.end(), *remembered))
    return *remembered;
  return current;
}

std::vector<catalogo::EpisodeEntry> season_cards(const std::vector<catalogo::EpisodeEntry>& entries,
                                                 uint32_t season) {
  std::vector<catalogo::EpisodeEntry> cards;
  for (const auto& e : entries)
    if (e.season == season) cards.push_back(e);
  // Stability matters: entries with the same number keep their listed order, so the unique step
  // below keeps the one listed first. For episodes 2a, 1, 2b the result is 1, 2a.
  std::stable_sort(cards.begin(), cards.end(),
                   [](const auto& a, const auto& b) { return a.episode < b.episode; });
  cards.erase(std::unique(cards.begin(), cards.end(),
                          [](const auto& a, const auto& b) { return a.episode == b.episode; }),
              cards.end());
  return cards;
}

catalogo::EpisodeEntry version_to_play(const reproducao::EpisodeContext& context,
                                       const catalogo::EpisodeEntry& clicked) {
  for (const auto& e : context.season_entries)
    if (e.season == clicked.season && e.episode == clicked.episode && e.version == context.version)
      return e;
  return clicked;
}

std::string episode_progress_key(const std::string& series, uint32_t season, uint32_t episode) {
  return reproducao::episode_title(series, season, episode);
}

std::string card_title(uint32_t episode, const catalogo::EpisodeInfo* description) {
  const std::string n = std::to_string(episode);
  if (description && !description->name.empty()) return n + ". " + description->name;
  return n + ". Episódio " + n;
}

float progress_fraction(double position, double duration) {
  // Written as a negation so that a NaN duration is caught along with zero and negative ones.
  if (!(duration > 0) || std::isnan(position)) return 0;
  return static_cast<float>(std::clamp(position / duration, 0.0, 1.0));
}

float timeline_fraction(float x, float x0, float x1) {
  // An empty or reversed range gives 0 instead of dividing by zero.
  if (!(x1 > x0)) return 0;
  // With a range from 120 to 1160, x = 380 gives 260 / 1040 = 0.25; a pointer past either end
  // gives 0 or 1.
  return std::clamp((x - x0) / (x1 - x0), 0.0f, 1.0f);
}

}  // namespace tela::player
