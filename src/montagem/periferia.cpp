// The periphery steps of the frame: the update checks, watch progress, stall and
// search-miss reports, and the opening video's own frames (what it paints while it holds
// the screen, and the veil that fades out over the first frames after it).
#include <imgui.h>

#include "montagem/servicos.h"
#include "mpv/video_gui.h"
#include "nucleo/app.h"
#include "nucleo/atualizacao.h"
#include "nucleo/engasgos.h"
#include "plataforma/relogio.h"
#include "reproducao/progresso.h"
#include "tela/base/camada.h"
#include "tela/base/tema.h"
#include "tela/base/vistas_app.h"

namespace montagem {
namespace {

float opening_veil_opacity(const nucleo::App& app) {
  return tela::fade_alpha(tela::opening_state(app.opening_video), plataforma::monotonic_now());
}

class PeripheryService final : public nucleo::PeripheryPort {
 public:
  void start_update_check(nucleo::WorkerSender s) override {
    nucleo::check_update_on_request(std::move(s));
  }
  void start_background_update_check(nucleo::WorkerSender s) override {
    nucleo::check_update_in_background(std::move(s));
  }
  void stall_and_search_miss(nucleo::App& app) override { nucleo::stall_and_search_miss_step(app); }
  void save_watch_progress_tick(nucleo::App& app, bool force) override {
    reproducao::save_watch_progress_tick(app.playback, app.last_progress_save, force);
  }
  void opening_video_step(nucleo::App& app) override { nucleo::advance_opening_video(app); }
  // The veil's colour under everything, the clip once it shows a picture, the veil on top.
  void paint_opening_only(nucleo::App& app) override {
    const auto& o = app.opening_video;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 min = vp->Pos, max{vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y};
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    tela::fill_rect(dl, min, max, tela::veil_colour(1.0f));
    // A known position comes well before the first picture, and the render would show black
    // in between instead of the veil.
    if (o.player &&
        (o.phase == nucleo::kOpeningEnding || (o.position_seen && mpv::has_picture(*o.player))))
      mpv::add_direct_video_callback(dl, o.player, {min.x, min.y, max.x, max.y}, true);
    tela::paint_opening_veil(opening_veil_opacity(app));
  }
  void draw_opening_veil(nucleo::App& app) override {
    if (app.opening_video.phase == nucleo::kOpeningFinished)
      tela::paint_opening_veil(opening_veil_opacity(app));
  }
};

}  // namespace

std::unique_ptr<nucleo::PeripheryPort> make_periphery_service() {
  return std::make_unique<PeripheryService>();
}

}  // namespace montagem
