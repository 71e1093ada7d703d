// The channel list panel: header, search, section chips and the virtual channel list.
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <utility>

#include "catalogo/imagens.h"
#include "epg/programa.h"
#include "plataforma/relogio.h"
#include "tela/aovivo/telas.h"
#include "tela/base/componentes.h"
#include "tela/base/icones.h"
#include "tela/base/texturas.h"

namespace tela::aovivo {
namespace {

// Headings and channels share this height. The visible range and the chips' jump to a heading both
// multiply or divide by it, so the two kinds of row must stay equally tall.
constexpr float kRow = 68;
constexpr Cor kPanelFill{10, 13, 19, 242};
constexpr Cor kPlayingStroke{28, 79, 73, 89};
constexpr Cor kStarGold = rgb(255, 196, 61);

// Scrolls the current window just enough to show [top, bottom] (screen coordinates).
void scroll_to_show_y(float top, float bottom) {
  // InnerRect is in screen coordinates, so the overshoot is added to the current scroll: a bottom
  // at 740 in a view ending at 700 scrolls 40 further. An item already in view changes nothing,
  // and one cut at both ends is aligned by its top.
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  float view_top = w->InnerRect.Min.y, view_bottom = w->InnerRect.Max.y;
  if (top < view_top)
    ImGui::SetScrollY(w->Scroll.y - (view_top - top));
  else if (bottom > view_bottom)
    ImGui::SetScrollY(w->Scroll.y + (bottom - view_bottom));
}
void scroll_to_show_x(float left, float right) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  float view_left = w->InnerRect.Min.x, view_right = w->InnerRect.Max.x;
  if (left < view_left)
    ImGui::SetScrollX(w->Scroll.x - (view_left - left));
  else if (right > view_right)
    ImGui::SetScrollX(w->Scroll.x + (right - view_right));
}

}  // namespace

// Arrow keys are looked for both in the app's own key list and in ImGui's state; either is enough.
// The lists use the answer to follow the selection on those frames and leave the scroll to the
// user on others.
bool arrow_pressed(const nucleo::App& app) {
  for (const auto& k : app.input.keys)
    if (k.key == nucleo::Key::ArrowDown || k.key == nucleo::Key::ArrowUp) return true;
  // IsKeyPressed repeats by default, so a held arrow keeps the view following.
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_DownArrow)) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_UpArrow));
}

// Shared by the channel panel and the guide. The row must be a valid index into
// app.live.channels(), as it is not checked here. Clicks are only returned: each caller decides
// what they do.
RowResponse draw_channel_row(nucleo::App& app, ImVec2 min, ImVec2 max, uint64_t row, bool playing,
                             bool selected) {
  RowResponse out;
  const auto& channel = app.live.channels()[row];
  const bool favourite = is_favourite(app, channel.name());
  catalogo::TextureHandle logo;
  // Asked for as the row is drawn, so channels scrolled far out of view request no logo.
  if (const auto address = channel.logo())
    logo = catalogo::get_or_request_image(app.library.images, *address, 128);
  auto programme = epg::current_programme_for_channel(channel.name());

  // The id comes from the catalogue row, not the place on screen, so the hover animation stays
  // with its channel when a search moves it. The whole row takes clicks, although the painted box
  // is inset by 3 pixels above and below.
  out.response = interact(min, max, "canal-" + std::to_string(row), Sense::Click);
  const Response& r = out.response;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 imin{min.x, min.y + 3}, imax{max.x, max.y - 3};
  const float L = imin.x, R = imax.x, C = (imin.y + imax.y) / 2;
  if (playing) {
    fill_rect(dl, imin, imax, white_alpha(20), 14);
    stroke_rect(dl, imin, imax, kPlayingStroke, 14, 2);
  }
  const float t = animate_bool(r.id, r.hovered || selected);
  paint_focus_highlight(dl, imin, imax, t, 14);

  const std::string number = std::to_string(row + 1);
  const Fonte nf = regular(15);
  const ImVec2 ns = text_size(nf, number);
  draw_text(dl, nf, {L + 30 - ns.x, C - ns.y / 2}, playing ? cores::accent : white_alpha(102),
            number);

  const ImVec2 bmin{L + 40, C - 24}, bmax{L + 88, C + 24};
  fill_rect(dl, bmin, bmax, white_alpha(31), 12);
  // A handle may be there without a texture id; in that case, as with no logo at all, the
  // channel's initial fills the box.
  if (logo && logo->id) {
    paint_image_contain(dl, *logo, {bmin.x + 5, bmin.y + 5}, {bmax.x - 5, bmax.y - 5});
  } else {
    const std::string initial = title_initial(channel.name());
    const ImVec2 is = text_size(bold(18), initial);
    draw_text(dl, bold(18), {(bmin.x + bmax.x - is.x) / 2, (bmin.y + bmax.y - is.y) / 2},
              cores::accent, initial);
  }

  // The text leaves 34 pixels on the right for the star: with L = 0 and R = 400 it starts at 102
  // and is 264 wide. The floor of 20 keeps the width positive in a very narrow panel.
  const float x0 = L + 102, W = std::max(R - 34 - x0, 20.0f);
  if (programme) {
    paint_text_line(dl, channel.name(), bold(16.5f), cores::white, x0, imin.y + 17, W);
    paint_text_line(dl, programme->current.title, regular(13.5f), cores::muted, x0, imin.y + 37, W);
    const auto now = static_cast<int64_t>(plataforma::now_unix_seconds());
    paint_progress_bar(dl, {x0, imax.y - 10}, {x0 + W, imax.y - 7},
                       programme_progress(now, programme->current.start, programme->current.stop));
  } else {
    paint_text_line(dl, channel.name(), bold(16.5f), cores::white, x0, C, W);
  }

  if (r.hovered || favourite) {
    const ImVec2 sc{R - 16, C};
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // A row half scrolled out still has its star's coordinates, so the mouse is also tested
    // against the current clip rectangle; otherwise the hidden part of the star would light up.
    const ImVec4 clip = dl->_ClipRectStack.back();
    const bool in_clip =
        mouse.x >= clip.x && mouse.x < clip.z && mouse.y >= clip.y && mouse.y < clip.w;
    const bool star_hovered =
        in_clip && std::fabs(mouse.x - sc.x) <= 13 && std::fabs(mouse.y - sc.y) <= 13 && r.hovered;
    paint_icon(dl, favourite ? Icon::Estrela : Icon::EstrelaVazia, sc, 20,
               favourite ? kStarGold : (star_hovered ? cores::white : cores::muted));
    // The star has no hit area of its own and borrows the row's click. A star click therefore
    // arrives with response.clicked set too, and a caller that offers both must test star_clicked
    // first.
    out.star_clicked = star_hovered && r.clicked;
  }
  tooltip(r, favourite ? "Clique assiste · a estrela ou S tira dos favoritos"
                       : "Clique assiste · a estrela, S ou o botão direito favorita");
  return out;
}

