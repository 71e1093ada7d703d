#pragma once
// The opening video's start: the built-in clip written to the temporary folder and opened
// in a muted player of its own. GUI thread (App construction).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>

#include "mpv/player.h"

namespace nucleo {

struct App;

struct OpeningVideo {
  uint8_t phase = 255;  // 255 none, 0 playing, 1 ending, 2 finished
  bool position_seen = false;
  std::chrono::steady_clock::time_point phase_time{};
  mpv::PlayerRef player;
};
inline constexpr uint8_t kOpeningNone = 255, kOpeningPlaying = 0, kOpeningEnding = 1,
                         kOpeningFinished = 2;

// The clip's bytes (part of the program).
std::span<const unsigned char> opening_clip();

// "quorvex-abertura.mp4" in the temporary folder, rewritten unless it already has the
// clip's exact size and is a plain file of this user that no one else can write. False
// when it could not be written.
bool ensure_opening_clip(const std::filesystem::path& path);

// Phase lengths: the video is cut after 9 s, ends at once without a position by 1.5 s;
// the veil closes in 0.28 s and opens in 0.45 s.
inline constexpr auto kOpeningLongest = std::chrono::seconds(9);
inline constexpr auto kOpeningNoPositionAfter = std::chrono::milliseconds(1500);
inline constexpr auto kOpeningEndingFor = std::chrono::milliseconds(280);
inline constexpr auto kOpeningFinishedFor = std::chrono::milliseconds(450);

// Starts the opening video unless QUORV_FOTO or QUORV_SEM_ABERTURA is set; leaves the
// phase at "none" when the clip or its player can't be had.
void start_opening_video(App& app);

// Frame step 7 while the phase is not none: a key or a completed click skips (and is
// taken out of the frame's input, so it neither types nor acts), the player's position
// and end move the phases on, and a finished veil goes away after its fade.
void advance_opening_video(App& app);

}  // namespace nucleo
