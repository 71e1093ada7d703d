#pragma once
// The player's controls over the video: the live and on-demand control bars with the
// window row, the on-demand top bar, the small button groups (radio, empty screen, second
// screen, skip, next-episode prompt), the on-demand overlay with its timeline, the
// next-episode card and the episodes panel with its host. Each group draws into the
// current layout or a given rect and acts on the App at once. GUI thread only, in a frame.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogo/biblioteca.h"
#include "catalogo/metadados.h"
#include "nucleo/app.h"
#include "nucleo/portas_telas.h"
#include "tela/aovivo/telas.h"
#include "tela/base/icones.h"

namespace tela::player {

using aovivo::LiveScreensState;

// ---- groups (in the current layout) ----
void draw_live_control_bar(nucleo::App& app, LiveScreensState& st, nucleo::ScreenServices& sv);
void draw_vod_control_bar(nucleo::App& app, LiveScreensState& st, nucleo::ScreenServices& sv,
                          const reproducao::EpisodeContext* context);
void draw_player_bottom_bar(nucleo::App& app);
void draw_window_mode_buttons(nucleo::App& app);
// Sets `back` when the back button is clicked.
void draw_vod_top_bar(nucleo::App& app, nucleo::ScreenServices& sv, bool is_series, bool& back,
                      const std::string& title, const std::string& subtitle,
                      const reproducao::EpisodeContext* context);
void draw_radio_controls(nucleo::App& app);
void draw_player_top_buttons(nucleo::App& app);
void draw_close_second_screen_button(nucleo::App& app);
void draw_skip_marker_button(nucleo::App& app, uint8_t kind);
void draw_next_episode_prompt_buttons(nucleo::App& app);
// An episode's still in [min, max] (asked for once it has an address), or `fallback` over a
// faint fill while it has none.
void paint_episode_still(ImDrawList* dl, nucleo::App& app, const catalogo::EpisodeInfo* d,
                         ImVec2 min, ImVec2 max, Icon fallback, uint8_t icon_alpha);

// ---- the on-demand side of the player screen; `smin`/`smax` is the window's content ----
// The skip button or the next-episode card, whenever a live channel or a title plays.
void draw_skip_or_prompt(nucleo::App& app, bool overlay_shown, ImVec2 smin, ImVec2 smax);
// The overlay of the current title (top bar, logo, times, timeline, control bar).
void draw_vod_overlay(nucleo::App& app, LiveScreensState& st, nucleo::ScreenServices& sv,
                      ImVec2 smin, ImVec2 smax);
// The episodes panel with its host (seasons, remembered season, cards, playing a click).
void draw_episodes_panel_host(nucleo::App& app, ImVec2 smin, ImVec2 smax);

// ---- the episodes panel's parts ----
struct EpisodesPanelReport {
  std::optional<uint32_t> picked_season;
  bool close = false;
  std::optional<catalogo::EpisodeEntry> chosen;
};
// The header row in the current layout.
void draw_player_episodes_panel(const std::vector<uint32_t>& seasons, uint32_t shown,
                                EpisodesPanelReport& report);
// The scrolling card row in (min, max). Only cards on screen are painted and ask for stills.
void scroll_player_episodes(nucleo::App& app, const std::vector<catalogo::EpisodeEntry>& cards,
                            const reproducao::EpisodeContext& context, uint32_t shown,
                            const std::vector<catalogo::EpisodeInfo>& descriptions, ImVec2 min,
                            ImVec2 max, EpisodesPanelReport& report);

}  // namespace tela::player
