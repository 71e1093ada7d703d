// The programme-guide window: the channel column on the left and the highlighted channel's
// programmes on the right; a double click on a channel, a click on a programme or
// "Assistir" tunes in and closes the guide.
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include "epg/programa.h"
#include "plataforma/relogio.h"
#include "tela/aovivo/telas.h"
#include "tela/base/componentes.h"
#include "tela/base/icones.h"

namespace tela::aovivo {
namespace {

// Row height in pixels, the same for all channel rows: a scroll offset becomes a row index by
// plain division, so rows of mixed height would break the column's virtual list.
constexpr float kRow = 68;

// Both values are indices into app.live.channels(), not positions in the filtered list. They stay
// empty on a frame without a click, and draw_guide_window acts on them once the column is drawn.
struct ColumnResult {
  std::optional<uint64_t> highlight;
  std::optional<uint64_t> tune;
};

// Submits just the rows around the view and reserves the height of the rest, so the cost per frame
// does not grow with the channel count.
void draw_guide_channel_column(nucleo::App& app, const std::vector<uint64_t>& rows, bool arrow,
                               ColumnResult& out, ImVec2 min, ImVec2 max) {
  if (begin_child_at("guia-canais", min, max, false, true)) {
    const ImVec2 base = ImGui::GetCursorScreenPos();
    const float scroll = ImGui::GetScrollY(), view = ImGui::GetWindowHeight();
    const float width = ImGui::GetContentRegionAvail().x;
    const size_t n = rows.size();
    // With scroll 200 and a view of 600, first is floor(2.94) = 2 and last is ceil(11.76) = 12.
    // Last is inclusive, so a row cut by the bottom edge is still drawn.
    size_t first = static_cast<size_t>(std::floor(scroll / kRow));
    // An empty list needs its own case: n is unsigned and n - 1 would wrap to a huge index.
    size_t last =
        std::min(static_cast<size_t>(std::ceil((scroll + view) / kRow)), n == 0 ? 0 : n - 1);
    const auto playing = playing_row(app);
    for (size_t i = first; n > 0 && i <= last; ++i) {
      const uint64_t row = rows[i];
      const ImVec2 rmin{base.x, base.y + static_cast<float>(i) * kRow},
          rmax{base.x + width, rmin.y + kRow};
      RowResponse r = draw_channel_row(app, rmin, rmax, row, playing && *playing == row,
                                       row == app.live.channel_lists.selected_row);
      if (r.response.double_clicked)
        out.tune = row;
      else if (r.response.clicked)
        out.highlight = row;
      // Following the selection on arrow frames alone leaves the mouse wheel free; done on all
      // frames it would drag the view back to the selected row.
      if (row == app.live.channel_lists.selected_row && arrow) {
        ImGuiWindow* w = ImGui::GetCurrentWindow();
        if (rmin.y < w->InnerRect.Min.y)
          ImGui::SetScrollY(w->Scroll.y - (w->InnerRect.Min.y - rmin.y));
        else if (rmax.y > w->InnerRect.Max.y)
          ImGui::SetScrollY(w->Scroll.y + (rmax.y - w->InnerRect.Max.y));
      }
    }
    // The rows were placed by coordinates, so the cursor goes back to the top and one Dummy claims
    // the full height: 300 channels give 20400 pixels, from which ImGui sizes the scroll range.
    ImGui::SetCursorScreenPos(base);
    ImGui::Dummy({width, static_cast<float>(n) * kRow});
  }
  end_child();
}

// Programme rows differ in height, so they are stacked with the layout cursor and all of them are
// submitted, in view or not. A click raises tune and nothing here clears it: the caller must start
// it at false.
void draw_guide_programme_rows(const std::vector<epg::ProgrammeEntry>& list, int64_t now,
                               bool& tune) {
  const float width = ImGui::GetContentRegionAvail().x;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  size_t index = 0;
  for (const GuideRow& g : guide_rows(list, now)) {
    const auto& e = *g.entry;
    // All rows use the id "programa"; the pushed index is what keeps their hover and click states
    // apart.
    ImGui::PushID(static_cast<int>(index++));
    const ImVec2 p = ImGui::GetCursorScreenPos();
    Response r = interact(p, {p.x + width, p.y + g.height}, "programa", Sense::Click);
    ImGui::Dummy({width, g.height});
    ImGui::Dummy({width, 4});
    const float left = p.x, right = p.x + width, top = p.y;
    if (g.on_air) fill_rect(dl, r.min, r.max, white_alpha(20), 14);
    paint_focus_highlight(dl, r.min, r.max, animate_bool(r.id, r.hovered), 14);
    const std::string start = epg::format_clock_utc_minus3(e.start);
    const ImVec2 ss = text_size(bold(19), start);
    draw_text(dl, bold(19), {left + 16, top + 20 - ss.y / 2},
              g.on_air ? cores::accent : cores::white, start);
    const float tx = left + 100, limit = right - 16;
    if (g.on_air) {
      // The badge is painted first because its left edge bounds the title, which stops 10 pixels
      // short of it.
      auto [bmin, bmax] = paint_badge(dl, {right - 110, top + 9}, "AO VIVO", true, 12.5f);
      paint_text_line(dl, e.title, bold(18), cores::white, tx, top + 20, bmin.x - 10 - tx);
    } else {
      paint_text_line(dl, e.title, regular(18), cores::white, tx, top + 20, limit - tx);
    }
    std::string meta = e.category.empty() ? format_time_range(e.start, e.stop)
                                          : e.category + " · " + format_time_range(e.start, e.stop);
    paint_text_line(dl, meta, regular(13.5f), cores::muted, tx, top + 45, limit - tx);
    if (g.on_air) {
      paint_progress_bar(dl, {tx, top + 60}, {tx + std::min(260.0f, limit - tx), top + 64},
                         guide_progress(now, e.start, e.stop));
      if (!e.description.empty())
        paint_wrapped_text(dl, e.description, regular(13.5f), white_alpha(200), tx, top + 72,
                           limit - tx, 3, false);
    }
    tooltip(r, "Clique assiste o canal");
    if (r.clicked) tune = true;
    ImGui::PopID();
  }
}

void draw_guide_programme_list(const std::string& name, bool& tune,
                               const std::vector<epg::ProgrammeEntry>& list, int64_t now,
                               ImVec2 min, ImVec2 max) {
  begin_layout(min, max, {Flow::Down, 0, false});
  {
    const ImVec2 p = place({max.x - min.x, 44});
    ImDrawList* dl = ImGui::GetWindowDrawList();
    paint_text_line(dl, name, bold(22), cores::white, p.x, p.y + 22, max.x - min.x - 160);
    begin_layout(p, {max.x, p.y + 44}, {Flow::Left, 0, true});
    if (primary_button(static_cast<uint8_t>(Icon::Tocar), "Assistir", true).clicked) tune = true;
    end_layout();
  }
  space(10);
  if (auto empty = guide_empty_text(list.size(), epg::guide_channel_count())) {
    space(20);
    label(*empty, regular(16), cores::muted, true);
    end_layout();
    return;
  }
  const ImVec2 p = place({max.x - min.x, std::max(max.y - layout_cursor().y, 10.0f)});
  // The channel name in the id gives each channel a scroll position of its own, so a newly
  // highlighted channel does not open at the previous one's offset.
  if (begin_child_at("programas-" + name, p, max, false, true))
    draw_guide_programme_rows(list, now, tune);
  end_child();
  end_layout();
}

}  // namespace

void draw_guide_window(nucleo::App& app, LiveScreensState& st, ImVec2 min, ImVec2 max) {
  if (!begin_area("guia", min, max, Layer::Panel)) {
    end_area();
    return;
  }
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float x0 = min.x, y0 = min.y, x1 = max.x, y1 = max.y;
  draw_text(dl, bold(34), {x0 + 50, y0 + 14}, cores::white, "Programação");
  begin_layout({x1 - 94, y0 + 14}, {x1 - 50, y0 + 58}, {Flow::Down, 0, false});
  if (round_icon_button(Icon::Fechar, 44, "Fechar o guia (G ou Esc)").clicked)
    app.ui.guide_open = false;
  end_layout();
  const std::string coverage =
      guide_coverage_text(epg::guide_channel_count(), app.live.channels().size());
  const ImVec2 cs = text_size(regular(16), coverage);
  // The header is measured from the right edge: the close button spans x1 - 94 to x1 - 50, the
  // coverage text ends 20 pixels before it, and the clock ends 18 pixels before that text,
  // wherever its width puts it.
  draw_text(dl, regular(16), {x1 - 114 - cs.x, y0 + 36 - cs.y / 2}, cores::muted, coverage);
  const auto now = static_cast<int64_t>(plataforma::now_unix_seconds());
  const std::string clock = epg::format_clock_utc_minus3(now);
  const ImVec2 ks = text_size(bold(22), clock);
  draw_text(dl, bold(22), {x1 - 114 - cs.x - 18 - ks.x, y0 + 36 - ks.y / 2}, cores::accent, clock);

  const float L = x0 + 44, R = x1 - 50, T = y0 + 80, B = y1 - 10;
  const float S = guide_split(L, R);
  dl->AddLine({S, T + 10}, {S, B - 10}, im(white_alpha(26)), 1);

  const std::vector<uint64_t>& rows = st.rows.matching_rows(app, app.live.channel_search_text);
  ColumnResult col;
  draw_guide_channel_column(app, rows, arrow_pressed(app), col, {L, T}, {S - 18, B});
  // Applied between the two halves, so the programme side already shows the newly highlighted
  // channel in this same frame.
  if (col.highlight) app.live.channel_lists.selected_row = *col.highlight;
  if (col.tune) {
    app.live.channel_lists.selected_row = *col.tune;
    app.ui.guide_open = false;
    app.services.playback->open_live_channel(app, *col.tune, 0, true);
  }
  // The selected row can lie outside the catalogue, as when there are no channels; the right side
  // then stays blank.
  if (app.live.channel_lists.selected_row < app.live.channels().size()) {
    const std::string name(app.live.channels()[app.live.channel_lists.selected_row].name());
    auto list = guide_programmes(name);
    bool tune = false;
    draw_guide_programme_list(name, tune, list, now, {S + 18, T}, {R, B});
    if (tune) {
      app.ui.guide_open = false;
      app.services.playback->open_live_channel(app, app.live.channel_lists.selected_row, 0, true);
    }
  }
  end_area();
}

}  // namespace tela::aovivo
