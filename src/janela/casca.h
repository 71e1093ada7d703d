#pragma once
// AppShell: what the window host drives. It holds the App (absent until the first frame),
// builds it lazily, gathers each frame's input into the App, runs the frame's polling steps
// at every wake-up (asking for the next one within 250 ms) and its drawing when the host
// builds a frame, and answers the exit hook and the clear colour.
// GUI thread only.
#include <array>
#include <functional>
#include <memory>

#include "janela/janela.h"
#include "nucleo/app.h"
#include "nucleo/entrada.h"

namespace nucleo {

class ImGuiPort;

class AppShell : public janela::Shell {
 public:
  // `make_services` builds the App's ports on the first frame, around the GUI port.
  using ServicesMaker = std::function<Services(std::unique_ptr<GuiPort>)>;
  AppShell(std::unique_ptr<ImGuiPort> gui, ServicesMaker make_services);
  ~AppShell() override;

  bool poll() override;
  void update(ImGuiContext* gui) override;
  void on_exit() override;
  std::array<float, 4> clear_color() const override;
  bool on_event(const SDL_Event& e) override;
  void before_frame(ImGuiContext* gui) override;

  const App* app() const { return app_.get(); }

 private:
  std::unique_ptr<ImGuiPort> gui_owned_;  // until the App takes it
  ImGuiPort* gui_ = nullptr;
  ServicesMaker make_services_;
  void take_input();

  FrameInput pending_;
  float zoom_seen_ = 1.0f;
  std::unique_ptr<App> app_;
};

// The exit hook's work on an App: progress saved at once, a last beat, and "play_stop"
// when a playback session is open.
void app_shell_on_exit(App& app);

// The shell the window host runs: fonts and theme installed, then an AppShell (with its
// ImGui port) that builds the App on its first frame with `make_services`.
std::unique_ptr<janela::Shell> make_app_shell(const janela::CreationContext& ctx,
                                              AppShell::ServicesMaker make_services);

}  // namespace nucleo
