/*
 * Carries out screen requests by editing the App's records directly and asking the playback port
 * for the player work; a request with nothing to act on returns quietly.
 */
#include "nucleo/servicos_telas.h"

#include <cmath>

#include "nucleo/app.h"

namespace nucleo {

void ScreenServices::swap_screens(App& app) {
  if (!app.second_screen) return;
  std::swap(app.main_player, app.second_screen->player);
  std::optional<LivePlayback> other = app.second_screen->live;
  app.second_screen->live = app.live_playback;
  app.live_playback = other;
  // The players have changed places, so flipping the focus keeps the sound on the same stream.
  app.audio_focus = app.audio_focus == 0 ? 1 : 0;
}

void ScreenServices::close_second_screen(App& app) {
  if (!app.second_screen) return;
  if (app.second_screen->player) {
    app.services.playback->run_command(app.second_screen->player, {"stop"});
    // The stopped player is kept for reuse.
    app.second_player = app.second_screen->player;
  }
  app.second_screen.reset();
  app.audio_focus = 0;
}

void ScreenServices::switch_to_source(App& app, uint64_t index) {
  if (app.live_playback) {
    app.services.playback->open_live_channel(app, app.live_playback->channel_row, index, false);
  } else if (app.current_vod && index < app.current_vod->sources.size()) {
    app.services.playback->play_vod_source(app, app.current_vod->key, app.current_vod->sources, index, true);
  }
}

void ScreenServices::adjust_subtitle_delay(App& app, double step) {
  if (!app.current_vod) return;
  // Rounds to hundredths so repeated steps do not drift: 0.1 + 0.2 is stored as 0.3.
  double d = std::round((app.current_vod->subtitle_delay + step) * 100.0) / 100.0;
  app.current_vod->subtitle_delay = d;
  if (app.main_player) app.services.playback->set_sub_delay(app.main_player, d);
}

void ScreenServices::switch_vod_base(App& app, std::string key) {
  // The same key still clears everything while the film list is empty.
  if (key == app.vod_base_key && !app.films.empty()) return;
  app.vod_base_key = std::move(key);
  app.films.clear();
  app.series_list.clear();
  app.season_episodes.clear();
  app.open_series_key.reset();
  app.selected_index = 0;
}

}  // namespace nucleo
