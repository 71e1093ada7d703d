#pragma once
// Runs one of the live playback engine's operations on the App's records, with the App as
// the engine's host (status line, telemetry, page changes). Keys, the live screens and the
// playback port all reach the engine this way. GUI thread only.
#include <cstdint>
#include <functional>

#include "reproducao/ao_vivo.h"

namespace nucleo {

struct App;

// The two-screen operations, for keys, the player screen and screen switching.
void swap_screens(App& app);
void close_second_screen(App& app);
// A live channel reopens at that source without probing; a title replays from it.
void switch_to_source(App& app, uint64_t index);
// Moves the title's subtitles by `step` seconds (kept to hundredths).
void adjust_subtitle_delay(App& app, double step);

void with_live_engine(
    App& app,
    const std::function<void(reproducao::LiveContext&, reproducao::LiveHost&)>& operation);

}  // namespace nucleo
