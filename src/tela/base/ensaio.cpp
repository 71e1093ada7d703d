/*
 * Runs the interface without a window or a graphics card, so that code can draw, send input and
 * look at the result. Input methods write mouse or key state into ImGui's io and then run frames,
 * since ImGui notices a press or release by comparing one frame with the next. The context,
 * texture backend, font uploader and id recording are shared by the whole program; the constructor
 * replaces them and the destructor puts the normal ones in place.
 */
#include "tela/base/ensaio.h"

#include <imgui_internal.h>

#include <algorithm>

#include "tela/base/camada.h"
#include "tela/base/icones.h"
#include "tela/base/letras.h"
#include "tela/base/texturas.h"

namespace tela {
namespace {

// Incremented before use, so the first texture gets 2 and none shares the 1 given to the font
// atlas below.
uint32_t fake_texture_id = 1;
uint32_t fake_create(const uint8_t*, uint32_t, uint32_t) {
  return ++fake_texture_id;
}
void fake_destroy(uint32_t) {}
void no_upload() {}

}  // namespace

Harness::Harness(ImVec2 display) {
  gui_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(gui_);
  ImGuiIO& io = ImGui::GetIO();
  // Keeps ImGui from loading or saving its settings file, so no run inherits window state from an
  // earlier one.
  io.IniFilename = nullptr;
  io.DisplaySize = display;
  io.DisplayFramebufferScale = {1, 1};
  // Keys are indexed by their own ImGuiKey value.
  for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
  set_texture_backend({fake_create, fake_destroy});
  // A new context may reuse the old one's address; its textures must not carry over.
  forget_named_textures();
  forget_icon_textures();
  set_font_uploader(no_upload);
  install_fonts_and_theme(gui_);
  // Nothing is uploaded, so the atlas gets a made-up, non-null id.
  io.Fonts->TexID = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1));
  record_ids(true);
}

Harness::~Harness() {
  record_ids(false);
  // The caches are emptied while the fake backend is still installed, so that no fake id is left
  // in them once the GL one returns.
  forget_named_textures();
  forget_icon_textures();
  ImGui::DestroyContext(gui_);
  set_texture_backend(gl_texture_backend());
  set_font_uploader(nullptr);
}

void Harness::frame(float seconds) {
  ImGui::SetCurrentContext(gui_);
  ImGuiIO& io = ImGui::GetIO();
  // ImGui requires time to advance between frames, so a zero step is raised to 0.1 ms.
  io.DeltaTime = std::max(seconds, 1e-4f);
  // As the window host does: a frame that drew text at a size or with characters not baked
  // yet is not shown, and the next one is built at once with them baked.
  for (int pass = 0; pass < 2; ++pass) {
    // `draw` can run twice for one call. A click or key edge is new to the first pass only, and
    // the second adds just 0.1 ms to the clock.
    ImGui::NewFrame();
    begin_gui_frame();
    if (draw) draw();
    end_gui_frame();
    ImGui::Render();
    if (!fonts_missed()) break;
    io.DeltaTime = 1e-4f;
  }
  // Characters cleared after the frame that consumed them.
  ++frames_;
}

void Harness::move_to(ImVec2 p) {
  ImGui::GetIO().MousePos = p;
  frame();
}

// One frame to hover, one to press, one to release; ImGui buttons normally answer on the release.
void Harness::click(ImVec2 p) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = p;
  frame();
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();
}

void Harness::right_click(ImVec2 p) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = p;
  frame();
  io.MouseDown[1] = true;
  frame();
  io.MouseDown[1] = false;
  frame();
}

void Harness::double_click(ImVec2 p) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = p;
  frame();
  for (int i = 0; i < 2; ++i) {
    io.MouseDown[0] = true;
    // The presses start about 0.1 s apart, well inside ImGui's default double-click time of 0.3 s.
    frame(0.05f);
    io.MouseDown[0] = false;
    frame(0.05f);
  }
}

void Harness::long_press(ImVec2 p, float seconds) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = p;
  frame();
  io.MouseDown[0] = true;
  // Counts from zero inclusive, so the hold runs in whole steps: 0.12 s gives three frames, 0.15 s
  // in all.
  for (float t = 0; t <= seconds; t += 0.05f) frame(0.05f);
  io.MouseDown[0] = false;
  frame();
}

void Harness::drag(ImVec2 from, ImVec2 to) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = from;
  frame();
  io.MouseDown[0] = true;
  frame();
  for (int i = 1; i <= 5; ++i) {
    // Five even steps, so 0 to 100 passes 20, 40, 60 and 80, and the code under the mouse sees
    // movement before the release.
    io.MousePos = {from.x + (to.x - from.x) * i / 5, from.y + (to.y - from.y) * i / 5};
    frame();
  }
  io.MouseDown[0] = false;
  frame();
}

void Harness::type(std::string_view utf8) {
  // The copy supplies the terminating zero, which a string_view need not have.
  ImGui::GetIO().AddInputCharactersUTF8(std::string(utf8).c_str());
  frame();
}

void Harness::key(ImGuiKey k) {
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[k] = true;
  frame();
  io.KeysDown[k] = false;
  frame();
}

const std::vector<std::string>& Harness::ids() const {
  return drawn_ids();
}

bool Harness::drew(std::string_view id) const {
  const auto& v = drawn_ids();
  return std::find(v.begin(), v.end(), id) != v.end();
}

ImVec2 Harness::centre_of(std::string_view id) const {
  auto r = drawn_rect(id);
  // An id that was not drawn gives a point outside the display.
  if (!r) return {-1, -1};
  return {(r->first.x + r->second.x) / 2, (r->first.y + r->second.y) / 2};
}

ImDrawData* Harness::draw_data() const {
  // ImGui owns this data, and it holds until the next frame begins.
  return ImGui::GetDrawData();
}

}  // namespace tela
