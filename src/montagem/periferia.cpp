// The periphery steps of the frame. Watch progress is real; the update check, stall
// reports and the opening video's own frames are not built yet and keep the behaviour
// the core has without them (nothing, and an opening that ends at once).
#include "montagem/servicos.h"
#include "nucleo/app.h"
#include "reproducao/progresso.h"

namespace montagem {
namespace {

class PeripheryService final : public nucleo::PeripheryPort {
 public:
  void start_update_check(nucleo::WorkerSender) override {}
  void stall_and_search_miss(nucleo::App&) override {}
  void save_watch_progress_tick(nucleo::App& app, bool force) override {
    reproducao::save_watch_progress_tick(app.playback, app.last_progress_save, force);
  }
  // Without the opening's own frames an opening that got a player would hold the frame.
  void opening_video_step(nucleo::App& app) override { app.opening_video = nucleo::OpeningVideo{}; }
  void paint_opening_only(nucleo::App&) override {}
  void draw_opening_veil(nucleo::App&) override {}
};

}  // namespace

std::unique_ptr<nucleo::PeripheryPort> make_periphery_service() {
  return std::make_unique<PeripheryService>();
}

}  // namespace montagem
