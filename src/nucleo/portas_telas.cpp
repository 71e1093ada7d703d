/*
 * Forwards stop reports to telemetry and resets the App's library fields, so a new base or series
 * starts without the previous one's season episodes.
 */
#include "nucleo/portas_telas.h"

#include "nucleo/app.h"
#include "nucleo/telemetria.h"

namespace nucleo {

void ScreenServices::report_play_stop(App&) {
  // Unqualified, the name would find this method instead.
  nucleo::report_play_stop();
}

void ScreenServices::switch_vod_base(App& app, std::string key) {
  // While films is empty, even the same key goes on to clear the lists and selection.
  if (key == app.library.vod_base_key && !app.library.films.empty()) return;
  app.library.vod_base_key = std::move(key);
  app.library.films.clear();
  app.library.series_list.clear();
  app.library.season_episodes.clear();
  app.library.open_series_key.reset();
  app.ui.selected_index = 0;
}

void ScreenServices::open_series(App& app, catalogo::SeriesEntry series) {
  app.library.open_series_key = catalogo::SeriesPage{series.name, 0, series};
  app.library.season_episodes.clear();
  app.library.selected_season = 0;
  app.library.season_chosen = false;
}

}  // namespace nucleo
