/*
 * Sets ImGui's style once per context and paints the full-window layers each frame. The background
 * goes into ImGui's background list, the modal veil into a layer of its own and the opening veil
 * into the foreground list, so call order within a frame does not decide which of the three is on
 * top. The opening veil's strength comes from a pure function of phase and time, and its colour
 * from that strength.
 */
#include "tela/base/tema.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "catalogo/imagens.h"
#include "tela/base/texturas.h"

namespace tela {
namespace {

constexpr Cor kBackground = cores::dark;
constexpr Cor kBackgroundTint = {3, 4, 5, 70};
constexpr Cor kModalVeil = {0, 0, 0, 140};

// Cubic ease with zero slope at both ends. It expects d already within 0..1, which fade_alpha
// ensures; 0.25 gives 0.15625 and 0.5 gives 0.5.
float smoothstep(float d) {
  return d * d * (3 - 2 * d);
}

ImVec4 straight(Cor c) {
  ImU32 v = im(c);
  return ImGui::ColorConvertU32ToFloat4(v);
}

}  // namespace

float fade_alpha(const OpeningState& s, std::chrono::steady_clock::time_point now) {
  const float t = std::chrono::duration<float>(now - s.phase_start).count();
  switch (s.phase) {
    case 0:
      // The veil stays opaque until the video has a picture to show, then vanishes at once without
      // a fade.
      return s.video_showing ? 0.0f : 1.0f;
    case 1:
      // Closing takes 0.28 s, so t = 0.14 gives 0.5. A `now` earlier than phase_start counts as t
      // = 0.
      return smoothstep(std::min(std::max(t, 0.0f) / 0.28f, 1.0f));
    default:
      // Phases other than 0 and 1 land here, 255 included, and give 0 once phase_start is at least
      // 0.45 s old.
      return 1.0f - smoothstep(std::min(std::max(t, 0.0f) / 0.45f, 1.0f));
  }
}

Cor veil_colour(float a) {
  a = std::clamp(a, 0.0f, 1.0f);
  // Alpha is scaled like the colour channels, which is what premultiplies the result: a = 0.5
  // gives (6, 8, 21, 128).
  auto b = [&](float k) { return static_cast<uint8_t>(std::clamp(k * a + 0.5f, 0.0f, 255.0f)); };
  return {b(11), b(15), b(42), b(255)};
}

ImVec4 cover_uv(float tw, float th, float rw, float rh) {
  const float a = tw / std::max(th, 1.0f);
  const float b = rw / std::max(rh, 1.0f);
  // The fraction kept is the ratio of the two aspects, centred. A 1920 × 1080 picture in a square
  // keeps h = 0.5625, so u runs from 0.21875 to 0.78125.
  if (a > b) {
    const float h = b / a;  // the picture's sides are cut
    return {(1 - h) / 2, 0, (1 - h) / 2 + h, 1};
  }
  const float h = a / b;  // top and bottom are cut
  return {0, (1 - h) / 2, 1, (1 - h) / 2 + h};
}

void install_theme() {
  ImGuiStyle style = ImGui::GetStyle();
  // The dark preset fills the whole colour table first, so entries not named below keep its
  // values; called later, it would overwrite them.
  ImGui::StyleColorsDark(&style);
  auto* c = style.Colors;
  const Cor white = cores::white;
  c[ImGuiCol_Text] = straight(white);
  c[ImGuiCol_TextDisabled] = straight(fade(white, 0.6f));
  c[ImGuiCol_WindowBg] = straight(kBackground);
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = straight(kBackground);
  c[ImGuiCol_Border] = straight(white_alpha(20));
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_FrameBg] = straight(white_alpha(31));  // text fields
  c[ImGuiCol_FrameBgHovered] = straight(white_alpha(64));
  c[ImGuiCol_FrameBgActive] = straight(rgb(55, 55, 55));
  c[ImGuiCol_Button] = straight(white_alpha(38));
  c[ImGuiCol_ButtonHovered] = straight(white_alpha(64));
  c[ImGuiCol_ButtonActive] = straight(with_alpha(cores::accent, 128));
  c[ImGuiCol_Header] = straight(white_alpha(38));
  c[ImGuiCol_HeaderHovered] = straight(white_alpha(64));
  c[ImGuiCol_HeaderActive] = straight(with_alpha(cores::accent, 128));
  c[ImGuiCol_CheckMark] = straight(cores::accent);
  c[ImGuiCol_SliderGrab] = straight(cores::accent);
  c[ImGuiCol_SliderGrabActive] = straight(white);
  c[ImGuiCol_TextSelectedBg] = straight(with_alpha(cores::accent, 115));
  c[ImGuiCol_Separator] = straight(white_alpha(20));
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = straight(white_alpha(38));
  c[ImGuiCol_ScrollbarGrabHovered] = straight(white_alpha(64));
  c[ImGuiCol_ScrollbarGrabActive] = straight(with_alpha(cores::accent, 128));
  // The same colour as paint_modal_veil, so ImGui's own modals dim the page equally.
  c[ImGuiCol_ModalWindowDimBg] = straight(kModalVeil);
  c[ImGuiCol_NavHighlight] = ImVec4(0, 0, 0, 0);
  style.WindowRounding = 24;
  style.PopupRounding = 16;
  style.ChildRounding = 0;
  style.FrameRounding = 10;
  style.GrabRounding = 10;
  style.ScrollbarRounding = 10;
  style.WindowBorderSize = 1;
  style.PopupBorderSize = 1;
  style.FrameBorderSize = 0;
  style.ItemSpacing = {8, 6};
  style.FramePadding = {12, 6};    // a button's inner margin
  style.WindowPadding = {10, 10};  // the menu margin (our own areas push 0)
  style.WindowMinSize = {1, 1};
  ImGui::GetStyle() = style;

