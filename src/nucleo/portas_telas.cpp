#include "nucleo/portas_telas.h"

#include "nucleo/app.h"
#include "nucleo/telemetria.h"

namespace nucleo {

void ScreenServices::report_play_stop(App&) { nucleo::report_play_stop(); }

void ScreenServices::switch_vod_base(App& app, std::string key) {
  if (key == app.vod_base_key && !app.films.empty()) return;
  app.vod_base_key = std::move(key);
  app.films.clear();
  app.series_list.clear();
  app.season_episodes.clear();
  app.open_series_key.reset();
  app.selected_index = 0;
}

}  // namespace nucleo