// Works from top to bottom on one set of items: header, search, chips, list. Chips come before the
// list because a chip click sets the scroll the list opens with in the same frame.
void draw_channel_list_panel(nucleo::App& app, LiveScreensState& st, ImVec2 min, ImVec2 max) {
  if (!begin_area("lista-de-canais", min, max, Layer::Panel)) {
    end_area();
    return;
  }
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, max, im(kPanelFill), 24, ImDrawFlags_RoundCornersRight);

  // Items and count.
  const ChannelItems* items = &st.rows.items(app, app.live.channel_search_text);

  const ImVec2 imin{min.x + 16, min.y + 14}, imax{max.x - 14, max.y - 10};
  begin_layout(imin, imax, {Flow::Down, 0, false});

  // Header.
  {
    const float h = 40;
    const ImVec2 p = place({imax.x - imin.x, h});
    const ImVec2 ts = text_size(bold(28), "Canais");
    draw_text(dl, bold(28), {p.x, p.y + (h - ts.y) / 2}, cores::white, "Canais");
    // The count is not taken from the size of the items vector, which holds section headings as
    // well as channels.
    const std::string count = std::to_string(items->count);
    const ImVec2 cs = text_size(regular(18), count);
    float right = imax.x;
    draw_text(dl, regular(18), {right - cs.x, p.y + (h - cs.y) / 2}, cores::muted, count);
    right -= cs.x + 8;
    if (app.live.live_playback) {
      const std::string n = std::to_string(app.live.live_playback->channel_row + 1);
      const ImVec2 s = text_size(bold(18), n);
      draw_text(dl, bold(18), {right - s.x, p.y + (h - s.y) / 2}, cores::accent, n);
    }
  }
  space(6);

  // Search.
  FieldResponse field =
      search_field(app.live.channel_search_text, "Buscar canal", "busca-canais", imax.x - imin.x,
                   42, std::exchange(app.ui.focus_channel_search, false));
  if (field.changed) {
    const auto& rows = st.rows.matching_rows(app, app.live.channel_search_text);
    // The first match becomes the selection; a search that finds nothing leaves the old one in
    // place.
    if (!rows.empty()) app.live.channel_lists.selected_row = rows.front();
    // The chips and the list keep this frame's items; the new search shows from the next.
  }
  // The section the selection is in: its chip is the active one.
  std::optional<std::string> section = current_section(app, st.rows);
  space(10);

  // Chips.
  std::optional<float> scroll_request;
  const bool arrow = arrow_pressed(app);
  {
    const ImVec2 p = place({imax.x - imin.x, 42});
    if (begin_child_at("secoes-canais", p, {imax.x, p.y + 42}, true, false)) {
      // The layout is made far wider than the panel so that the chips run on in one line and the
      // child window scrolls sideways over them.
      begin_layout(ImGui::GetCursorScreenPos(), {p.x + 100000, p.y + 36}, {Flow::Right, 6, false});
      for (const auto& s : items->sections) {
        const Fonte f = bold(14);
        const ImVec2 ts = text_size(f, s.name);
        Response r = allocate({ts.x + 28, 36}, "secao-" + s.name, Sense::Click);
        const bool active = section && *section == s.name;
        const float t = animate_bool(r.id, r.hovered || active);
        ImDrawList* cdl = ImGui::GetWindowDrawList();
        fill_rect(cdl, r.min, r.max, blend(white_alpha(38), cores::white, t), 18);
        draw_text(cdl, f, {r.centre().x - ts.x / 2, r.centre().y - ts.y / 2},
                  blend(cores::white, cores::dark, t), s.name);
        if (active && arrow) scroll_to_show_x(r.min.x, r.max.x);
        // A heading at index 12 gives 816 pixels, which brings it to the top of the list. The
        // value is kept until the list's window is about to open.
        if (r.clicked) scroll_request = static_cast<float>(s.heading_index) * kRow;
      }
      end_layout();
    }
    end_child();
  }
  space(8);

  // The list.
  ListClicks clicks;
  {
    const ImVec2 a = available();
    // The 34 pixels left over hold the gap and the hint below; the list keeps at least one row's
    // height.
    const float height = std::max(a.y - 34, kRow);
    const ImVec2 p = place({imax.x - imin.x, height});
    // Must come before the child begins, since it applies to the next window. The -1 leaves the
    // horizontal scroll alone, and ImGui limits the vertical one to the end of the list.
    if (scroll_request) ImGui::SetNextWindowScroll({-1.0f, *scroll_request});
    if (begin_child_at("lista-de-canais", p, {imax.x, p.y + height}, false, true)) {
      const ImVec2 base = ImGui::GetCursorScreenPos();
      const float scroll = ImGui::GetScrollY();
      const float view = ImGui::GetWindowHeight();
      const float width = ImGui::GetContentRegionAvail().x;
      const size_t n = items->items.size();
      size_t first = static_cast<size_t>(std::floor(scroll / kRow));
      size_t last = static_cast<size_t>(std::ceil((scroll + view) / kRow));
      // Keeps last on a real item; the empty case avoids an unsigned n - 1 wrapping, and the
      // loop's n > 0 then skips reading item 0.
      if (last >= n) last = n == 0 ? 0 : n - 1;
      const auto playing = playing_row(app);
      ImDrawList* ldl = ImGui::GetWindowDrawList();
      for (size_t i = first; n > 0 && i <= last; ++i) {
        const ChannelListItem& it = items->items[i];
        const ImVec2 rmin{base.x, base.y + static_cast<float>(i) * kRow},
            rmax{base.x + width, rmin.y + kRow};
        if (it.heading()) {
          interact(rmin, rmax, "secao-titulo-" + std::to_string(i), Sense::Hover);
          const std::string& name = items->sections[static_cast<size_t>(it.section)].name;
          const ImVec2 ts = text_size(bold(13), name);
          draw_text(ldl, bold(13), {rmin.x + 86, rmax.y - 12 - ts.y}, cores::accent, name);
          continue;
        }
        RowResponse rr = draw_channel_row(app, rmin, rmax, it.row, playing && *playing == it.row,
                                          it.row == app.live.channel_lists.selected_row);
        // The star and the right button win over opening the channel, because a click on the star
        // is also a click on the row.
        if (rr.star_clicked || rr.response.secondary_clicked)
          clicks.toggle_favourite = app.live.channels()[it.row].name();
        else if (rr.response.clicked)
          clicks.open_row = it.row;
        if (it.row == app.live.channel_lists.selected_row && arrow)
          scroll_to_show_y(rmin.y, rmax.y);
      }
      // Claims the height of all n rows, drawn or not, so the scroll range stays the same wherever
      // the view is.
      ImGui::SetCursorScreenPos(base);
      ImGui::Dummy({width, static_cast<float>(n) * kRow});
    }
    end_child();
  }
  // Clicks act after the list is drawn.
  apply_list_clicks(app, clicks);
  // Hint.
  space(6);
  label("Enter assiste · S favorita · G guia · L esconde a lista", regular(12.5f), white_alpha(102),
        false);
  end_layout();
  end_area();
}

}  // namespace tela::aovivo
