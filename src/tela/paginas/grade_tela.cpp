/*
 * Draws the grid page as three bands, header, filter bar and card grid, all fed by one list built
 * at the start of the frame. Search, sort and selection changes are written to the app's ui state
 * while drawing, whereas base and genre choices come back as a result and are applied once the
 * area is closed. Since the list already exists by then, a changed filter shows from the next
 * build on. The selected index is reset by the search, sort and genre controls, and the grid
 * clamps it to the list's size.
 */
#include <algorithm>
#include <cmath>

#include "nucleo/app.h"
#include "nucleo/paginas/paginas.h"
#include "nucleo/portas_telas.h"
#include "nucleo/teclas.h"
#include "nucleo/troca_tela.h"
#include "tela/base/camada.h"
#include "tela/base/componentes.h"
#include "tela/base/icones.h"
#include "tela/paginas/cartao.h"
#include "tela/paginas/grade.h"
#include "tela/paginas/paginas.h"

namespace tela::paginas {

using nucleo::Page;

namespace {

bool kind_page(Page p) {
  return p == Page::Films || p == Page::Series || p == Page::Animes || p == Page::Doramas;
}

void draw_header(nucleo::App& app, ImVec2 min, ImVec2 max, size_t count) {
  const Page page = app.ui.current_page;
  begin_layout(min, max, {Flow::Right, 0, true});
  // The kind test comes first, so the other pages do not draw the button at all; on these it
  // leaves grid mode.
  if (kind_page(page) && round_icon_button(Icon::Voltar, 44, "Voltar (Esc)").clicked) {
    app.ui.grid_mode = false;
    app.ui.selected_index = 0;
  }
  space(8);
  const std::string title = grid_title(page, app.ui.genre_filter);
  const ImVec2 ts = text_size(bold(32), title);
  draw_text(ImGui::GetWindowDrawList(), bold(32), place(ts), cores::white, title);
  space(10);
  if (count > 0) {
    const std::string n = std::to_string(count) + " títulos";
    const ImVec2 ns = text_size(regular(15), n);
    draw_text(ImGui::GetWindowDrawList(), regular(15), place(ns), cores::muted, n);
  }
  end_layout();
  // Takes 45% of the header within 200 to 380: 600 wide gives 270, 1000 wide gives 380.
  const float w = std::clamp(0.45f * (max.x - min.x), 200.0f, 380.0f);
  // A second layout over the same band runs from the right edge, so the search box keeps its place
  // whatever the title's length.
  begin_layout({max.x - w, min.y}, max, {Flow::Left, 0, true});
  const std::string_view hint = page == Page::Favourites ? "Buscar nos favoritos"
                                : (page == Page::Films || page == Page::Adult) ? "Buscar filme"
                                                                               : "Buscar série";
  // The field edits the search text in place; the selection returns to the start because the old
  // index would point into a different result list.
  if (search_field(app.ui.library_search_text, hint, "busca-acervo", w, 44).changed)
    app.ui.selected_index = 0;
  end_layout();
}

// No value means nothing was clicked. A genre holding an empty string is a real choice: it clears
// the filter.
struct FilterResult {
  std::optional<std::string> base, genre;
};

FilterResult draw_filter_bar(nucleo::App& app, ImVec2 min, ImVec2 max) {
  FilterResult out;
  const Page page = app.ui.current_page;
  if (begin_child_at("filtros-da-grade", min, max, true, false)) {
    const ImVec2 o = ImGui::GetCursorScreenPos();
    // Practically unbounded width, so the pills stay on one line and overflow into the child's
    // scroll.
    begin_layout(o, {o.x + 1e6f, o.y + 34}, {Flow::Right, 8});
    if (page == Page::Adult) {
      // One pill per index entry, with the loaded base lit; a click is only reported, because
      // switching bases has to wait until drawing ends.
      for (const auto& e : app.library.vod_index) {
        Response r = pill_button(kNoIcon, e.key, e.key == app.library.vod_base_key, 34);
        tooltip(r, std::to_string(e.title_count) + " títulos");
        if (r.clicked) out.base = e.key;
      }
    } else if (page != Page::Favourites) {
      if (pill_button(static_cast<uint8_t>(Icon::Historico), "Mais novos", app.ui.grid_sort == 0,
                      34)
              .clicked) {
        app.ui.grid_sort = 0;
        app.ui.selected_index = 0;
      }
      if (pill_button(static_cast<uint8_t>(Icon::Ordenar), "A a Z", app.ui.grid_sort == 1, 34)
              .clicked) {
        app.ui.grid_sort = 1;
        app.ui.selected_index = 0;
      }
    }
    // Separates the genres from the pills before them; the favourites page has none, so it starts
    // flush.
    if (page != Page::Favourites) space(12);
    const auto& genres = app.library.vod_covers.genres;
    if (!genres.empty()) {
      if (pill_button(kNoIcon, "Todos os gêneros", app.ui.genre_filter.empty(), 34).clicked)
        out.genre = std::string();
      for (const auto& g : genres) {
        const bool on = g == app.ui.genre_filter;
        // Clicking the genre that is already on turns it off.
        if (pill_button(kNoIcon, g, on, 34).clicked) out.genre = on ? std::string() : g;
      }
    }
    // The pills' extent has to be read while the layout is open. The cursor then returns to the
    // origin and one Dummy declares the whole strip, which gives the child its scroll range.
    const ImVec2 used = layout_cursor();
    end_layout();
    ImGui::SetCursorScreenPos(o);
    ImGui::Dummy({std::max(used.x - o.x, 1.0f), 34});
  }
  end_child();
  return out;
}

// Lays out cards for the visible rows alone and acts on at most one click after the child is
// closed. An empty list shows a message instead and leaves the stored column count as it was.
void draw_grid(nucleo::App& app, ImVec2 min, ImVec2 max, const nucleo::GridList& list) {
  const size_t n = list.size();
  const Page page = app.ui.current_page;
  if (n == 0) {
    const std::string_view msg =
        grid_empty_message(page, app.library.loading_flags.vod_list_loading,
                           app.ui.library_search_text, app.ui.genre_filter);
    const ImVec2 ts = text_size(regular(17), msg);
    draw_text(ImGui::GetWindowDrawList(), regular(17),
              {(min.x + max.x - ts.x) / 2, (min.y + max.y) / 2 - 60 - ts.y / 2}, cores::muted, msg);
    return;
  }
  const float usable = max.x - min.x - 100;
  const size_t cols = grid_columns(max.x - min.x);
  app.ui.grid_columns = cols;
  const ImVec2 cell{152, 268};
  // Spreads the columns so the last card ends at the right margin: width 1000 has 5 columns and a
  // step of (900 - 152) / 4 = 187, so that card spans 798 to 950. A single column uses 0, avoiding
  // a division by zero.
  const float step = cols >= 2 ? (usable - cell.x) / static_cast<float>(cols - 1) : 0;
  // Rounds up and adds an empty row as room at the bottom: 11 titles in 5 columns give 3 + 1 = 4.
  const size_t rows = (n + cols - 1) / cols + 1;
  const float pitch = cell.y + 10;
  // The stored index may outlast a longer list, so it is clamped; n is at least 1 here, so n - 1
  // cannot wrap.
  const size_t focused = std::min<uint64_t>(app.ui.selected_index, n - 1);
  const bool typing = app.services.gui && app.services.gui->text_field_focused();
  // Arrow keys pressed while typing belong to the text field and must not scroll the grid.
  const bool show_focus = arrow_key_pressed(app) && !typing;
  std::optional<std::pair<size_t, bool>> result;
  const std::string id = "grade-" + std::to_string(static_cast<int>(page));
  if (begin_child_at(id, min, max, false, true)) {
    const ImVec2 o = ImGui::GetCursorScreenPos();
    ImGui::Dummy({max.x - min.x, static_cast<float>(rows) * pitch});
    const float view_h = ImGui::GetWindowHeight();
    if (show_focus) {
      // Moves just far enough to show the focused row: up to its top, or down until its bottom
      // meets the view's.
      const float top = static_cast<float>(focused / cols) * pitch, sy = ImGui::GetScrollY();
      if (top < sy)
        ImGui::SetScrollY(top);
      else if (top + cell.y > sy + view_h)
        ImGui::SetScrollY(top + cell.y - view_h);
    }
    const float sy = ImGui::GetScrollY();
    const size_t first = static_cast<size_t>(std::max(0.0f, std::floor(sy / pitch)));
    // With a pitch of 278, scroll 300 and a view of 800, first is 1 and last is 4 + 1 = 5,
    // exclusive. The min keeps it within the reserved rows.
    const size_t last = std::min(rows, static_cast<size_t>(std::ceil((sy + view_h) / pitch)) + 1);
    const ImVec2 d = ImGui::GetIO().MouseDelta;
    const bool moved = d.x != 0 || d.y != 0;
    for (size_t r = first; r < last; ++r) {
      for (size_t c = 0; c < cols; ++c) {
        const size_t i = r * cols + c;
        // Ends the partly filled last row and leaves the spare row empty.
        if (i >= n) break;
        // Cards are built here, within the visible range, so a long list costs little per frame.
        const nucleo::PageCard card = nucleo::make_title_ref_card(app, list[i], std::nullopt);
        const ImVec2 cmin{o.x + 50 + static_cast<float>(c) * step,
                          o.y + static_cast<float>(r) * pitch};
        Response resp = draw_page_card(app, cmin, {cmin.x + cell.x, cmin.y + cell.y}, card,
                                       nucleo::CardKind::Poster, i == focused,
                                       "grade-cartao-" + std::to_string(i));
        // Needs real pointer movement, so scrolling by keyboard under a resting mouse does not
        // change the selection.
        if (resp.hovered && moved) app.ui.selected_index = i;
        if (resp.clicked) result = {i, false};
        if (resp.secondary_clicked) result = {i, true};
      }
    }
  }
  end_child();
  if (!result) return;
  // Copies the entry, so the calls below do not depend on the list's own element.
  const catalogo::SearchEntry e = list[result->first];
  app.ui.selected_index = result->first;
  if (result->second) {
    nucleo::save_vod_favourites(app, e.name);
  } else if (app.services.library) {
    app.services.library->open_title_details(app, e.name, e.is_series,
                                             catalogo::saved_title_ref(e));
  }
}

}  // namespace

void draw_grid_page(nucleo::App& app, ImVec2 min, ImVec2 max) {
  // Holding the shared list for the whole function keeps the reference below valid while drawing;
  // a null one is replaced by a static empty list.
  const nucleo::SharedGridList shared = nucleo::build_grid_list(app);
  static const nucleo::GridList kNone;
  const nucleo::GridList& list = shared ? *shared : kNone;
  if (!begin_area("pagina", min, max, Layer::Panel)) {
    // The area is ended on this path too, to keep begin and end paired.
    end_area();
    return;
  }
  draw_header(app, {min.x + 56, min.y + 14}, {max.x - 56, min.y + 66}, list.size());
  FilterResult f = draw_filter_bar(app, {min.x + 56, min.y + 78}, {max.x - 56, min.y + 116});
  draw_grid(app, {min.x, min.y + 126}, max, list);
  end_area();
  // Applied after the area closes, so the page is drawn with the same filters from top to bottom.
  // A new base also drops the search text, which was typed for the previous one.
  if (f.base) {
    app.ui.library_search_text.clear();
    nucleo::screen_services(app).switch_vod_base(app, *f.base);
  }
  if (f.genre) {
    app.ui.genre_filter = *f.genre;
    app.ui.selected_index = 0;
  }
}

}  // namespace tela::paginas
