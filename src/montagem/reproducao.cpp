// The playback port on the real engine: the libmpv binding for players, the live engine
// (reached through `with_live_engine`) for what plays, and the video painted through the
// binding's draw callbacks. GUI thread.
#include <imgui.h>

#include "catalogo/servidores_desativados.h"
#include "montagem/servicos.h"
#include "mpv/player.h"
#include "mpv/video_gui.h"
#include "nucleo/app.h"
#include "nucleo/motor_ao_vivo.h"
#include "nucleo/telemetria.h"
#include "reproducao/controles.h"
#include "reproducao/fonte_preferida.h"
#include "reproducao/vigia.h"

namespace montagem {
namespace {

using nucleo::App;
using nucleo::PlayerRef;
using nucleo::UpscalingMode;
using nucleo::WorkerSender;

// Runs playback requests from the core against the player binding and the live engine. Live
// operations go through this helper, which lends them the engine's context and host for the length
// of one call, so neither reference may be kept. In each frame, the player events step lets go of
// the old video callbacks, and painting then queues new ones for the players on screen.
template <class Op>
void engine(App& app, Op op) {
  nucleo::with_live_engine(app,
                           [&](reproducao::LiveContext& c, reproducao::LiveHost& h) { op(c, h); });
}

class PlaybackService final : public nucleo::PlaybackPort {
 public:
  // The error reporter is set for the whole binding, not per player, and captures nothing, so it
  // does not depend on this service staying alive.
  explicit PlaybackService(std::function<void()> wake) : wake_(std::move(wake)) {
    mpv::set_render_error_reporter([](const std::string& e) { nucleo::report_error_event(e); });
  }

  std::string resolve_libmpv_path() override { return mpv::resolve_libmpv_path().string(); }
  // Every player made here gets a copy of the same wake callback, so any of them can ask for a
  // frame.
  tl::expected<PlayerRef, std::string> create_player(const std::string& path, UpscalingMode mode,
                                                     bool pt) override {
    return mpv::create_mpv_player(path, mode, pt, wake_);
  }
  // A null player is ignored without an error, as in the other calls below that take a player
  // reference, so callers need not test it first.
  void set_property_string(const PlayerRef& p, const std::string& n,
                           const std::string& v) override {
    if (p) mpv::set_property_string(*p, n, v);
  }
  void loadfile(const PlayerRef& p, const std::string& path) override {
    if (p) mpv::load_trusted_file(*p, path);
  }
  void run_command(const PlayerRef& p, const std::vector<std::string>& args) override {
    if (p) mpv::run_command(*p, args);
  }
  void set_sub_delay(const PlayerRef& p, double s) override {
    if (p) mpv::set_sub_delay(*p, s);
  }
  // The message carries no data: it only tells the GUI that the set of disabled servers has
  // changed.
  void start_disabled_server_poller(WorkerSender s) override {
    catalogo::start_disabled_server_poller(
        [s = std::move(s)] { (void)s.send(nucleo::DisabledServersChanged{}); });
  }
  void open_live_channel(App& a, uint64_t row, uint64_t source, bool probe) override {
    engine(a, [&](auto& c, auto& h) { reproducao::open_live_channel(c, h, row, source, probe); });
  }
  void take_best_source_answer(App& a, const nucleo::BestSourceChosen& m) override {
    engine(a, [&](auto& c, auto& h) { reproducao::take_best_source_answer(c, h, m); });
  }
  void autoplay_last_channel(App& a) override {
    engine(a, [](auto& c, auto& h) { reproducao::autoplay_last_channel(c, h); });
  }
  void toggle_pause(App& a) override {
    engine(a, [](auto& c, auto& h) { reproducao::toggle_pause(c, h); });
  }
  bool player_events_and_watchdogs(App& a) override {
    // Lets go of last frame's video callbacks and finishes players released elsewhere.
    mpv::begin_video_frame();
    // The helper returns nothing, so the answer comes out through this captured variable, which
    // starts as false.
    bool changed = false;
    engine(a, [&](auto& c, auto& h) { changed = reproducao::watch_players(c, h); });
    return changed;
  }
  // Everything depends on the main player: without it nothing is drawn, even if the second screen
  // has a player.
  void paint_video(App& a) override {
    if (!a.playback.main_player) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The rectangle holds two corners, not a corner and a size. A viewport at 100, 50 sized 1280
    // by 720 gives 100, 50, 1380, 770.
    mpv::VideoRect screen{vp->Pos.x, vp->Pos.y, vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y};
    // The background list is drawn behind all ImGui windows, which keeps the controls visible over
    // the video.
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    // A second screen may exist before it has a player. Until then the main video keeps the whole
    // area, so no empty half is shown.
    if (a.live.second_screen && a.live.second_screen->player)
      mpv::add_two_screen_video(dl, screen, a.playback.main_player, a.live.second_screen->player,
                                a.live.audio_focus == 1);
    else
      mpv::add_single_screen_video(dl, a.playback.main_player, screen);
  }

 private:
  // Kept for as long as the service lives, because players can be created at any time.
  std::function<void()> wake_;
};

}  // namespace

std::unique_ptr<nucleo::PlaybackPort> make_playback_service(std::function<void()> wake) {
  return std::make_unique<PlaybackService>(std::move(wake));
}

}  // namespace montagem
