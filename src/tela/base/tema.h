#pragma once
// The look every screen shares: the dark theme, the background picture painted under
// everything, and the two veils over the whole window (the opening veil, which hides the
// application while the opening video plays and fades it in afterwards, and the modal
// veil behind the centred windows). GUI thread only, except the pure helpers.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "tela/base/camada.h"

struct ImGuiContext;

namespace tela {

// The opening video's state as the App keeps it.
struct OpeningState {
  uint8_t phase =
      255;  // 0 playing, 1 veil closing over the video, 2 opening onto the app, 255 none
  bool video_showing = false;
  std::chrono::steady_clock::time_point phase_start;
};

// Opacity of the opening veil (0..1) at `now`.
float fade_alpha(const OpeningState& s, std::chrono::steady_clock::time_point now);
// The veil colour (11,15,42) at opacity `a`, premultiplied: each byte trunc(k·a + 0.5).
Cor veil_colour(float a);
// Texture coordinates (u0, v0, u1, v1) of a centred cover fit of a tw × th picture into
// an rw × rh rectangle (heights of 0 count as 1).
ImVec4 cover_uv(float tw, float th, float rw, float rh);

// Installs the theme into the current context (fonts: fontes.h).
void install_theme();

// Background colour, the picture (cover-fitted) and the tint, under everything.
void paint_app_background(ImVec2 min, ImVec2 max);
// The opening veil above everything (nothing at opacity ≤ 0).
void paint_opening_veil(float opacity);
// Black at alpha 140 over the whole window, beneath the modal window drawn next; it takes
// the mouse, so the page behind gets no clicks.
void paint_modal_veil();

// The built-in background picture (JPEG bytes).
std::string_view background_jpeg();

}  // namespace tela
