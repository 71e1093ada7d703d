// CPU time of one frame of the live page (channel list panel + player screen with the live
// overlay) with a 100,000-channel list, search inactive and active, in the headless
// harness: ImGui's NewFrame, our drawing and Render. Each run also reports the 99th
// percentile of the frame's thread CPU time ("p99_ms"). Target: p99 under 4 ms.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "apoio/substitutos.h"
#include "epg/programa.h"
#include "nucleo/app.h"
#include "nucleo/portas_telas.h"
#include "plataforma/relogio.h"
#include "tela/aovivo/telas.h"
#include "tela/base/ensaio.h"

namespace {

using namespace tela::aovivo;

// CPU time of this thread: the frame's own cost, whatever else the machine runs.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::unique_ptr<nucleo::App> big_app(size_t n) {
  auto app = std::make_unique<nucleo::App>();
  app->services = nucleo::placeholder_services(std::make_unique<nucleo::HeadlessGui>());
  const char* cats[] = {"TV Aberta", "Filmes e Séries", "Esportes",
                        "Notícias",  "Infantil",        "Variedades"};
  auto& list = app->live.channel_lists.channels;
  list.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    catalogo::ChannelEntry c;
    c.name = "Canal de teste número " + std::to_string(i);
    c.sources.push_back(catalogo::ChannelSource{});
    c.sources.back().url = "https://cdn" + std::to_string(i % 7) + ".tv/a.m3u8";
    c.logo = "https://logos.tv/" + std::to_string(i) + ".png";
    c.category = cats[(i / 1000) % 6];
    list.push_back(std::move(c));
  }
  for (size_t i = 0; i < 20 && i * 37 < n; ++i)
    app->live.channel_lists.favourites.push_back(list[i * 37].name);
  app->live.live_playback = nucleo::LivePlayback{};
  app->live.live_playback->channel_row = 3;
  app->ui.overlay_until = plataforma::monotonic_now() + std::chrono::hours(24);
  // A guide for a thousand channels, the first ones among them.
  epg::GuideMap guide;
  const int64_t now = static_cast<int64_t>(plataforma::now_unix_seconds());
  for (size_t i = 0; i < std::min<size_t>(n, 1000); ++i)
    guide[list[i].name] = {{"Programa " + std::to_string(i), "", "", now - 600, now + 1200},
                           {"Depois", "", "", now + 1200, now + 3000}};
  epg::guide_store().install(std::move(guide));
  return app;
}

void run(benchmark::State& state, const char* search) {
  tela::Harness h({1280, 720});
  auto app = big_app(static_cast<size_t>(state.range(0)));
  app->live.channel_search_text = search;
  nucleo::ScreenServices sv;
  LiveScreensState st;
  h.draw = [&] {
    draw_channel_list_panel(*app, st, {0, 68}, {400, 720});
    draw_player_screen(*app, st, sv, {400, 68}, {1280, 720}, {0, 0}, {1280, 720});
  };
  h.frame();  // the first frame derives the rows
  std::vector<double> ms;
  for (auto _ : state) {
    const double t0 = thread_cpu_ms();
    h.frame();
    ms.push_back(thread_cpu_ms() - t0);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p99_ms"] = ms.empty() ? 0 : ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  epg::guide_store().clear();
}

void BM_LivePage100kChannels(benchmark::State& state) {
  run(state, "");
}
void BM_LivePage100kChannelsSearching(benchmark::State& state) {
  run(state, "numero 12");
}

}  // namespace

BENCHMARK(BM_LivePage100kChannels)
    ->Arg(100)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);
BENCHMARK(BM_LivePage100kChannelsSearching)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);
BENCHMARK_MAIN();
