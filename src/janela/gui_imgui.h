#pragma once
// The GUI port on Dear ImGui + SDL2 + OpenGL: textures, injected input, focus, zoom and
// the compact window's drag. GUI thread only, except the waker.
#include <memory>

#include "nucleo/portas.h"

struct ImGuiContext;
struct SDL_Window;

namespace nucleo {

class ImGuiPort : public GuiPort {
 public:
  virtual void before_frame() = 0;
  // An injected key still to be pressed or released: the next frames must be built.
  virtual bool key_pending() const = 0;
};

std::unique_ptr<ImGuiPort> make_imgui_port(ImGuiContext* gui, SDL_Window* window);

}  // namespace nucleo
