#pragma once
// Glue between the App and the shell's screens: the plain views the top bar and the
// modal windows draw, made from the App's fields, and the App-side effects of the top
// bar's page choice. The frame (the core's ports) calls these around the drawing
// functions of topo.h, janelas.h and tema.h. GUI thread only.
#include <chrono>
#include <cstdint>

#include "nucleo/app.h"
#include "tela/base/dialogos.h"
#include "tela/base/tema.h"
#include "tela/base/topo.h"

namespace tela {

TopBarView top_bar_view(const nucleo::App& app, int64_t now_unix);
// Applies a chosen page: the list-visible flag, the details card closed, then either the
// screen's start (open series, grid mode and focus cleared) or `set_screen` (and the
// search field's focus flag).
void apply_page_choice(nucleo::App& app, uint8_t chosen);

UpdateNoticeView update_notice_view(const nucleo::UpdateInfo& info);
OpeningState opening_state(const nucleo::OpeningVideo& video);
// Seconds left for the first waiting phone at `now`.
uint32_t pairing_seconds_left(const nucleo::PairingRequest& request,
                              std::chrono::steady_clock::time_point now);

}  // namespace tela
