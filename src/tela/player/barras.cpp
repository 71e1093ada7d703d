// The control bars of the player and the small button groups: each adds its widgets to
// the current layout and acts on the App in the same frame.
#include <imgui.h>

#include <cmath>

#include "base/velocidade.h"
#include "epg/programa.h"
#include "nucleo/motor_ao_vivo.h"
#include "nucleo/troca_tela.h"
#include "plataforma/relogio.h"
#include "reproducao/controles.h"
#include "reproducao/fonte_preferida.h"
#include "reproducao/multitela.h"
#include "reproducao/sob_demanda.h"
#include "tela/base/componentes.h"
#include "tela/base/icones.h"
#include "tela/player/modelo.h"
#include "tela/player/player.h"

namespace tela::player {
namespace {

// One string is the id for opening, testing and beginning the pop-up, so all three must run under
// the same ImGui id stack to mean the same pop-up.
constexpr char kSpeedPopup[] = "menu-velocidade";
// The open-menu mark of a press that closed the pop-up.
constexpr char kSpeedPopupClosing[] = "fechando:menu-velocidade";

// Runs op with the live context and host that with_live_engine supplies. op is held by reference,
// and one caller captures its own locals the same way, so it has to run before this returns and
// can't be stored for later.
template <class Op>
void engine(nucleo::App& app, Op op) {
  nucleo::with_live_engine(app,
                           [&](reproducao::LiveContext& c, reproducao::LiveHost& h) { op(c, h); });
}

uint8_t icon_byte(Icon i) {
  return static_cast<uint8_t>(i);
}

// A nested row in the current layout, holding what `body` adds.
template <class Body>
void row_here(Flow flow, float spacing, Body body) {
  begin_layout_here({flow, spacing, true});
  body();
  end_layout();
}

void draw_speed_choice(nucleo::App& app) {
  for (float v : kSpeedChoices) {
    const std::string text = base::speed_label(v);
    // The mark needs exact float equality, so a speed that isn't one of the choices marks no row.
    if (ImGui::Selectable(text.c_str(), app.playback.playback_speed == v))
      engine(app, [v](auto& c, auto& h) { reproducao::set_playback_speed(c, h, v); });
  }
}

// The speed pill and its pop-up, which opens above the pill with their left edges aligned.
// ImGui closes an open pop-up on the press outside it; remembering that press keeps the
// release over the pill from opening it again.
void draw_speed_pill(nucleo::App& app, LiveScreensState& st) {
  const float speed = app.playback.playback_speed;
  Response pill = pill_button(icon_byte(Icon::Velocidade), base::speed_label(speed),
                              speed_pill_selected(speed), 46);
  tooltip(pill, "Velocidade");
  // The test has to happen on the press, while ImGui still reports the pop-up as open; by the
  // release it is closed and the two cases look alike. The click then uses up the mark, so the
  // next one opens the menu.
  if (pill.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
      ImGui::IsPopupOpen(kSpeedPopup))
    st.open_menu = kSpeedPopupClosing;
  if (pill.clicked) {
    if (st.open_menu == kSpeedPopupClosing)
      st.open_menu.clear();
    else
      ImGui::OpenPopup(kSpeedPopup);
  }
  // The pivot {0, 1} puts the pop-up's lower left corner at this point, 6 above the pill, so it
  // grows upwards whatever its height. Like the size limits and the two style values, it must be
  // set before BeginPopup to take effect.
  ImGui::SetNextWindowPos({pill.min.x, pill.min.y - 6}, ImGuiCond_Always, {0, 1});
  ImGui::SetNextWindowSizeConstraints({110, 0}, {FLT_MAX, FLT_MAX});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {14, 12});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 14);
  const bool open = ImGui::BeginPopup(kSpeedPopup);
  // Popped before the early return so that the style stack is balanced whether or not the pop-up
  // is open; EndPopup belongs to the open case alone.
  ImGui::PopStyleVar(2);
  if (!open) return;
  draw_speed_choice(app);
  // Any click inside closes it too, not only a choice.
  if (ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
      ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
    ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Reserves a 120 by 46 cell in the layout, then sets the plain ImGui slider in its vertical
// middle: with a frame height of 20 it starts 13 below the top. The cell senses hover alone, which
// gives the tooltip a taller target and leaves dragging to the slider.
void draw_volume_slider(nucleo::App& app) {
  constexpr float kWidth = 120;
  const float h = ImGui::GetFrameHeight();
  const ImVec2 at = place({kWidth, 46});
  const Response area = interact(at, {at.x + kWidth, at.y + 46}, "volume", Sense::Hover);
  ImGui::SetCursorScreenPos({at.x, at.y + (46 - h) / 2});
  ImGui::SetNextItemWidth(kWidth);
  float v = static_cast<float>(app.playback.volume_percent);
  // AlwaysClamp also limits a value typed after Ctrl+click to 0 through 130. The percentage is
  // stored before the engine is called, since that call is given no volume of its own.
  if (ImGui::SliderFloat("##volume", &v, 0.0f, 130.0f, "", ImGuiSliderFlags_AlwaysClamp)) {
    app.playback.volume_percent = volume_from_slider(v);
    engine(app, [](auto& c, auto& h) { reproducao::apply_volume_and_mute(c, h); });
  }
  tooltip(area, "Volume " + std::to_string(app.playback.volume_percent) + "%");
}

}  // namespace

void draw_live_control_bar(nucleo::App& app, LiveScreensState& st, nucleo::ScreenServices& sv) {
  row_here(Flow::Right, 8, [&] {
    if (round_icon_button(Icon::Anterior, 46, "Canal anterior (Page Up)").clicked)
      engine(app, [](auto& c, auto& h) { reproducao::zap_channel(c, h, -1); });
    if (round_icon_button(Icon::Proximo, 46, "Próximo canal (Page Down)").clicked)
      engine(app, [](auto& c, auto& h) { reproducao::zap_channel(c, h, 1); });
    if (round_icon_button(Icon::Lista, 46, "Mostrar ou esconder a lista (L)",
                          app.ui.channel_list_shown)
            .clicked)
      app.ui.channel_list_shown = !app.ui.channel_list_shown;
    if (round_icon_button(Icon::Guia, 46, "Guia de programação (G)").clicked)
      app.ui.guide_open = true;
    // Read once, so that the label, the lit state and the action of the button agree within the
    // frame.
    const bool two = app.live.second_screen.has_value();
    if (round_icon_button(
            Icon::MultiTela, 46,
            two ? "Fechar a segunda tela (D)" : "Multi tela: dois canais lado a lado (D)", two)
            .clicked) {
      if (two)
        engine(app, [](auto& c, auto& h) { reproducao::close_second_screen(c, h); });
      else
        engine(app, [](auto& c, auto& h) { reproducao::open_second_screen(c, h); });
    }
    aovivo::draw_source_chooser_panel(app, st, sv);
    aovivo::draw_tracks_menu(app, st, sv);
    // Goes last because it ends with a Flow::Left row that takes up the rest of the line.
    draw_player_bottom_bar(app);
  });
}

void draw_vod_control_bar(nucleo::App& app, LiveScreensState& st, nucleo::ScreenServices& sv,
                          const reproducao::EpisodeContext* context) {
  row_here(Flow::Right, 8, [&] {
    const bool paused = app.playback.vod_paused;
    if (round_icon_button(paused ? Icon::Tocar : Icon::Pausar, 52,
                          paused ? "Tocar (Espaço)" : "Pausar (Espaço)")
            .clicked)
      engine(app, [](auto& c, auto& h) { reproducao::toggle_pause(c, h); });
    if (round_icon_button(Icon::Voltar10, 46, "Voltar 10 s (seta esquerda)").clicked)
      engine(app, [](auto& c, auto&) { reproducao::seek_relative(c, -10); });
    if (round_icon_button(Icon::Avancar10, 46, "Avançar 10 s (seta direita)").clicked)
      engine(app, [](auto& c, auto&) { reproducao::seek_relative(c, 10); });
    // Without a context the episode buttons are left out; with one, the button for the next
    // episode appears only if a following episode is found.
    if (context) {
      if (reproducao::find_next_episode(*context)) {
        Response next = pill_button(icon_byte(Icon::Proximo), "Próximo", false, 46);
        tooltip(next, "Próximo episódio");
        if (next.clicked && app.services.on_demand) app.services.on_demand->play_next_episode(app);
      }
      Response eps = pill_button(icon_byte(Icon::Episodios), "Episódios", false, 46);
      tooltip(eps, "Os episódios da série (E)");
      if (eps.clicked) app.ui.episodes_panel_open = true;
    }
    aovivo::draw_tracks_menu(app, st, sv);
    aovivo::draw_source_chooser_panel(app, st, sv);
    draw_speed_pill(app, st);
    draw_player_bottom_bar(app);
  });
}

void draw_player_bottom_bar(nucleo::App& app) {
  const bool fill = app.playback.fill_screen;
  if (round_icon_button(Icon::Preencher, 46,
                        fill ? "Ajustar à tela" : "Preencher a tela (corta as bordas)", fill)
          .clicked)
    engine(app, [](auto& c, auto&) { reproducao::toggle_fill_screen(c); });
  const MuteLook mute = mute_look(app.playback.muted, app.playback.volume_percent);
  if (round_icon_button(mute.icon, 46, "Sem som (M) · volume com + e −", mute.active).clicked)
    engine(app, [](auto& c, auto& h) { reproducao::toggle_mute(c, h); });
  // With 230 or less left the slider is dropped, which leaves more room for the window buttons;
  // the mute button stays.
  if (available().x > 230) draw_volume_slider(app);
  row_here(Flow::Left, 8, [&] { draw_window_mode_buttons(app); });
}

void draw_window_mode_buttons(nucleo::App& app) {
  if (round_icon_button(Icon::TelaCheia, 46, "Tela cheia (F)").clicked)
    nucleo::toggle_fullscreen(app);
  if (round_icon_button(Icon::Janela, 46, "Janelinha por cima de tudo (P)", app.ui.compact_window)
          .clicked)
    nucleo::toggle_compact_window(app);
  if (round_icon_button(Icon::Teclado, 46, "Atalhos do teclado (H)").clicked)
    app.ui.shortcuts_open = true;
}

// back is set to true on a click and never cleared here, so the caller has to start it at false.
void draw_vod_top_bar(nucleo::App& app, nucleo::ScreenServices& sv, bool is_series, bool& back,
                      const std::string& title, const std::string& subtitle,
                      const reproducao::EpisodeContext* context) {
  if (round_icon_button(Icon::Voltar, 46, is_series ? "Voltar à série" : "Voltar ao acervo")
          .clicked)
    back = true;
  space(10);
  // The season's descriptions name the episode; one fetch per series and season.
  std::shared_ptr<const std::vector<catalogo::EpisodeInfo>> descriptions;
  // The shared pointer keeps the list alive while title_block reads it through a plain pointer.
  // That pointer is null when there is no episode context, no subtitle or no library service.
  if (context && !subtitle.empty() && app.services.library)
    descriptions =
        app.services.library->request_season_episodes(app, context->series_name, context->season);
  const TitleBlock block = title_block(title, subtitle, context, descriptions.get());
  begin_layout_here({Flow::Down, 0, false});
  label(block.title, bold(24), cores::white, false);
  if (!block.line.empty()) label(block.line, regular(16), cores::muted, false);
  end_layout();
  // The clock is added first to take the right edge, with the player details to its left when
  // there are any.
  row_here(Flow::Left, 0, [&] {
    const auto now = static_cast<int64_t>(plataforma::now_unix_seconds());
    label(epg::format_clock_utc_minus3(now), bold(22), cores::white, false);
    space(12);
    if (auto info = aovivo::build_player_info_line(app, sv))
      draw_chip(icon_byte(Icon::Hd), *info, cores::white);
  });
}

void draw_radio_controls(nucleo::App& app) {
  if (primary_button(icon_byte(Icon::Parar), "Parar", true).clicked)
    engine(app, [](auto& c, auto&) { reproducao::stop_radio(c); });
  space(8);
  if (primary_button(icon_byte(Icon::Radio), "Outras rádios", false).clicked)
    nucleo::set_screen(app, nucleo::Page::Radios);
}

void draw_player_top_buttons(nucleo::App& app) {
  Response list = primary_button(icon_byte(Icon::Lista), "Canais", true);
  tooltip(list, "Mostrar a lista (L)");
  // Sets the flag to true where the live bar flips it, so this button can open the list but not
  // close it.
  if (list.clicked) app.ui.channel_list_shown = true;
  space(8);
  Response guide = primary_button(icon_byte(Icon::Guia), "Guia", false);
  tooltip(guide, "Programação completa (G)");
  if (guide.clicked) app.ui.guide_open = true;
  space(8);
  if (primary_button(icon_byte(Icon::Filmes), "On Demand", false).clicked)
    nucleo::set_screen(app, nucleo::Page::OnDemand);
}

void draw_close_second_screen_button(nucleo::App& app) {
  Response r = primary_button(icon_byte(Icon::Fechar), "Fechar segunda tela", false);
  tooltip(r, "Volta a uma tela só, com a que está em foco (D)");
  if (r.clicked) nucleo::close_second_screen(app);
}

void draw_skip_marker_button(nucleo::App& app, uint8_t kind) {
  const std::string text = std::string(marker_label(kind)) + " · Enter";
  // The button is tested before current_vod, so it is drawn even with no video loaded, and its
  // click is then ignored.
  if (!primary_button(icon_byte(Icon::Proximo), text, true).clicked || !app.playback.current_vod)
    return;
  const auto& vod = *app.playback.current_vod;
  // The markers are copied into the form the engine call takes. The braces fill MarkerSpan by
  // position, and end goes before start, so the order here matters.
  std::vector<reproducao::MarkerSpan> spans;
  for (const auto& m : vod.intro_markers)
    spans.push_back({m.end, m.start, static_cast<uint8_t>(m.kind)});
  const std::optional<std::vector<reproducao::MarkerSpan>> markers = std::move(spans);
  const double pos = vod.position, dur = vod.duration;
  engine(app, [&](auto& c, auto&) { reproducao::skip_current_marker(c, markers, pos, dur); });
}

void draw_next_episode_prompt_buttons(nucleo::App& app) {
  // The button comes first in the condition so that it is drawn even without the on-demand
  // service.
  if (primary_button(icon_byte(Icon::Tocar), "Assistir agora · Enter", true).clicked &&
      app.services.on_demand)
    app.services.on_demand->play_next_episode(app);
  space(8);
  // The flag lives in current_vod, so the dismissal belongs to that video and not to the player as
  // a whole.
  if (primary_button(kNoIcon, "Continuar vendo · Esc", false).clicked && app.playback.current_vod)
    app.playback.current_vod->next_prompt_dismissed = true;
}

}  // namespace tela::player
