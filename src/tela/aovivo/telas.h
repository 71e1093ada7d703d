#pragma once
// The live TV screens: the channel list panel, the player screen with its overlay and
// menus, and the programme-guide window. Each draws from the App and applies what was
// clicked in the same frame. `LiveScreensState` holds what must outlive a frame and is not
// the App's: the derived-row cache and the track lists. GUI thread only.
#include <imgui.h>

#include <optional>
#include <string>

#include "nucleo/app.h"
#include "nucleo/portas_telas.h"
#include "tela/aovivo/modelo.h"
#include "tela/base/camada.h"

namespace tela::aovivo {

struct LiveScreensState {
  ChannelRowCache rows;
  TrackListCache tracks;
  // Which menu pop-up is open ("" none).
  std::string open_menu;
};

struct RowResponse {
  Response response;
  bool star_clicked = false;
};
// One 68-high channel row at (min, max) of the current window.
RowResponse draw_channel_row(nucleo::App& app, ImVec2 min, ImVec2 max, uint64_t row, bool playing,
                             bool selected);

// A key press of the down arrow, or else the up arrow, in this frame's input.
bool arrow_pressed(const nucleo::App& app);

// The side panel at (min, max).
void draw_channel_list_panel(nucleo::App& app, LiveScreensState& st, ImVec2 min, ImVec2 max);
// The player screen in the area; `screen` is the window's content rect.
void draw_player_screen(nucleo::App& app, LiveScreensState& st, nucleo::ScreenServices& sv,
                        ImVec2 min, ImVec2 max, ImVec2 screen_min, ImVec2 screen_max);
// The live overlay (drawn by the player screen under the overlay rule).
void draw_live_overlay(nucleo::App& app, LiveScreensState& st, nucleo::ScreenServices& sv,
                       ImVec2 area_min, ImVec2 screen_min, ImVec2 screen_max);
// The tracks and sources buttons with their menus, in the current layout.
void draw_tracks_menu(nucleo::App& app, LiveScreensState& st, nucleo::ScreenServices& sv);
void draw_source_chooser_panel(nucleo::App& app, LiveScreensState& st, nucleo::ScreenServices& sv);
// The programme-guide window in the area.
void draw_guide_window(nucleo::App& app, LiveScreensState& st, ImVec2 min, ImVec2 max);
// The chip at the bottom of a two-screen half.
void draw_status_badge(ImDrawList* dl, float left, float bottom, std::string_view text,
                       bool with_icon);

}  // namespace tela::aovivo
