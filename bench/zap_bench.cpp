// Zapping: time from opening a live channel to its first frame on screen, on a real
// window (Xvfb) with real libmpv, against a local live HLS service. Run it through
// bench/zap.py, which makes the streams, starts the service and the display, and
// compares with the mpv player's own time on the same streams.
// The common end point with mpv is the picture on the X server's screen: both sides read
// the same corner of their window back from the server (XGetImage on the root window)
// until it shows the channel's colour.
//
// The Relayed runs zap with the phone link running on loopback, so the player loads the
// live playlists through the link's relay, as the television does while phones are linked;
// `bench/zap.py --rele` alternates them with the direct runs.
//
// Environment: ZAP_VERMELHO and ZAP_AZUL (two live playlists, red and blue pictures),
// ZAP_MORTO (an address that refuses connections).
#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#undef BadValue  // Xlib's macro; the guarded fetch names an error so

#include "../tests/mpv/janela_teste.h"
#include "base/configuracao.h"
#include "connect/historico.h"
#include "connect/hls.h"
#include "connect/ligacao.h"
#include "rede/busca_guardada.h"
#include "rede/http.h"
#include "reproducao/apoio_ao_vivo.h"
#include "reproducao/fonte_preferida.h"
#include "reproducao/vigia.h"

namespace {

using namespace teste_mpv;
using namespace teste_ao_vivo;
using Clock = std::chrono::steady_clock;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool is_colour(const Rgb& c, bool red) {
  return red ? (c.r > 150 && c.g < 80 && c.b < 80) : (c.b > 150 && c.r < 80 && c.g < 80);
}

bool is_colour(const janela::FrameImage& i, bool red) {
  return is_colour(mean_colour(i, 10, 10, 100, 60), red);  // a corner clear of the channel's name
}

// The patch of the screen the window shows at (10, 10)-(100, 60), read back from the X
// server: what a viewer sees, whoever drew it.
struct ScreenReader {
  Display* display = XOpenDisplay(nullptr);
  ~ScreenReader() {
    if (display) XCloseDisplay(display);
  }
  std::optional<Rgb> corner(int window_x, int window_y) const {
    if (!display) return std::nullopt;
    XImage* img = XGetImage(display, DefaultRootWindow(display), window_x + 10, window_y + 10, 90,
                            50, AllPlanes, ZPixmap);
    if (!img) return std::nullopt;
    long r = 0, g = 0, b = 0;
    for (int y = 0; y < img->height; ++y)
      for (int x = 0; x < img->width; ++x) {
        const unsigned long px = XGetPixel(img, x, y);
        r += (px >> 16) & 0xFF, g += (px >> 8) & 0xFF, b += px & 0xFF;
      }
    const long n = static_cast<long>(img->width) * img->height;
    XDestroyImage(img);
    return Rgb{static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)};
  }
};

// The test host, with the real phone link's hooks when `link` is set.
struct BenchHost : TestHost {
  reproducao::PhoneLinkHooks* link = nullptr;
  reproducao::PhoneLinkHooks& phone_link() override { return link ? *link : phone; }
};

// Starts the phone link on loopback (an ephemeral port) once; its port, or nothing.
std::optional<uint16_t> start_link() {
  if (auto s = connect::active_phone_link()) return s->port;
  connect::LinkConfig config;
  config.bind_address = "127.0.0.1";
  config.port = 0;
  config.wake = [] {};
  if (!connect::start_phone_link(std::move(config))) return std::nullopt;
  auto s = connect::active_phone_link();
  return s ? std::optional<uint16_t>(s->port) : std::nullopt;
}

// How many times the relay served the playlist `url` to player `id`.
uint32_t relayed_fetches(const std::string& url, uint64_t id) {
  auto& map = connect::history_map();
  std::lock_guard lock(map.mutex);
  auto h = map.histories.find(connect::playlist_key(url));
  if (h == map.histories.end()) return 0;
  auto p = h->second.tv_players.find(id);
  return p == h->second.tv_players.end() ? 0 : p->second.second;
}

