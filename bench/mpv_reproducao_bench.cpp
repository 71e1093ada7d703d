// CPU cost of playing a file in Quorvex's window: one player, single-screen layout, the
// frame cadence the App keeps while a video plays (a poll every 16 ms). Run by
// bench/mpv_cpu.sh beside the same file in mpv itself; run alone it needs a display and
// QUORV_BENCH_ARQUIVO (the file, or a live channel's http address, loaded as the App loads
// a channel), optionally QUORV_BENCH_SEGUNDOS (default 30).
// `--mpv-options` prints, one "name=value" a line, the options the player sets on libmpv
// at creation (software decoding, no upscaling level, no pass-through, and what follows the
// display's OpenGL renderer), so that the runner gives mpv exactly the same ones.
#include <SDL.h>
#include <SDL_opengl.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/configuracao.h"
#include "janela/janela.h"
#include "mpv/opcoes.h"
#include "mpv/player.h"
#include "mpv/saida_som.h"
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
  std::string* error = nullptr;     // where a failed creation is reported
  uint64_t* mpv_frames = nullptr;   // where the pictures libmpv drew are counted at the end
  double* dropped = nullptr;        // and the pictures its output dropped as late
  double* played = nullptr;         // and the media seconds played
  std::optional<double> first_pos;  // a live channel starts wherever its playlist is

  // The App's cadence while a video plays: a poll every 16 ms, a frame built only when the
  // GUI changed (here: never after the first), a new picture painted without one.
  bool poll() override {
    janela::request_repaint_after(std::chrono::milliseconds(16));
    if (player && !first_pos)
      first_pos = mpv::parse_double(mpv::watched_property(*player, "time-pos"));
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
      // libmpv's own log, for a look at its passes (QUORV_BENCH_LOG="file level").
      if (const char* log = std::getenv("QUORV_BENCH_LOG")) {
        const std::string_view v = log;
        const auto space = v.find(' ');
        mpv::set_property_string(*player, "log-file", v.substr(0, space));
        if (space != std::string_view::npos)
          mpv::set_property_string(*player, "msg-level", v.substr(space + 1));
      }
      if (file.starts_with("http://"))
        mpv::loadfile_with_options(*player, file, file, std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt);
      else
        mpv::load_trusted_file(*player, file);
      started = std::chrono::steady_clock::now();
    }
    ImVec2 size = ImGui::GetIO().DisplaySize;
    mpv::add_single_screen_video(ImGui::GetBackgroundDrawList(), player, {0, 0, size.x, size.y});
  }
  void on_exit() override {
    if (player) {
      *mpv_frames = mpv::frames_rendered(*player);
      *dropped =
          mpv::parse_double(mpv::get_property_string(*player, "frame-drop-count")).value_or(-1);
      *played = mpv::parse_double(mpv::get_property_string(*player, "time-pos")).value_or(0) -
                first_pos.value_or(0);
    }
    player.reset();
  }
  std::array<float, 4> clear_color() const override { return {0, 0, 0, 1}; }
};

// The configuration both sides play with: software decoding.
void use_bench_config() {
  base::Config cfg;
  cfg.hwdec = "no";
  base::set_config_for_tests(cfg);
}

// The display's OpenGL renderer, as the window's context names it: a hidden window with
// the same kind of context. Empty when none can be made.
std::string display_renderer() {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return {};
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  std::string name;
  if (SDL_Window* w = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN)) {
    if (SDL_GLContext gl = SDL_GL_CreateContext(w)) {
      if (const auto* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) name = r;
      SDL_GL_DeleteContext(gl);
    }
    SDL_DestroyWindow(w);
  }
  SDL_Quit();
  return name;
}

// What create_mpv_player sets, in its order, for the bench's player (sound not passed
// through, upscaling off) on this display's renderer.
void print_mpv_options() {
  use_bench_config();
  const auto& cfg = base::config();
  const std::string renderer = display_renderer();
  const std::string hwdec = mpv::hwdec_choice(cfg.hwdec, renderer);
  for (const auto& [name, value] :
       mpv::player_options(hwdec, cfg.stream_tls_verify, false, mpv::ao_choice(mpv::sound_output()),
                           mpv::UpscalingMode::Off, std::nullopt))
    if (!mpv::clears_shader_list({name, value}))
      std::printf("%s=%s\n", name.c_str(), value.c_str());
  for (const auto& [name, value] : mpv::renderer_options(renderer))
    std::printf("%s=%s\n", name.c_str(), value.c_str());
}

void BM_PlayFileInWindow(benchmark::State& state) {
  const char* file = std::getenv("QUORV_BENCH_ARQUIVO");
  if (!file) {
    state.SkipWithError("QUORV_BENCH_ARQUIVO not set");
    return;
  }
  use_bench_config();
  double seconds = 30;
  if (const char* s = std::getenv("QUORV_BENCH_SEGUNDOS")) seconds = std::atof(s);
  for (auto _ : state) {
    std::string error;
    uint64_t mpv_frames = 0;
    double dropped = 0, played = 0;
    const double cpu0 = cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    auto r = janela::run_native(janela::WindowOptions{}, [&](const janela::CreationContext&) {
      auto s = std::make_unique<PlayShell>();
      s->file = file;
      s->seconds = seconds;
      s->error = &error;
      s->mpv_frames = &mpv_frames;
      s->dropped = &dropped;
      s->played = &played;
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
    // How often the window was painted and a GUI frame built, and how many pictures libmpv
    // drew: at one picture per video frame, anything above that is our own overhead.
    state.counters["presented"] = static_cast<double>(janela::frames_presented());
    state.counters["built"] = static_cast<double>(janela::frames_built());
    state.counters["mpv_frames"] = static_cast<double>(mpv_frames);
    state.counters["dropped"] = dropped;
    state.counters["played_s"] = played;
  }
}
BENCHMARK(BM_PlayFileInWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--mpv-options") == 0) {
    print_mpv_options();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
