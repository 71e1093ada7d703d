#pragma once
// Painting players into the GUI: ImGui draw callbacks that let libmpv render straight into
// the window (one screen), or into a framebuffer of the player's own, only when it has a
// new picture, copied into its half (two screens, or one screen while the GUI changes
// over an unchanged picture). Each callback is followed by ImGui's
// reset-render-state callback, so what is drawn after it lies on top of the video.
// GUI thread only. A pending callback keeps its player alive until the next frame begins.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "mpv/player.h"

struct ImDrawList;
struct ImDrawCmd;
struct ImDrawData;

namespace mpv {

// In GUI points, like ImGui's coordinates.
struct VideoRect {
  float left = 0, top = 0, right = 0, bottom = 0;
};

// Once per frame, before any callback is added (the add functions also call it): lets go
// of the previous frame's callbacks, finishes players released on other threads and
// deletes the framebuffers of players that are gone.
void begin_video_frame();

// At shut-down, with the GL context still current: drops the callbacks still queued (they
// hold their players), frees every player's framebuffer and finishes released players, so
// no libmpv core outlives the window.
void end_video();

// Receives render-context failures of the reporting bodies (the App sends them to
// telemetry as "error" events). Unset: they are only kept as the player's render error.
void set_render_error_reporter(std::function<void(const std::string&)> reporter);

// The picture covers the whole target framebuffer, whatever `rect` says. `quiet` drops
// render-context errors (the opening video).
void add_direct_video_callback(ImDrawList* draw_list, PlayerRef player, VideoRect rect, bool quiet);
// The picture fills exactly `rect`, through the player's own framebuffer.
void add_offscreen_video_callback(ImDrawList* draw_list, PlayerRef player, VideoRect rect);

// For a window host that skips frames identical to the one on screen: when `cmd` is one of
// the callbacks above, a non-zero value that names what it paints (player, place, kind),
// with `changed` set when it would paint something new (a new picture from libmpv, or no
// kept picture yet). 0 for any other command.
uint64_t video_callback_identity(const ImDrawCmd& cmd, bool& changed);

// For a window host that paints a new picture without building the frame again: whether a
// player of the last built frame has a new picture due now.
bool video_has_new_picture();
// Whether the frame's first drawing is a whole-window video callback (it paints every pixel:
// the host need not clear the window first).
bool video_covers_window(const ImDrawData* draw_data);

// For the window host after each frame: when a player holds a new picture back until its
// display time, the earliest such time (then cleared). The host wakes for it.
std::optional<std::chrono::steady_clock::time_point> take_next_picture_due();

// The two layouts: the screen painted black, then the video whole or in two halves split
// at the middle with a two-pixel gap. The main player takes the right half when
// `main_on_right`.
void add_single_screen_video(ImDrawList* draw_list, PlayerRef player, VideoRect screen);
void add_two_screen_video(ImDrawList* draw_list, VideoRect screen, PlayerRef main_player,
                          PlayerRef second_player, bool main_on_right);

}  // namespace mpv
