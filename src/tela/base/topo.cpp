/*
 * Builds the bar from the right edge inwards: the clock is measured first, the settings tab and
 * the radio pill then move the limit `right` to the left, and the menu tabs scroll in what
 * remains. show_top_bar opens the panel and passes its rect to draw_top_bar, which reports clicks
 * in a TopBarIntent and changes no App state. The rules for the menu, the lit tab, the effect of a
 * choice and the bar shapes need no GUI context.
 */
#include "tela/base/topo.h"

#include <algorithm>
#include <cmath>

#include "epg/programa.h"
#include "tela/base/componentes.h"

namespace tela {

constexpr float kBarHeight = 68;

std::vector<MenuEntry> menu_entries(bool restricted_unlocked) {
  std::vector<MenuEntry> m = {
      {"Buscar", pagina::Buscar, Icon::Buscar},
      {"Início", pagina::Inicio, Icon::Inicio},
      {"Ao vivo", pagina::AoVivo, Icon::AoVivo},
      {"Eventos", pagina::Eventos, Icon::Eventos},
      {"On Demand", pagina::OnDemand, Icon::Filmes},
      {"Favoritos", pagina::Favoritos, Icon::Estrela},
      {"Rádios", pagina::Radios, Icon::Radio},
  };
  if (restricted_unlocked) m.push_back({"+18", pagina::Adulto, Icon::Mais});
  return m;
}

// Relies on Filmes to Doramas being consecutive values (2 to 5): page 4 gives 9 (OnDemand), page 6
// comes back unchanged. A new page numbered inside that range would light "On Demand" too.
uint8_t highlighted_page(uint8_t page) {
  return page >= pagina::Filmes && page <= pagina::Doramas ? pagina::OnDemand : page;
}

PageChoiceEffect page_choice_effect(uint8_t current, uint8_t chosen) {
  PageChoiceEffect e;
  e.set_list_visible = chosen == pagina::AoVivo;
  // Buscar chosen, even again, gives its field the keyboard.
  e.focus_search = chosen == pagina::Buscar;
  // Exactly one branch applies: on page 1, choosing 1 resets and leaves set_screen empty, while
  // choosing 9 sets it to 9.
  if (chosen == current)
    e.reset_to_start = true;
  else
    e.set_screen = chosen;
  return e;
}

// Each bar takes 1.6 times its width, gap included: 4 bars in 16 give a width of 2.5 and starts at
// 0, 4, 8 and 12. The sine runs faster for higher i, so the bars drift out of step, and the height
// stays between 0.3 and 1 (0.65 for bar 0 at t = 0). `bars` must be above zero, as it divides.
SoundBar sound_bar(int i, int bars, float rect_width, float t) {
  const float s = rect_width / (static_cast<float>(bars) * 1.6f);
  const float fi = static_cast<float>(i);
  const float f = std::sin(fi * 1.7f + t * (0.9f * fi + 3.1f));
  return {fi * s * 1.6f, s, std::fabs(0.5f + 0.5f * f) * 0.7f + 0.3f};
}

void paint_sound_bars(ImDrawList* dl, ImVec2 min, ImVec2 max, int bars) {
  const auto t = static_cast<float>(ImGui::GetTime());
  const float w = max.x - min.x, h = max.y - min.y;
  for (int i = 0; i < bars; ++i) {
    const SoundBar b = sound_bar(i, bars, w, t);
    const float top = max.y - b.height_fraction * h;
    fill_rect(dl, {min.x + b.x, top}, {min.x + b.x + b.width, max.y}, cores::accent, b.width / 2);
  }
  // Keeps the animation going at about 20 frames a second while the bars are on screen.
  request_repaint_ms(50);
}

TopBarIntent draw_top_bar(const TopBarView& view, bool overlay, ImVec2 min, ImVec2 max) {
  TopBarIntent intent;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float c = (min.y + max.y) / 2;
  // Goes to the background list, behind the windows, and runs 50 below the bar so the dark fades
  // out over the video.
  if (overlay)
    paint_gradient(ImGui::GetBackgroundDrawList(), min, {max.x, max.y + 50}, {0, 0, 0, 242},
                   {0, 0, 0, 166}, 0.5f, cores::transparent, false);

  // Clock, right edge at x1 − 28.
  const std::string clock = epg::format_clock_utc_minus3(view.now_unix);
  const ImVec2 cs = text_size(bold(19), clock);
  const float clock_left = max.x - 28 - cs.x;
  draw_text(dl, bold(19), {clock_left, c - cs.y / 2}, cores::white, clock);

  // Settings tab.
  begin_layout({clock_left - 56, c - 20}, {clock_left - 56 + 42, c + 20}, {Flow::Right});
  Response settings = tab_button("", Icon::Ajustes, view.page == pagina::Ajustes);
  end_layout();
  tooltip(settings, "Ajustes");
  if (settings.clicked) intent.chosen_page = pagina::Ajustes;
  // From here on `right` is the free edge for the next item; the tabs end there.
  float right = clock_left - 56 - 8;

  // Radio on-air indicator.
  if (view.radio_name) {
    const std::string name = elide(bold(13.5f), *view.radio_name, 150);
    // The 70 is 32 before the name (10 of padding, 16 of bars, 6 of gap) and 38 after it for the
    // stop icon: a name 100 wide makes a pill of 170.
    const float w = text_size(bold(13.5f), name).x + 70;
    Response r = interact({right - w, c - 18}, {right, c + 18}, "radio-no-ar", Sense::Click);
    const float t = animate_bool(r.id, r.hovered);
    fill_rect(dl, r.min, r.max, white_alpha(static_cast<uint8_t>(31 + std::min(255.0f, 30 * t))),
              18);
    stroke_rect(dl, r.min, r.max, {40, 114, 104, 128}, 18, 1);
    paint_sound_bars(dl, {r.min.x + 10, c - 8}, {r.min.x + 26, c + 8}, 4);
    draw_text(dl, bold(13.5f), {r.min.x + 32, c - text_size(bold(13.5f), name).y / 2}, cores::white,
              name);
    paint_icon(dl, Icon::Parar, {r.max.x - 18, c}, 18, cores::white);
    tooltip(r, "Clique para parar a rádio");
    if (r.clicked) intent.stop_radio = true;
    right = r.min.x - 10;
  }

  // Product mark.
  const ImVec2 mark{min.x + 28, c - 16};
  fill_rect(dl, mark, {mark.x + 32, mark.y + 32}, cores::accent, 9);
  const ImVec2 qs = text_size(bold(20), "Q");
  draw_text(dl, bold(20), {mark.x + 16 - qs.x / 2, c - qs.y / 2}, cores::dark, "Q");

  // Menu tabs in a sideways-scrolling area.
  const ImVec2 tabs_min{min.x + 72, min.y}, tabs_max{std::max(right, min.x + 112), max.y};
  if (begin_child_at("abas-do-topo", tabs_min, tabs_max, true, false)) {
    // The layout starts where the child's scrolled content starts.
    const ImVec2 o = ImGui::GetCursorScreenPos();
    begin_layout(o, {o.x + (tabs_max.x - tabs_min.x), o.y + (tabs_max.y - tabs_min.y)},
                 {Flow::Right, 2, true});
    // Ajustes has no menu entry, so on that page no tab here is lit, just the settings tab.
    const uint8_t lit = highlighted_page(view.page);
    for (const MenuEntry& e : menu_entries(view.restricted_unlocked)) {
      if (tab_button(e.text, e.icon, e.page == lit).clicked) intent.chosen_page = e.page;
    }
    end_layout();
  }
  // Runs whatever begin_child_at returned, since ImGui needs each child closed; end_area below
  // follows the same rule.
  end_child();
  return intent;
}

TopBarIntent show_top_bar(const TopBarView& view, bool overlay) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 min = vp->Pos, max{vp->Pos.x + vp->Size.x, vp->Pos.y + kBarHeight};
  TopBarIntent intent;
  if (begin_area("menu-topo", min, max, Layer::Panel))
    intent = draw_top_bar(view, overlay, min, max);
  end_area();
  request_repaint_ms(20000);
  return intent;
}

}  // namespace tela
