/*
 * Runs the two-screen mode by moving whole players between the main slot and the second one,
 * without reloading a stream. Opening parks the playing channel in the second slot and puts the
 * spare or a new player in the main one; swapping exchanges both; closing stops the second player
 * and keeps it as the spare. A player and its playback record have to move together, and
 * audio_focus tells which side the main player is on, so volume and mute are applied again after
 * each change.
 */
#include "reproducao/multitela.h"

#include <utility>

#include "reproducao/controles.h"

namespace reproducao {

using namespace mpv;  // the binding's calls

void open_second_screen(LiveContext& c, LiveHost& h) {
  if (c.second_screen || !c.main_player) return;
  if (c.audio_pass_through) {
    h.set_status_line(
        "Multi tela fica indisponivel com audio pass-through: o receiver usa um unico dispositivo "
        "HDMI "
        "exclusivo.");
    return;
  }
  if (h.vod_current()) {
    h.set_status_line("A multi tela é para os canais ao vivo");
    return;
  }
  PlayerRef p = std::move(c.second_player);
  c.second_player.reset();
  if (!p) {
    // Created before anything is moved, so a failure leaves the first screen as it was.
    auto made = create_mpv_player(resolve_libmpv_path(), c.upscaling_mode, false, h.waker());
    if (!made) {
      h.report_error_event(made.error());
      h.set_status_line("Não deu para abrir a segunda tela");
      return;
    }
    p = std::move(*made);
  }
  c.second_screen = SecondScreen{std::move(c.live_playback), std::move(c.main_player)};
  // A moved-from optional still holds a value; without the reset the new main player would seem to
  // be playing the old channel.
  c.live_playback.reset();
  c.main_player = std::move(p);
  c.audio_focus = 1;
  apply_volume_and_mute(c, h);
  h.show_channel_list_for_second_screen();
  h.set_status_line("Multi tela: escolha o canal da segunda tela");
}

void close_second_screen(LiveContext& c, LiveHost& h) {
  if (!c.second_screen) return;
  SecondScreen closing = std::move(*c.second_screen);
  c.second_screen.reset();
  if (closing.player) run_command(*closing.player, {"stop"});
  c.second_player = std::move(closing.player);
  c.audio_focus = 0;
  auto& phone = h.phone_link();
  if (phone.tv_audio_state() != "mute") phone.set_tv_audio_state("0");
  apply_volume_and_mute(c, h);
}

void swap_screens(LiveContext& c, LiveHost& h) {
  if (!c.second_screen || !c.main_player) return;
  std::swap(c.main_player, c.second_screen->player);
  std::swap(c.live_playback, c.second_screen->live);
  // Flips 0 and 1: the players changed slots but not sides, so the main one is now on the other
  // side.
  c.audio_focus = static_cast<uint8_t>(1 - c.audio_focus);
  if (c.live_playback) c.selected_channel_row = c.live_playback->channel_row;
  auto& phone = h.phone_link();
  if (!(phone.phone_link_active() && phone.any_phone_takes_audio()) &&
      phone.tv_audio_state() != "mute")
    phone.set_tv_audio_state(c.audio_focus == 1 ? "1" : "0");
  apply_volume_and_mute(c, h);
}

std::vector<LiveScreen> list_live_screens(const LiveContext& c) {
  if (!c.main_player) return {};
  if (!c.second_screen) return {LiveScreen{c.main_player, 0, c.live_playback}};
  // With audio_focus 1 the main player is on the right (1) and the other on the left (0), so the
  // other is listed first.
  LiveScreen main{c.main_player, c.audio_focus == 1 ? 1u : 0u, c.live_playback};
  LiveScreen other{c.second_screen->player, c.audio_focus == 1 ? 0u : 1u, c.second_screen->live};
  if (main.side == 0) return {main, other};
  return {other, main};
}

std::vector<PlayingPlayer> list_playing_players(const LiveContext& c, LiveHost& h) {
  // A started film or a radio uses the main player alone, so these cases come before the live
  // halves, of which one without a channel is left out.
  if (h.vod_current() && h.vod_started()) {
    if (!c.main_player) return {};
    return {PlayingPlayer{c.main_player, 0, 1}};
  }
  if (c.current_radio) {
    if (!c.main_player) return {};
    return {PlayingPlayer{c.main_player, 0, 0}};
  }
  std::vector<PlayingPlayer> out;
  for (auto& s : list_live_screens(c))
    if (s.live) out.push_back(PlayingPlayer{s.player, s.side, 0});
  return out;
}

}  // namespace reproducao
