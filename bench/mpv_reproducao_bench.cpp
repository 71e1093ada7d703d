// CPU cost of playing a file in Quorvex's window: one player, single-screen layout, the
// frame cadence the App keeps while a video plays (a poll every 16 ms). Run by
// bench/mpv_cpu.sh beside the same file in mpv itself; run alone it needs a display and
// QUORV_BENCH_ARQUIVO (the file), optionally QUORV_BENCH_SEGUNDOS (default 30).
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/configuracao.h"
#include "janela/janela.h"
#include "mpv/player.h"
#include "mpv/video_gui.h"

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct PlayShell : janela::Shell {
  std::string file;
  std::chrono::steady_clock::time_point started;
  double seconds = 30;
  mpv::PlayerRef player;
  std::string* error = nullptr;  // where a failed creation is reported

  // The App's cadence while a video plays: a poll every 16 ms, a frame built only when the
  // GUI changed (here: never after the first), a new picture painted without one.
  bool poll() override {
    janela::request_repaint_after(std::chrono::milliseconds(16));
    if (player &&
        std::chrono::steady_clock::now() - started > std::chrono::duration<double>(seconds))
      janela::request_close();
    return !player;
  }
  void update(ImGuiContext*) override {
    mpv::begin_video_frame();
    if (!player && error->empty()) {
      auto made = mpv::create_mpv_player(mpv::resolve_libmpv_path(), mpv::UpscalingMode::Off, false,
                                         [] { janela::repaint_soon(); });
      if (!made) {
        *error = made.error();
        janela::request_close();
        return;
      }
      player = *made;
      mpv::set_property_string(*player, "ao", "null");
      mpv::load_trusted_file(*player, file);
      started = std::chrono::steady_clock::now();
    }
    ImVec2 size = ImGui::GetIO().DisplaySize;
    mpv::add_single_screen_video(ImGui::GetBackgroundDrawList(), player, {0, 0, size.x, size.y});
  }
  void on_exit() override { player.reset(); }
  std::array<float, 4> clear_color() const override { return {0, 0, 0, 1}; }
};

void BM_PlayFileInWindow(benchmark::State& state) {
  const char* file = std::getenv("QUORV_BENCH_ARQUIVO");
  if (!file) {
    state.SkipWithError("QUORV_BENCH_ARQUIVO not set");
    return;
  }
  base::Config cfg;
  cfg.hwdec = "no";
  base::set_config_for_tests(cfg);
  double seconds = 30;
  if (const char* s = std::getenv("QUORV_BENCH_SEGUNDOS")) seconds = std::atof(s);
  for (auto _ : state) {
    std::string error;
    const double cpu0 = cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    auto r = janela::run_native(janela::WindowOptions{}, [&](const janela::CreationContext&) {
      auto s = std::make_unique<PlayShell>();
      s->file = file;
      s->seconds = seconds;
      s->error = &error;
      return s;
    });
    if (!r || !error.empty()) {
      state.SkipWithError((r ? error : r.error()).c_str());
      return;
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(wall);
    state.counters["cpu_s"] = cpu_seconds() - cpu0;
    state.counters["wall_s"] = wall;
  }
}
BENCHMARK(BM_PlayFileInWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
