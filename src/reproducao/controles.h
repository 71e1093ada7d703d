#pragma once
// Player controls shared by every input (keys, control bars, remote, phone): volume and
// mute of both players, pause, speed, relative seek, fill or fit, the overlay, skipping an
// intro marker; and the small operations that end something playing (leaving a title or a
// radio for live TV, stopping the radio, ending the opening clip). GUI thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reproducao/ao_vivo.h"

namespace reproducao {

inline constexpr uint32_t kMaxVolume = 130;
// How long a control keeps the player overlay up.
inline constexpr std::chrono::seconds kOverlayShown{3};

// The mute decision for both players.
struct MuteDecision {
  bool main_mute = false;
  bool second_mute = true;
};
// From the TV audio state ("0", "1", "mute"), two-screen mode, the focused side and
// whether a phone takes the sound. The user's mute switch is applied on top.
MuteDecision decide_mute(const std::string& tv_audio, bool two_screens, uint8_t audio_focus,
                         bool phone_takes_audio);

void apply_volume_and_mute(LiveContext& c, LiveHost& h);
void change_volume(LiveContext& c, LiveHost& h, int32_t step);
void toggle_mute(LiveContext& c, LiveHost& h);
void toggle_pause(LiveContext& c, LiveHost& h);
void seek_relative(LiveContext& c, double seconds);
// The target of a relative seek: never below 0, and never past duration − 1 when the
// duration is known (1 s or more); an unknown duration clamps at 0 only.
double relative_seek_target(double position, double duration, double seconds);
void toggle_fill_screen(LiveContext& c);
void set_playback_speed(LiveContext& c, LiveHost& h, float speed);
// The shortest decimal text that reads back as the same float ("1", "1.25", "0.5").
std::string speed_text(float speed);
void show_player_overlay(LiveContext& c);

// An intro, recap or preview marker of the playing title (kind 2, credits, never counts).
struct MarkerSpan {
  std::optional<double> end;
  double start = 0;
  uint8_t kind = 0;  // 0 intro, 1 recap, 2 credits, 3 preview
};
inline constexpr uint8_t kMarkerCredits = 2;
// The first marker that covers `position`: start ≤ position < (end, else duration) − 1.
std::optional<MarkerSpan> find_current_marker(const std::optional<std::vector<MarkerSpan>>& markers,
                                              double position, double duration);
// Seeks past the marker under the playhead (to duration − 1, at least 0, without an end).
void skip_current_marker(LiveContext& c, const std::optional<std::vector<MarkerSpan>>& markers,
                         double position, double duration);

// Ends on-demand or radio playback before the remote tunes a channel.
void leave_media_for_live_tv(LiveContext& c, LiveHost& h);
void stop_radio(LiveContext& c);
// What the status line says when a radio can't play because no sound output opens.
std::string radio_without_sound_text(const std::string& station);
// Ends the opening clip: phase finished, its player stopped and released.
void finish_opening_video(uint8_t& phase, Instant& phase_time, PlayerRef& player);

}  // namespace reproducao
