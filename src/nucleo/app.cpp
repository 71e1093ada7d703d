#include "nucleo/app.h"

#include "nucleo/aparelho.h"
#include "tela/fontes.h"
#include "tela/quadro.h"

namespace nucleo {

App* create_app_state(ImGuiContext* gui) {
  auto* app = new App();
  tela::install_fonts_and_theme(gui);
  app->unclean_exit_found = unclean_exit_check();
  return app;
}

void run_frame(App& app, ImGuiContext* gui) { tela::draw_frame(app, gui); }

}  // namespace nucleo
