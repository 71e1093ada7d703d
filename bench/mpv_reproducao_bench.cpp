// CPU cost of playing a file in Quorvex's window: one player, single-screen layout, the
// frame cadence the App keeps while a video plays (a poll every 16 ms). Run by
// bench/mpv_cpu.sh beside the same file in mpv itself; run alone it needs a display and
// QUORV_BENCH_ARQUIVO (the file, or a live channel's http address, loaded as the App loads
// a channel), optionally QUORV_BENCH_SEGUNDOS (default 30) and QUORV_BENCH_TELA: "aovivo"
// draws the live page over the picture (the channel list and the player's live overlay, as
// the App draws them with a channel playing), "duas" plays it in both halves of the two
// screens (two players).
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

#include "apoio/substitutos.h"
#include "base/configuracao.h"
#include "catalogo/lista_canais.h"
#include "janela/janela.h"
#include "mpv/opcoes.h"
#include "mpv/player.h"
#include "mpv/saida_som.h"
#include "mpv/video_gui.h"
#include "nucleo/app.h"
#include "nucleo/portas_telas.h"
#include "plataforma/relogio.h"
#include "tela/aovivo/telas.h"
#include "tela/base/letras.h"

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The headless port, except that the screens' repaint requests reach the window.
struct WindowGui : nucleo::HeadlessGui {
  void request_repaint_after(std::chrono::milliseconds after) override {
    janela::request_repaint_after(after);
  }
};

// An App with a short channel list, the third channel playing and its overlay shown.
std::unique_ptr<nucleo::App> live_page_app() {
  auto app = std::make_unique<nucleo::App>();
  app->services = nucleo::placeholder_services(std::make_unique<WindowGui>());
  catalogo::ChannelList list;
  for (int i = 0; i < 60; ++i) {
    catalogo::ChannelEntry c;
    c.set_name("Canal de teste " + std::to_string(i));
    c.sources.push_back(catalogo::ChannelSource{});
    c.sources.back().url = "https://cdn.tv/" + std::to_string(i) + ".m3u8";
    c.set_texts(c.name(), "", i % 2 ? "Esportes" : "Notícias");
    list.push_back(std::move(c));
  }
  catalogo::apply_channel_list(app->live.channel_lists, std::move(list), false, {}, nullptr);
  app->live.live_playback = nucleo::LivePlayback{};
  app->live.live_playback->channel_row = 3;
  app->ui.overlay_until = plataforma::monotonic_now() + std::chrono::hours(24);
  return app;
}

struct PlayShell : janela::Shell {
  std::string file;
  std::chrono::steady_clock::time_point started;
  double seconds = 30;
  mpv::PlayerRef player;
  std::string* error = nullptr;    // where a failed creation is reported
  uint64_t* mpv_frames = nullptr;  // where the pictures libmpv drew are counted at the end
  double* dropped = nullptr;       // and the pictures its output dropped as late
  double* played = nullptr;        // and the media seconds played
  // Media seconds played by each player: its position's steps forward of under a second
  // (a live stream's position jumps once it knows where in the stream it is).
  struct Played {
    std::optional<double> last;
    double seconds = 0;
    void note(const mpv::PlayerRef& p) {
      const auto now = mpv::parse_double(mpv::watched_property(*p, "time-pos"));
      if (now && last && *now > *last && *now - *last < 1) seconds += *now - *last;
      if (now) last = now;
    }
  } played_main, played_second;
  std::string screen;                // QUORV_BENCH_TELA
  mpv::PlayerRef second;             // the other half of the two screens
  std::unique_ptr<nucleo::App> app;  // the live page's
  tela::aovivo::LiveScreensState live;
  nucleo::ScreenServices services;

  // The App's cadence while a video plays: a poll every 16 ms, a frame built only when the
  // GUI changed (here: never after the first), a new picture painted without one.
  bool poll() override {
    janela::request_repaint_after(std::chrono::milliseconds(16));
    if (player) played_main.note(player);
    if (second) played_second.note(second);
    if (player &&
        std::chrono::steady_clock::now() - started > std::chrono::duration<double>(seconds))
      janela::request_close();
    return !player;
  }
  mpv::PlayerRef start_player() {
    auto made = mpv::create_mpv_player(mpv::resolve_libmpv_path(), mpv::UpscalingMode::Off, false,
                                       [] { janela::repaint_soon(); });
    if (!made) {
      *error = made.error();
      janela::request_close();
      return nullptr;
    }
    mpv::set_property_string(**made, "ao", "null");
    if (file.starts_with("http://"))
      mpv::loadfile_with_options(**made, file, file, std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt);
    else
      mpv::load_trusted_file(**made, file);
    return *made;
  }
  void update(ImGuiContext* gui) override {
    mpv::begin_video_frame();
    if (!player && error->empty()) {
      if (screen == "duas" && !(second = start_player())) return;
      if (screen == "aovivo") {
        tela::install_fonts_and_theme(gui);
        app = live_page_app();
      }
      if (!(player = start_player())) return;
      if (app) app->playback.main_player = player;
      // libmpv's own log, for a look at its passes (QUORV_BENCH_LOG="file level").
      if (const char* log = std::getenv("QUORV_BENCH_LOG")) {
        const std::string_view v = log;
        const auto space = v.find(' ');
        mpv::set_property_string(*player, "log-file", v.substr(0, space));
        if (space != std::string_view::npos)
          mpv::set_property_string(*player, "msg-level", v.substr(space + 1));
      }
      started = std::chrono::steady_clock::now();
    }
    ImVec2 size = ImGui::GetIO().DisplaySize;
    if (second)
      mpv::add_two_screen_video(ImGui::GetBackgroundDrawList(), {0, 0, size.x, size.y}, player,
                                second, false);
    else
      mpv::add_single_screen_video(ImGui::GetBackgroundDrawList(), player, {0, 0, size.x, size.y});
    if (app) {
      // The App's layout with the list open: the panel beside the player's screen.
      tela::aovivo::draw_channel_list_panel(*app, live, {0, 68}, {400, size.y});
      tela::aovivo::draw_player_screen(*app, live, services, {400, 68}, {size.x, size.y}, {0, 0},
                                       size);
    }
  }
  void on_exit() override {
    // Two screens: both players' pictures, drops and seconds added up.
    auto count = [&](const mpv::PlayerRef& p, const Played& seconds) {
      if (!p) return;
      *mpv_frames += mpv::frames_rendered(*p);
      *dropped += mpv::parse_double(mpv::get_property_string(*p, "frame-drop-count")).value_or(-1);
      *played += seconds.seconds;
    };
    count(player, played_main);
    count(second, played_second);
    app.reset();
    player.reset();
    second.reset();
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
      if (const char* t = std::getenv("QUORV_BENCH_TELA")) s->screen = t;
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