  ImGuiIO& io = ImGui::GetIO();
  // The program's key handler owns arrows, Tab and Enter; ImGui keeps no settings file.
  io.ConfigFlags &= ~(ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad);
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.FontAllowUserScaling = false;       // no Ctrl+wheel zoom: the interface never rescales by keys
  io.ConfigInputTextCursorBlink = true;  // 0.5 s on, 0.5 s off
}

void install_fonts_and_theme(ImGuiContext* gui) {
  // install_theme takes no context and writes to the current one, so `gui` has to be current
  // before it runs.
  ImGui::SetCurrentContext(gui);
  install_fonts(gui);
  install_theme();
  install_frame_hooks(gui);
}

void paint_app_background(ImVec2 min, ImVec2 max) {
  ImDrawList* dl = ImGui::GetBackgroundDrawList();
  fill_rect(dl, min, max, kBackground);
  catalogo::TextureHandle tex = named_texture("fundo-do-app");
  if (!tex) {
    auto decoded = catalogo::decode_image(background_jpeg());
    if (!decoded) return;  // solid colour only; tried again next frame
    tex = upload_texture(*decoded);
    if (!tex) return;
    // Keeping the handle under a name holds the texture alive after this function returns, until
    // the draw list is rendered, and spares later frames the decoding. After forget_named_textures
    // the next call decodes and uploads again.
    keep_named_texture("fundo-do-app", tex);
  }
  const ImVec4 uv = cover_uv(static_cast<float>(tex->width), static_cast<float>(tex->height),
                             max.x - min.x, max.y - min.y);
  dl->AddImage(im_texture(*tex), min, max, {uv.x, uv.y}, {uv.z, uv.w}, IM_COL32_WHITE);
  // The tint goes over the picture only; the early returns above leave the plain colour untinted.
  fill_rect(dl, min, max, kBackgroundTint);
}

void paint_opening_veil(float opacity) {
  if (opacity <= 0) return;
  // The foreground list is drawn after every window, pop-up and tool tip.
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  fill_rect(dl, vp->Pos, {vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y}, veil_colour(opacity));
}

void paint_modal_veil() {
  // The foreground list would not do here, since it would cover the modal window as well.
  ImDrawList* dl = layer_painter("veu-do-modal", Layer::ModalVeil);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  fill_rect(dl, vp->Pos, {vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y}, kModalVeil);
}

}  // namespace tela
