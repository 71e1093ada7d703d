// The player screen: what is drawn over the video each frame — the error panels, the
// two-screen labels, the empty screen, the radio view or the live overlay.
#include <imgui.h>

#include <cmath>
#include <filesystem>

#include "base/interruptores.h"
#include "catalogo/imagens.h"
#include "catalogo/radio.h"
#include "nucleo/motor_ao_vivo.h"
#include "plataforma/pastas.h"
#include "plataforma/relogio.h"
#include "tela/aovivo/telas.h"
#include "tela/base/componentes.h"
#include "tela/base/icones.h"
#include "tela/base/topo.h"
#include "tela/player/player.h"

namespace tela::aovivo {
namespace {

// Takes (cx, cy) as the centre on both axes and moves back by half the measured size, so callers
// give middles and not top-left corners.
void centred_text(ImDrawList* dl, Fonte f, float cx, float cy, Cor c, std::string_view text) {
  const ImVec2 s = text_size(f, text);
  draw_text(dl, f, {cx - s.x / 2, cy - s.y / 2}, c, text);
}

void draw_error_panel(nucleo::App& app, ImDrawList* dl, float cx, float cy) {
  std::string exe = plataforma::exe_directory().string();
  std::string path = app.services.playback->resolve_libmpv_path();
  // The wording depends on whether libmpv is present at the resolved path; the player's own error
  // goes in as well. The detail may come back empty, and then its accent paragraph is left out
  // below.
  ErrorPanelText t =
      error_panel_text(libmpv_case(exe, libmpv_present(path)), exe, app.playback.player_error);
  centred_text(dl, bold(22), cx, cy - 90, cores::white, t.title);
  paint_wrapped_text(dl, t.body, regular(14), cores::muted, cx, cy - 50, 640, 10, true);
  if (!t.detail.empty())
    paint_wrapped_text(dl, t.detail, regular(12), cores::accent, cx, cy + 90, 640, 3, true);
}

void draw_empty_screen(nucleo::App& app, ImDrawList* dl, float cx, float cy) {
  paint_icon(dl, Icon::AoVivo, {cx, cy - 90}, 64, white_alpha(102));
  centred_text(dl, bold(24), cx, cy - 30, cores::white, "Escolha um canal na lista");
  centred_text(
      dl, regular(15), cx, cy, cores::muted,
      "Setas andam · Enter assiste · números vão direto ao canal · H mostra todos os atalhos");
  // The box is 470 by 48. With Flow::Right the centring flag acts on the vertical axis, so the
  // buttons run from the left edge at cx - 235 and are not centred as a group.
  begin_layout({cx - 235, cy + 32}, {cx + 235, cy + 80}, {Flow::Right, 0, true});
  player::draw_player_top_buttons(app);
  end_layout();
}

void draw_radio_view(nucleo::App& app, ImDrawList* dl, ImVec2 smin, ImVec2 smax, float cx,
                     float cy) {
  // Requires `current_radio` to hold a value; the player screen calls this for the Radio panel
  // alone.
  const auto& radio = *app.live.current_radio;
  catalogo::TextureHandle art;
  if (radio.logo) art = catalogo::get_or_request_image(app.library.images, *radio.logo, 256);
  // A missing handle and a handle whose id is 0 both count as no art. The backdrop is then skipped
  // and the card below shows the station's initial.
  if (art && art->id) {
    paint_image_cover(dl, *art, smin, smax, 0, 0.5f, 0.12f);
    // Darkens the art so the text over it stays readable. The colour is premultiplied: `im` turns
    // {6, 8, 12, 150} into 10, 14, 20 at alpha 150.
    fill_rect(dl, smin, smax, {6, 8, 12, 150});
  }
  // A 220 by 220 card whose middle is (cx, cy - 60), the same point the fallback initial is
  // centred on. Everything below hangs from `bmax.y` through `y0`, so moving the card moves the
  // rest with it.
  const ImVec2 bmin{cx - 110, cy - 170}, bmax{cx + 110, cy + 50};
  fill_rect(dl, bmin, bmax, white_alpha(31), 36);
  stroke_rect(dl, bmin, bmax, white_alpha(51), 36, 1);
  if (art && art->id)
    paint_image_contain(dl, *art, {bmin.x + 28, bmin.y + 28}, {bmax.x - 28, bmax.y - 28});
  else
    centred_text(dl, bold(90), cx, cy - 60, cores::accent, title_initial(radio.name));
  const float y0 = bmax.y + 34;
  const float t = static_cast<float>(ImGui::GetTime());
  // The dot's strength swings between 0.25 and 1 every 1.8 s: at t = 0.45 the sine is 1 and p is
  // 1, at t = 1.35 it is -1 and p is 0.25. The clamp absorbs rounding at the two ends.
  const float p = std::clamp(0.625f + 0.375f * std::sin(2 * 3.14159265f * t / 1.8f), 0.0f, 1.0f);
  dl->AddCircleFilled({cx - 70, y0}, 6, im(fade(cores::live_red, p)), 24);
  const char* word = radio.started ? "NO AR" : "SINTONIZANDO";
  const ImVec2 ws = text_size(bold(14), word);
  draw_text(dl, bold(14), {cx - 56, y0 - ws.y / 2}, cores::white, word);
  paint_wrapped_text(dl, radio.name, bold(32), cores::white, cx, y0 + 22, 600, 1, true);
  centred_text(dl, regular(17), cx, y0 + 84, cores::muted,
               catalogo::radio_genre_group(radio.name).value_or("Rádio ao vivo"));
  paint_sound_bars(dl, {cx - 45, y0 + 108}, {cx + 45, y0 + 148}, 9);
  begin_layout({cx - 150, y0 + 166}, {cx + 150, y0 + 214}, {Flow::Right, 0, true});
  player::draw_radio_controls(app);
  end_layout();
  // Asks for another frame in about 33 ms, since the pulse depends on time and would otherwise
  // move only when something else caused a repaint.
  request_repaint_ms(33);
}

void draw_two_screen_labels(nucleo::App& app, nucleo::ScreenServices&, ImDrawList* dl, ImVec2 smin,
                            ImVec2 smax) {
  // Splits the screen at its middle with a 2-pixel gap: from 0 to 1280 the halves are 0 to 639 and
  // 641 to 1280. The caller must have checked that `second_screen` is set, because it is
  // dereferenced below.
  const float c = (smin.x + smax.x) / 2;
  const ImVec2 lmin{smin.x, smin.y}, lmax{c - 1, smax.y}, rmin{c + 1, smin.y}, rmax{smax.x, smax.y};
  // Focus 0 puts the main screen on the left, any other value on the right. The accent border and
  // the icon badge go to the main half, the click target to the other.
  const bool main_left = app.live.audio_focus == 0;
  const ImVec2 mmin = main_left ? lmin : rmin, mmax = main_left ? lmax : rmax;
  const ImVec2 omin = main_left ? rmin : lmin, omax = main_left ? rmax : lmax;
  stroke_rect(dl, {mmin.x + 1.5f, mmin.y + 1.5f}, {mmax.x - 1.5f, mmax.y - 1.5f}, cores::accent, 0,
              3);
  std::string main_label = "Escolha um canal na lista";
  if (auto r = playing_row(app)) main_label = app.live.channels()[*r].name();
  std::string second_label;
  // The order of the tests matters: `live` is checked before it is read, and the row is checked
  // against the channel list before it is used as an index. If either fails the label stays empty
  // and `draw_status_badge` draws nothing.
  if (app.live.second_screen->live &&
      app.live.second_screen->live->channel_row < app.live.channels().size())
    second_label = app.live.channels()[app.live.second_screen->live->channel_row].name();
  draw_status_badge(dl, mmin.x, smax.y, main_label, true);
  draw_status_badge(dl, omin.x, smax.y, second_label, false);
  Response other = interact(omin, omax, "multi-tela-outra", Sense::Click);
  tooltip(other, "Clique para ouvir e controlar esta tela (T)");
  // The swap comes after the border and labels were drawn from the old focus, so the new
  // arrangement shows from the next frame.
  if (other.clicked) nucleo::swap_screens(app);
  begin_layout({smax.x - 260, smin.y + 80}, {smax.x - 20, smin.y + 124}, {Flow::Left, 0, true});
  player::draw_close_second_screen_button(app);
  end_layout();
}

// What plays gets its controls: the skip button or the next-episode card whether or not
// the overlay shows, then (outside the compact window) the title's overlay or episodes
// panel, or the live overlay.
void draw_playing_controls(nucleo::App& app, LiveScreensState& st, nucleo::ScreenServices& sv,
                           ImVec2 min, ImVec2 smin, ImVec2 smax) {
  // The overlay is due until a deadline on the monotonic clock, and a paused title holds it up
  // past that deadline.
  const bool overlay =
      plataforma::monotonic_now() < app.ui.overlay_until || app.playback.vod_paused;
  player::draw_skip_or_prompt(app, overlay, smin, smax);
  if (app.ui.compact_window) return;
  if (app.playback.current_vod) {
    // An open episodes panel takes the overlay's place, and it shows even when the overlay's time
    // has run out.
    if (app.ui.episodes_panel_open)
      player::draw_episodes_panel_host(app, smin, smax);
    else if (overlay)
      player::draw_vod_overlay(app, st, sv, smin, smax);
  } else if (overlay) {
    draw_live_overlay(app, st, sv, min, smin, smax);
  }
}

}  // namespace

void draw_status_badge(ImDrawList* dl, float x, float y, std::string_view text, bool with_icon) {
  if (text.empty()) return;
  const ImVec2 ts = text_size(bold(15), text);
  // (x, y) is the bottom-left corner of the half, and the chip sits 16 in from both edges. Its
  // height is the text plus 16, its width the text plus 28, or plus 54 with the icon: a text 100
  // wide gives 128 or 154. The text offsets 14 and 40 below differ by the same 26.
  const ImVec2 min{x + 16, y - 32 - ts.y}, max{x + 16 + ts.x + 28 + (with_icon ? 26 : 0), y - 16};
  fill_rect(dl, min, max, {9, 12, 17, 217}, radius((max.y - min.y) / 2));
  float tx = min.x + 14;
  if (with_icon) {
    paint_icon(dl, Icon::Som, {min.x + 23, (min.y + max.y) / 2}, 18, cores::accent);
    tx = min.x + 40;
  }
  draw_text(dl, bold(15), {tx, min.y + 8}, cores::white, text);
}

void draw_player_screen(nucleo::App& app, LiveScreensState& st, nucleo::ScreenServices& sv,
                        ImVec2 min, ImVec2 max, ImVec2 smin, ImVec2 smax) {
  // Runs before the panel is chosen, because its result is one of the inputs to that choice.
  bool demo = apply_demo_mode(app, base::switches().demo);
  std::optional<std::string> render_error =
      app.playback.main_player ? sv.render_error(app) : std::nullopt;
  PlayerPanel panel = decide_player_panel(app, demo, render_error.has_value());
  if (!begin_area("tela-do-player", min, max, Layer::Panel)) {
    // ImGui needs End even when Begin returned false, so the early return closes the area too.
    end_area();
    return;
  }
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Messages are centred in the area given to the player, while art, labels and overlays use the
  // screen rect `smin` to `smax`.
  const float cx = (min.x + max.x) / 2, cy = (min.y + max.y) / 2;
  switch (panel) {
    case PlayerPanel::NoPlayer:
      draw_error_panel(app, dl, cx, cy);
      break;
    case PlayerPanel::RenderError:
      centred_text(dl, bold(22), cx, cy - 14, cores::white, "Não foi possível iniciar o vídeo");
      // The dereference relies on `decide_player_panel` choosing RenderError only when it was told
      // that an error exists.
      centred_text(dl, regular(14), cx, cy + 18, cores::muted, *render_error);
      break;
    default:
      // Drawn first into the shared draw list, so whatever the chosen panel paints there lands on
      // top of it.
      if (app.live.second_screen) draw_two_screen_labels(app, sv, dl, smin, smax);
      if (panel == PlayerPanel::Radio)
        draw_radio_view(app, dl, smin, smax, cx, cy);
      else if (panel == PlayerPanel::Empty)
        draw_empty_screen(app, dl, cx, cy);
      else if (panel == PlayerPanel::Overlay)
        draw_playing_controls(app, st, sv, min, smin, smax);
      break;
  }
  end_area();
}

}  // namespace tela::aovivo
