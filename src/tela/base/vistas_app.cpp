/*
 * Turns App state into the plain views the shell draws, and a page choice back into App changes.
 * The choice is judged against the page that is current before anything is written, then its
 * effects are applied in a fixed order.
 */
#include "tela/base/vistas_app.h"

#include "nucleo/ficha.h"

namespace tela {

TopBarView top_bar_view(const nucleo::App& app, int64_t now_unix) {
  TopBarView v;
  v.page = static_cast<uint8_t>(app.ui.current_page);
  v.restricted_unlocked = app.live.channel_lists.restricted_enabled;
  if (app.live.current_radio) v.radio_name = app.live.current_radio->name;
  v.now_unix = now_unix;
  return v;
}

void apply_page_choice(nucleo::App& app, uint8_t chosen) {
  const PageChoiceEffect e = page_choice_effect(static_cast<uint8_t>(app.ui.current_page), chosen);
  if (e.set_list_visible) app.ui.channel_list_shown = true;
  if (e.close_details_card) nucleo::close_details_card(app);
  if (e.reset_to_start) {
    app.library.open_series_key.reset();
    app.ui.grid_mode = false;
    app.ui.selected_row = 0;
    app.ui.selected_index = 0;
  }
  // The switch goes through the core instead of writing current_page here; without a core none is
  // requested, though the other effects still apply.
  if (e.set_screen && app.services.core)
    app.services.core->set_screen(app, static_cast<nucleo::Page>(*e.set_screen));
  if (e.focus_search) app.ui.focus_search = true;
}

UpdateNoticeView update_notice_view(const nucleo::UpdateInfo& info) {
  return UpdateNoticeView{info.version, info.notes, info.window_seconds_left};
}

OpeningState opening_state(const nucleo::OpeningVideo& video) {
  return {video.phase, video.position_seen, video.phase_time};
}

uint32_t pairing_seconds_left(const nucleo::PairingRequest& request,
                              std::chrono::steady_clock::time_point now) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - request.arrived).count();
  // `now` may be earlier than `arrived`; -5 ms cast to unsigned would become a huge count, so it
  // is raised to 0 and treated as just arrived.
  return pairing_seconds_left(static_cast<uint64_t>(std::max<int64_t>(0, elapsed)));
}

}  // namespace tela