// One window, one main player, the channel list of the run.
struct Rig {
  std::unique_ptr<GuiThread> gui = std::make_unique<GuiThread>(640, 360);
  TestTv tv;
  BenchHost host;

  Rig() {
    base::Config cfg;
    cfg.hwdec = "no";
    base::set_config_for_tests(cfg);
    tv.live_channels = {channel("Vermelho", {env("ZAP_VERMELHO")}),
                        channel("Azul", {env("ZAP_AZUL")}),
                        channel("Vermelho 2", {env("ZAP_MORTO"), env("ZAP_VERMELHO")}),
                        channel("Azul 2", {env("ZAP_MORTO"), env("ZAP_AZUL")})};
    gui->run([&] {
      auto made = mpv::create_mpv_player(mpv::resolve_libmpv_path(), mpv::UpscalingMode::Off, false,
                                         [] { janela::repaint_soon(); });
      if (!made) throw std::runtime_error(made.error());
      tv.main_player = *made;
      mpv::set_property_string(*tv.main_player, "ao", "null");
    });
    gui->paint([this](ImDrawList* dl, mpv::VideoRect r) {
      if (tv.main_player) mpv::add_single_screen_video(dl, tv.main_player, r);
    });
  }
  ~Rig() {
    gui->paint(nullptr);
    gui->run([&] { tv = TestTv{}; });
  }

  // Opens `row` as the channel list does and runs frames until its picture shows.
  // Returns the times to libmpv's playback restart (its second start code: the first
  // frame is ready) and to the first matching frame: read back from the GUI's own frame,
  // or with `on_screen` from the X server's screen. Nothing when it never shows.
  std::optional<std::pair<double, double>> zap(uint64_t row, bool red, bool on_screen) {
    const auto t0 = Clock::now();
    std::optional<Clock::time_point> started;
    int start_codes = 0;
    gui->run([&] {
      auto c = tv.ctx();
      reproducao::open_live_channel(c, host, row, 0, true);
    });
    const auto limit = t0 + std::chrono::seconds(20);
    auto step = [&] {
      gui->run([&] {
        auto c = tv.ctx();
        const auto events = tv.main_player->drain_events();
        const bool ours = tv.live_playback && tv.live_playback->channel_row == row;
        for (const auto e : events) start_codes += ours && e == mpv::PlayerEvent::Started;
        reproducao::handle_main_player_events(c, host, events);
        reproducao::run_start_watchdogs(c, host);
        if (host.answer_count() > 0) {
          auto a = host.answer(0);
          host.answers->list.clear();
          reproducao::take_best_source_answer(c, host, a);
        }
        if (!started && start_codes >= 2) started = Clock::now();
      });
    };
    while (Clock::now() < limit) {
      step();
      const bool shown =
          on_screen ? is_colour(screen_corner(), red) : is_colour(gui->capture(), red);
      if (shown) {
        const auto t1 = Clock::now();
        // libmpv reports the restart only after its first picture was drawn: wait for it
        // here, or it would count for the next zap.
        while (!started && Clock::now() < t1 + std::chrono::seconds(2)) step();
        auto secs = [&](Clock::time_point t) {
          return std::chrono::duration<double>(t - t0).count();
        };
        return std::make_pair(secs(started.value_or(t1)), secs(t1));
      }
    }
    return std::nullopt;
  }

  Rgb screen_corner() {
    int x = 0, y = 0;
    gui->run([&] { SDL_GetWindowPosition(janela::main_window(), &x, &y); });
    return screen.corner(x, y).value_or(Rgb{});
  }

  ScreenReader screen;
};

Rig* rig = nullptr;

// Alternates between two channels, as a user zapping back and forth.
enum class EndPoint { PlaybackRestart, OwnFrame, Screen };

