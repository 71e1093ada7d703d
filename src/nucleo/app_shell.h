#pragma once
// AppShell: what the window host drives. It holds the App (absent until the first frame),
// builds it lazily, runs its frame, asks for the next frame within 250 ms, and answers
// the exit hook and the clear colour. GUI thread only.
#include <array>
#include <memory>

#include "janela/janela.h"
#include "nucleo/app.h"

namespace nucleo {

class AppShell : public janela::Shell {
 public:
  void update(ImGuiContext* gui) override;
  void on_exit() override;
  std::array<float, 4> clear_color() const override;

  const App* app() const { return app_.get(); }

 private:
  std::unique_ptr<App> app_;
};

// The creator handed to the window host: fonts and theme, then an AppShell without App.
std::unique_ptr<janela::Shell> create_app_shell(const janela::CreationContext& ctx);

}  // namespace nucleo
