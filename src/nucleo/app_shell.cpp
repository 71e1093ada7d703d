/*
 * Creates the App on the first update and runs one frame of it per call, so everything here must
 * cope with app_ still being null.
 */
#include "nucleo/app_shell.h"

#include "tela/fontes.h"

namespace nucleo {

constexpr auto kShellRepaint = std::chrono::milliseconds(250);

void AppShell::update(ImGuiContext* gui) {
  if (!app_) app_.reset(create_app_state(gui));
  run_frame(*app_, gui);
  janela::request_repaint_after(kShellRepaint);
}

void AppShell::on_exit() {
  if (!app_) return;
}

std::array<float, 4> AppShell::clear_color() const {
  if (!app_) return {0.04f, 0.04f, 0.04f, 1.0f};
  // Black once no opening phase is left, dark blue until then.
  if (app_->opening_phase == OpeningPhase::None) return {0.0f, 0.0f, 0.0f, 1.0f};
  return {11 / 255.0f, 15 / 255.0f, 42 / 255.0f, 1.0f};
}

std::unique_ptr<janela::Shell> create_app_shell(const janela::CreationContext& ctx) {
  tela::install_fonts_and_theme(ctx.gui);
  return std::make_unique<AppShell>();
}

}  // namespace nucleo
