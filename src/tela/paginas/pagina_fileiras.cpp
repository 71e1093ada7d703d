/*
 * Runs one frame of a row page: it fixes the selection against the current rows, moves the hero to
 * the selected card when an arrow key was pressed, draws the hero, and draws the rows or a message
 * under it. The selection has to be settled before drawing, because the hero and the rows both
 * depend on it. What the rows report is applied only after the area is closed.
 */
#include <algorithm>

#include "nucleo/app.h"
#include "nucleo/teclas.h"
#include "nucleo/troca_tela.h"
#include "tela/base/camada.h"
#include "tela/paginas/fileiras.h"
#include "tela/paginas/heroi.h"
#include "tela/paginas/paginas.h"

namespace tela::paginas {

void draw_rows_page(nucleo::App& app, ImVec2 min, ImVec2 max) {
  // `shared` keeps the rows alive for the whole frame, since `rows` is only a reference into it; a
  // null result is treated as an empty page.
  const nucleo::SharedPageRows shared = nucleo::build_page_rows(app);
  static const nucleo::PageRows kNone;
  const nucleo::PageRows& rows = shared ? *shared : kNone;
  const bool typing = app.services.gui && app.services.gui->text_field_focused();
  const bool navigate = arrow_key_pressed(app) && !typing;
  if (!rows.empty()) {
    auto& ui = app.ui;
    // The sizes are unsigned, so size() - 1 is taken only on lists known to hold something. With 3
    // rows, a stale index of 7 becomes 2.
    ui.selected_row = std::min<uint64_t>(ui.selected_row, rows.size() - 1);
    const auto& cards = rows[ui.selected_row].cards;
    ui.selected_index = cards.empty() ? 0 : std::min<uint64_t>(ui.selected_index, cards.size() - 1);
    // Only the keyboard changes the hero here, and arrows pressed inside a text field do not
    // count.
    if (navigate) {
      if (cards.empty())
        app.pages.focused_hero.reset();
      else
        app.pages.focused_hero = cards[ui.selected_index].hero;
    }
  }
  if (!begin_area("pagina", min, max, Layer::Panel)) {
    end_area();
    return;
  }
  const float hero = hero_height(app.ui.current_page, max.y - min.y);
  draw_page_hero(app, min, max, hero);
  const ImVec2 rmin{min.x, min.y + hero};
  if (rows.empty()) {
    EmptyRowsState s;
    s.page = app.ui.current_page;
    s.search_text = app.ui.library_search_text;
    s.events_loaded = app.sports.loaded;
    s.events_failed = app.sports.failed;
    s.radios_empty = app.library.radios.empty();
    s.radios_loading = app.library.loading_flags.radios_loading;
    const std::string_view msg = empty_rows_message(s);
    const ImVec2 ts = text_size(regular(17), msg);
    const float cx = (rmin.x + max.x) / 2, cy = (rmin.y + max.y) / 2 - 40;
    draw_text(ImGui::GetWindowDrawList(), regular(17), {cx - ts.x / 2, cy - ts.y / 2}, cores::muted,
              msg);
    end_area();
    return;
  }
  RowsResult r = draw_page_rows(app, rmin, max, rows, navigate);
  end_area();
  // A favourite toggle wins over a click reported in the same frame.
  if (r.favourite)
    nucleo::save_vod_favourites(app, *r.favourite);
  else if (r.action)
    nucleo::apply_page_action(app, std::move(*r.action));
}

}  // namespace tela::paginas
