// The shell's SDL side: window events become the App's frame input, and the creator
// builds the ImGui port.
#include <SDL.h>
#include <imgui.h>

#include <cfloat>

#include "base/interruptores.h"
#include "janela/casca.h"
#include "janela/gui_imgui.h"
#include "nucleo/teclas.h"
#include "plataforma/relogio.h"
#include "tela/base/camada.h"
#include "tela/base/letras.h"

namespace nucleo {
namespace {

uint8_t modifiers_of(Uint16 mod) {
  uint8_t m = 0;
  if (mod & KMOD_SHIFT) m |= kModShift;
  if (mod & KMOD_CTRL) m |= kModCtrl;
  if (mod & KMOD_ALT) m |= kModAlt;
  return m;
}

// The frame's drawing between the layer's begin and end (fonts prepared, windows stacked).
class LayeredAppShell final : public AppShell {
 public:
  using AppShell::AppShell;
  // Screenshot mode pictures a screen nobody is pointing at: the pointer hovers nothing.
  void before_frame(ImGuiContext* gui) override {
    AppShell::before_frame(gui);
    if (photo_mode_) ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  }
  void update(ImGuiContext* gui) override {
    tela::begin_gui_frame();
    AppShell::update(gui);
    tela::end_gui_frame();
  }

 private:
  bool photo_mode_ = base::switches().photo_file.has_value();
};

}  // namespace

bool AppShell::on_event(const SDL_Event& e) {
  float z = gui_ ? gui_->zoom() : 1.0f;
  switch (e.type) {
    case SDL_KEYDOWN:
      if (Key k = key_from_sdl(e.key.keysym.sym); k != Key::None)
        pending_.keys.push_back(
            KeyPress{k, modifiers_of(e.key.keysym.mod), e.key.repeat != 0, false});
      break;
    case SDL_TEXTINPUT:
      pending_.text += e.text.text;
      break;
    case SDL_MOUSEMOTION:
      pending_.pointer = std::pair{e.motion.x / z, e.motion.y / z};
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.button == SDL_BUTTON_LEFT) {
        pending_.primary_down = true;
        // SDL stamps an event with its own clock when it takes it from the window system.
        const Uint32 age = SDL_GetTicks() - e.button.timestamp;
        pending_.primary_pressed_at = plataforma::monotonic_now() - std::chrono::milliseconds(age);
      }
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.button == SDL_BUTTON_LEFT) {
        pending_.primary_down = false;
        pending_.clicked = true;
      }
      break;
    default:
      break;
  }
  return false;
}

std::unique_ptr<janela::Shell> make_app_shell(const janela::CreationContext& ctx,
                                              AppShell::ServicesMaker make_services) {
  tela::install_fonts_and_theme(ctx.gui);
  return std::make_unique<LayeredAppShell>(make_imgui_port(ctx.gui, ctx.window),
                                           std::move(make_services));
}

}  // namespace nucleo
