// The live channel overlay over the bottom of the video: logo, number and name, the
// "AO VIVO" badge with the info line, the programme on air and what comes next, and the
// live control bar.
#include <imgui.h>

#include "catalogo/imagens.h"
#include "epg/programa.h"
#include "plataforma/relogio.h"
#include "tela/aovivo/telas.h"
#include "tela/base/componentes.h"
#include "tela/player/player.h"

namespace tela::aovivo {

void draw_live_overlay(nucleo::App& app, LiveScreensState& st, nucleo::ScreenServices& sv,
                       ImVec2 area_min, ImVec2 screen_min, ImVec2 screen_max) {
  auto row = playing_row(app);
  // With no playing row there is no channel to describe, so nothing is drawn, not even the control
  // bar.
  if (!row) return;
  const auto& channel = app.live.channels()[*row];
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float left = screen_min.x, right = screen_max.x, bottom = screen_max.y;
  // Starts 20 inside the area when the channel list is shown, otherwise 40 from the screen's left
  // edge.
  const float x0 = app.ui.channel_list_shown ? area_min.x + 20 : left + 40;
  const float T = bottom - 196;
  // Width of the text column, which starts at x0 + 90 (the 72-wide logo tile and an 18 gap) and
  // ends 40 before the right edge. With the list hidden and a screen from 0 to 1280, x0 is 40 and
  // W is 1240 - 130 = 1110.
  const float W = (right - 40) - (x0 + 90);

  // Gradient.
  paint_gradient(dl, {area_min.x, bottom - 236}, {right, bottom}, cores::transparent,
                 fade(cores::black, 179 / 255.0f), 0.45f, fade(cores::black, 242 / 255.0f), false);
  // Logo.
  fill_rect(dl, {x0, T}, {x0 + 72, T + 72}, white_alpha(31), 16);
  catalogo::TextureHandle logo;
  if (const auto address = channel.logo())
    logo = catalogo::get_or_request_image(app.library.images, *address, 128);
  // Until there is a texture with a non-zero id, the tile shows the channel's initial centred at
  // its middle, 36 in from each side.
  if (logo && logo->id) {
    paint_image_contain(dl, *logo, {x0 + 8, T + 8}, {x0 + 64, T + 64});
  } else {
    const std::string initial = title_initial(channel.name());
    const ImVec2 s = text_size(bold(28), initial);
    draw_text(dl, bold(28), {x0 + 36 - s.x / 2, T + 36 - s.y / 2}, cores::accent, initial);
  }
  // Badge.
  const float w = text_size(bold(13), "AO VIVO").x;
  auto [bmin, bmax] = paint_badge(dl, {right - 40 - (w + 18.2f), T + 2}, "AO VIVO", true, 13);
  // Right limit and info line.
  float L = std::min(bmin.x - 8, right - 40);
  // `L` is the right limit for the channel name. The optional info pill ends at `L` and then moves
  // it left by its own width plus 8, so the name never runs under the pill.
  if (auto info = build_player_info_line(app, sv)) {
    const ImVec2 is = text_size(bold(13), *info);
    const ImVec2 pmin{L - is.x - 24, bmin.y}, pmax{L, bmax.y};
    fill_rect(dl, pmin, pmax, white_alpha(38), (pmax.y - pmin.y) / 2);
    draw_text(dl, bold(13), {(pmin.x + pmax.x - is.x) / 2, (pmin.y + pmax.y - is.y) / 2},
              cores::white, *info);
    L = pmin.x - 8;
  }
  // Number and name.
  const std::string number = std::to_string(*row + 1);
  const ImVec2 ns = text_size(bold(24), number);
  draw_text(dl, bold(24), {x0 + 90, T + 14 - ns.y / 2}, cores::accent, number);
  // Leaves 16 per digit of the row number: row 41 prints as "42" and the name starts at x0 + 136.
  // The 10 minimum below keeps the width positive when badge and pill leave no room.
  const float x1 = x0 + 104 + 16 * static_cast<float>(number.size());
  paint_text_line(dl, channel.name(), bold(26), cores::white, x1, T + 14,
                  std::max(L - x1 - 10, 10.0f));
  // Programme.
  const auto now = static_cast<int64_t>(plataforma::now_unix_seconds());
  if (auto p = epg::current_programme_for_channel(channel.name())) {
    paint_text_line(dl, p->current.title, bold(18), cores::white, x0 + 90, T + 46, W);
    paint_text_line(dl, overlay_time_line(*p, now), regular(14.5f), cores::muted, x0 + 90, T + 70,
                    W);
    // The bar follows the column width but stops growing at 520.
    paint_progress_bar(dl, {x0 + 90, T + 86}, {x0 + 90 + std::min(W, 520.0f), T + 90},
                       programme_progress(now, p->current.start, p->current.stop));
  } else {
    const ImVec2 s = text_size(regular(15), "Sem programação publicada");
    draw_text(dl, regular(15), {x0 + 90, T + 50 - s.y / 2}, cores::muted,
              "Sem programação publicada");
  }
  // Control bar.
  begin_layout({x0, bottom - 66}, {right - 40, bottom - 18}, {Flow::Right, 0, true});
  player::draw_live_control_bar(app, st, sv);
  end_layout();
}

}  // namespace tela::aovivo