void run_zaps(benchmark::State& state, uint64_t first_row, EndPoint end, bool relayed = false) {
  static uint64_t n = 0;  // across repetitions: every run zaps to the other channel
  rig->host.link = nullptr;
  if (relayed) {
    if (!start_link()) {
      state.SkipWithError("the phone link did not start");
      return;
    }
    rig->host.link = &connect::phone_link_hooks();
  }
  for (auto _ : state) {
    const uint64_t row = first_row + (n % 2);
    const std::string& url = rig->tv.live_channels[row].sources.front().url;
    const uint64_t id = rig->tv.main_player->player_id();
    const uint32_t fetches = relayed_fetches(url, id);
    const auto t = rig->zap(row, row % 2 == 0, end == EndPoint::Screen);
    ++n;
    if (!t) {
      state.SkipWithError("the channel's picture never showed");
      break;
    }
    // A relay that answered with a redirect, or was never asked, would time the direct path.
    if (relayed && relayed_fetches(url, id) == fetches) {
      state.SkipWithError("the player did not load the playlist through the relay");
      break;
    }
    state.SetIterationTime(end == EndPoint::PlaybackRestart ? t->first : t->second);
  }
}

void BM_ZapToFirstFrame(benchmark::State& s) {
  run_zaps(s, 0, EndPoint::OwnFrame);
}
void BM_ZapToScreen(benchmark::State& s) {
  run_zaps(s, 0, EndPoint::Screen);
}
void BM_ZapToPlaybackRestart(benchmark::State& s) {
  run_zaps(s, 0, EndPoint::PlaybackRestart);
}
// The same through the phone link's relay.
void BM_RelayedZapToScreen(benchmark::State& s) {
  run_zaps(s, 0, EndPoint::Screen, true);
}
// Two sources, the first dead: the best-source race decides before the open.
void BM_DeadFirstSourceToFirstFrame(benchmark::State& s) {
  run_zaps(s, 2, EndPoint::OwnFrame);
}

BENCHMARK(BM_ZapToFirstFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(9);
// Repetitions from --benchmark_repetitions: bench/zap.py alternates short rounds with mpv.
BENCHMARK(BM_ZapToScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RelayedZapToScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ZapToPlaybackRestart)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(9);
BENCHMARK(BM_DeadFirstSourceToFirstFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(9);

// One GET of a live playlist, direct or through the relay (no player id: no probes), to
// tell the relay's own fetch and rewrite from the rest of a relayed zap.
void get_playlists(benchmark::State& state, bool relayed) {
  std::optional<uint16_t> port;
  if (relayed && !(port = start_link())) {
    state.SkipWithError("the phone link did not start");
    return;
  }
  uint64_t n = 0;
  for (auto _ : state) {
    const std::string& url = rig->tv.live_channels[n++ % 2].sources.front().url;
    rede::handed_out_registry().hand_out(url);  // as the player's own load does
    const std::string get = relayed ? connect::relay_url("127.0.0.1:" + std::to_string(*port), url,
                                                         std::nullopt, std::nullopt, std::nullopt)
                                    : url;
    const auto body = rede::http_get_text(get);
    if (!body || !body->starts_with("#EXTM3U")) {
      state.SkipWithError("no playlist");
      break;
    }
  }
}
void BM_PlaylistDirect(benchmark::State& s) {
  get_playlists(s, false);
}
void BM_PlaylistRelayed(benchmark::State& s) {
  get_playlists(s, true);
}
BENCHMARK(BM_PlaylistDirect)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PlaylistRelayed)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (env("ZAP_VERMELHO").empty() || env("ZAP_AZUL").empty() || env("ZAP_MORTO").empty()) {
    std::fprintf(stderr, "run bench/zap.py (ZAP_VERMELHO, ZAP_AZUL and ZAP_MORTO are not set)\n");
    return 2;
  }
  rig = new Rig;
  benchmark::RunSpecifiedBenchmarks();
  delete rig;
  benchmark::Shutdown();
  return 0;
}
