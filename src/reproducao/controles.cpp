/*
 * Turns user input into changes of the App's playback fields and commands to the players. Pause,
 * speed, fill and mute record the choice first and then push it to a player if there is one, so a
 * choice made without a player is kept. Volume and mute share one step that reaches both screens'
 * players. The remaining operations compute seek targets from position and duration, or end a
 * radio, a title or the opening clip.
 */
#include "reproducao/controles.h"

#include <algorithm>
#include <charconv>

#include "base/velocidade.h"
#include "plataforma/relogio.h"

namespace reproducao {

using namespace mpv;  // the binding's calls

// With two screens and a phone taking the sound, the state names the side the television plays:
// "1" with focus 0 mutes the main player and lets the second sound, and "1" with focus 1 does the
// reverse. With no phone taking it, the focused main player is heard.
MuteDecision decide_mute(const std::string& tv_audio, bool two_screens, uint8_t audio_focus,
                         bool phone_takes_audio) {
  if (!two_screens || tv_audio == "mute") return {tv_audio == "mute", true};
  if (phone_takes_audio) {
    if (tv_audio.size() == 1) {
      const bool main_mute = tv_audio[0] != static_cast<char>('0' + (audio_focus ? 1 : 0));
      return {main_mute, !main_mute};
    }
    // A state longer or shorter than one character names no side, so both players stay silent.
    return {true, false};
  }
  return {false, true};
}

void apply_volume_and_mute(LiveContext& c, LiveHost& h) {
  auto& phone = h.phone_link();
  const bool phone_takes = phone.phone_link_active() && phone.any_phone_takes_audio();
  const auto d =
      decide_mute(phone.tv_audio_state(), c.second_screen.has_value(), c.audio_focus, phone_takes);
  auto apply = [&](MpvPlayer& p, bool mute) {
    set_volume(p, static_cast<int32_t>(c.volume_percent));
    // The user's switch can only add silence: while it is on, both players are muted whatever was
    // decided.
    set_property_string(p, "mute", mute || c.muted ? "yes" : "no");
  };
  if (c.main_player) apply(*c.main_player, d.main_mute);
  if (c.second_screen && c.second_screen->player) apply(*c.second_screen->player, d.second_mute);
}

void change_volume(LiveContext& c, LiveHost& h, int32_t step) {
  // The sum is signed and 64 bits wide, so a negative step can't wrap the unsigned volume: 3 with
  // step -5 gives -2 and ends at 0, while 128 with step 5 ends at 130.
  const int64_t sum = static_cast<int64_t>(c.volume_percent) + step;
  c.volume_percent = sum <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(sum, kMaxVolume));
  apply_volume_and_mute(c, h);
  h.set_status_line("volume " + std::to_string(c.volume_percent) + "%");
}

void toggle_mute(LiveContext& c, LiveHost& h) {
  c.muted = !c.muted;
  apply_volume_and_mute(c, h);
  c.overlay_until = plataforma::monotonic_now() + kOverlayShown;
}

void toggle_pause(LiveContext& c, LiveHost& h) {
  // A live channel or a radio is never paused: the call resumes it.
  c.vod_paused = h.vod_current() ? !c.vod_paused : false;
  if (c.main_player) set_property_string(*c.main_player, "pause", c.vod_paused ? "yes" : "no");
  c.overlay_until = plataforma::monotonic_now() + kOverlayShown;
}

double relative_seek_target(double position, double duration, double seconds) {
  // At position 95 of 100, a step of +10 gives 105, which the upper limit brings back to 99.
  double target = std::max(0.0, position + seconds);
  // Live streams report no duration; clamping to duration − 1 would jump to the start.
  if (duration >= 1.0) target = std::min(target, duration - 1.0);
  return target;
}

void seek_relative(LiveContext& c, double seconds) {
  if (!c.main_player) return;
  if (const auto pd = get_position_and_duration(*c.main_player))
    seek_absolute(*c.main_player, relative_seek_target(pd->first, pd->second, seconds));
  c.overlay_until = plataforma::monotonic_now() + kOverlayShown;
}

void toggle_fill_screen(LiveContext& c) {
  c.fill_screen = !c.fill_screen;
  if (c.main_player) set_property_string(*c.main_player, "panscan", c.fill_screen ? "1.0" : "0.0");
}

std::string speed_text(float speed) {
  return base::speed_number_text(speed);
}

void set_playback_speed(LiveContext& c, LiveHost& h, float speed) {
  c.playback_speed = speed;
  const std::string text = speed_text(speed);
  if (c.main_player) set_property_string(*c.main_player, "speed", text);
  h.set_status_line("velocidade " + text + "×");
}

void show_player_overlay(LiveContext& c) {
  c.overlay_until = plataforma::monotonic_now() + kOverlayShown;
}

std::optional<MarkerSpan> find_current_marker(const std::optional<std::vector<MarkerSpan>>& markers,
                                              double position, double duration) {
  if (!markers) return std::nullopt;
  for (const auto& m : *markers) {
    if (m.kind == kMarkerCredits || m.start > position) continue;
    // The last second is left out, so a marker from 10 to 40 stops matching at 39. Without an end
    // or a known duration (0), the limit is -1 and nothing matches.
    if (position < m.end.value_or(duration) - 1.0) return m;
  }
  return std::nullopt;
}

void skip_current_marker(LiveContext& c, const std::optional<std::vector<MarkerSpan>>& markers,
                         double position, double duration) {
  const auto m = find_current_marker(markers, position, duration);
  if (!m || !c.main_player) return;
  seek_absolute(*c.main_player, m->end ? *m->end : std::max(0.0, duration - 1.0));
}

void stop_radio(LiveContext& c) {
  // The stop is sent only if a radio was current, because the main player may be playing something
  // else.
  const bool was = c.current_radio.has_value();
  c.current_radio.reset();
  if (was && c.main_player) run_command(*c.main_player, {"stop"});
}

std::string radio_without_sound_text(const std::string& station) {
  return "Sem saída de som: " + station + " não tem como tocar neste computador";
}

void leave_media_for_live_tv(LiveContext& c, LiveHost& h) {
  h.go_to_live_page();
  if (h.vod_current()) h.end_vod_for_live();
  if (c.current_radio) stop_radio(c);
}

void finish_opening_video(uint8_t& phase, Instant& phase_time, PlayerRef& player) {
  phase = 2;
  phase_time = plataforma::monotonic_now();
  // The caller's reference is emptied before the stop is sent; the local one keeps the player
  // usable until the function returns.
  PlayerRef p = std::move(player);
  player.reset();
  if (p) run_command(*p, {"stop"});
}

}  // namespace reproducao
