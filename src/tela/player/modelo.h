#pragma once
// The decisions of the player's controls, apart from drawing: the speed menu, the volume
// slider and mute look, time texts, where the skip button and the prompt sit, the prompt's
// and the title block's lines, and the episodes panel's seasons and cards.
// Pure functions on plain values; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogo/biblioteca.h"
#include "catalogo/metadados.h"
#include "reproducao/estado.h"
#include "tela/base/icones.h"

namespace tela::player {

// The speed menu's choices, in order.
inline constexpr float kSpeedChoices[] = {0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f};
// The pill is selected whenever the speed is not exactly 1.
bool speed_pill_selected(float speed);

// The volume a slider value gives: NaN → 0, else limited to 0..130 and truncated.
uint32_t volume_from_slider(float value);

struct MuteLook {
  Icon icon = Icon::Som;
  bool active = false;
};
// "Mudo" while muted or at volume 0; active only while the user muted.
MuteLook mute_look(bool muted, uint32_t volume);

// "07:05" under an hour, "1:02:03" from one; negative or NaN count as 0, huge values stop
// at the largest 64-bit second.
std::string format_duration(double seconds);

// How far above the window bottom the skip button and the prompt card sit.
float prompt_bottom_offset(bool overlay_shown, bool on_demand);

// The skip button's label for a marker kind ("Pular abertura").
std::string_view marker_label(uint8_t kind);

// A description of `episode` in `descriptions`, the first with that number.
const catalogo::EpisodeInfo* find_description(
    const std::vector<catalogo::EpisodeInfo>* descriptions, uint32_t episode);

// The prompt's second line: "T1 E3 · Nome", or "Temporada 1 · Episódio 3" without a name.
std::string prompt_second_line(uint32_t season, uint32_t episode,
                               const catalogo::EpisodeInfo* description);

// A title text split at its first " · ".
struct TitleParts {
  std::string title;
  std::string subtitle;
};
TitleParts split_title(std::string_view text);

// The two lines of the on-demand top bar: the title without its year suffix, and the
// subtitle extended with " · " and the episode's name once its description is known.
struct TitleBlock {
  std::string title;
  std::string line;  // empty: no second line
};
TitleBlock title_block(std::string_view title, std::string_view subtitle,
                       const reproducao::EpisodeContext* context,
                       const std::vector<catalogo::EpisodeInfo>* descriptions);

// The episodes panel's seasons: distinct, ascending.
std::vector<uint32_t> distinct_seasons(const std::vector<catalogo::EpisodeEntry>& entries);
// The season the panel shows: the remembered one when the series has it, else the current.
uint32_t shown_season(std::optional<uint32_t> remembered, const std::vector<uint32_t>& seasons,
                      uint32_t current);
// The cards of a season: by episode number, the first entry of each number kept.
std::vector<catalogo::EpisodeEntry> season_cards(const std::vector<catalogo::EpisodeEntry>& entries,
                                                 uint32_t season);
// What a clicked card plays: the same episode in the version being watched when listed,
// else the clicked entry itself.
catalogo::EpisodeEntry version_to_play(const reproducao::EpisodeContext& context,
                                       const catalogo::EpisodeEntry& clicked);
// The key under which an episode's watch progress is saved ("Série · T1 E3").
std::string episode_progress_key(const std::string& series, uint32_t season, uint32_t episode);
// The card's title line: "3. Nome", or "3. Episódio 3" without a name.
std::string card_title(uint32_t episode, const catalogo::EpisodeInfo* description);
// The fraction a saved (position, duration) shows: 0..1, 0 without a duration.
float progress_fraction(double position, double duration);

// The timeline's fraction under a pointer x over [x0, x1]: limited to 0..1.
float timeline_fraction(float x, float x0, float x1);

}  // namespace tela::player
