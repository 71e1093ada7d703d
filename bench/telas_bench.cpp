// CPU time of one frame of the live page (channel list panel + player screen with the live
// overlay) with a 100,000-channel list, search inactive and active, of the player with an
// on-demand title's overlay, and of the episodes panel over a 1,000-episode season, in the
// headless harness: ImGui's NewFrame, our drawing and Render. Each run also reports the
// 99th percentile of the frame's thread CPU time ("p99_ms"). Target: p99 under 4 ms. The
// panel also reports the most still pictures asked for in one frame ("stills_max", every
// frame starting from an empty texture cache) against the cards on screen.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "apoio/substitutos.h"
#include "catalogo/lista_canais.h"
#include "epg/programa.h"
#include "nucleo/app.h"
#include "nucleo/portas_telas.h"
#include "plataforma/relogio.h"
#include "tela/aovivo/telas.h"
#include "tela/base/ensaio.h"
#include "tela/player/player.h"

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
  catalogo::ChannelList list;
  list.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    catalogo::ChannelEntry c;
    c.set_name("Canal de teste número " + std::to_string(i));
    c.sources.push_back(catalogo::ChannelSource{});
    c.sources.back().url = "https://cdn" + std::to_string(i % 7) + ".tv/a.m3u8";
    c.set_texts(c.name(), "https://logos.tv/" + std::to_string(i) + ".png", cats[(i / 1000) % 6]);
    list.push_back(std::move(c));
  }
  for (size_t i = 0; i < 20 && i * 37 < n; ++i)
    app->live.channel_lists.favourites.push_back(std::string(list[i * 37].name()));
  // A guide for a thousand channels, the first ones among them (named before the list
  // moves into the App).
  epg::GuideMap guide;
  const int64_t now = static_cast<int64_t>(plataforma::now_unix_seconds());
  for (size_t i = 0; i < std::min<size_t>(n, 1000); ++i)
    guide[std::string(list[i].name())] = {
        {"Programa " + std::to_string(i), "", "", now - 600, now + 1200},
        {"Depois", "", "", now + 1200, now + 3000}};
  epg::guide_store().install(std::move(guide));
  // As the catalogue arrives: the rows and their folded names are built.
  catalogo::apply_channel_list(app->live.channel_lists, std::move(list), false, {}, nullptr);
  app->live.live_playback = nucleo::LivePlayback{};
  app->live.live_playback->channel_row = 3;
  app->ui.overlay_until = plataforma::monotonic_now() + std::chrono::hours(24);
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

double p99(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms.empty() ? 0 : ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

std::unique_ptr<nucleo::App> vod_app(uint32_t episodes) {
  auto app = std::make_unique<nucleo::App>();
  app->services = nucleo::placeholder_services(std::make_unique<nucleo::HeadlessGui>());
  reproducao::CurrentVod vod;
  vod.key = "Série Longa · T1 E2";
  vod.episode = reproducao::EpisodeContext{"Série Longa", "leg", {}, 1, 2};
  for (uint32_t e = 1; e <= episodes; ++e)
    vod.episode->season_entries.push_back({1, e, "leg", {"https://v.tv/" + std::to_string(e)}});
  app->playback.current_vod = std::move(vod);
  app->ui.overlay_until = plataforma::monotonic_now() + std::chrono::hours(24);
  return app;
}

void BM_VodOverlay(benchmark::State& state) {
  tela::Harness h({1280, 720});
  auto app = vod_app(10);
  nucleo::ScreenServices sv;
  LiveScreensState st;
  h.draw = [&] {
    tela::begin_area("player", {0, 0}, {1280, 720}, tela::Layer::Panel);
    tela::player::draw_skip_or_prompt(*app, true, {0, 0}, {1280, 720});
    tela::player::draw_vod_overlay(*app, st, sv, {0, 0}, {1280, 720});
    tela::end_area();
  };
  h.frame();
  std::vector<double> ms;
  for (auto _ : state) {
    const double t0 = thread_cpu_ms();
    h.frame();
    ms.push_back(thread_cpu_ms() - t0);
  }
  state.counters["p99_ms"] = p99(std::move(ms));
}

void BM_EpisodesPanel(benchmark::State& state) {
  tela::Harness h({1280, 720});
  const auto episodes = static_cast<uint32_t>(state.range(0));
  auto app = vod_app(episodes);
  const auto& ctx = *app->playback.current_vod->episode;
  std::vector<catalogo::EpisodeInfo> descriptions;
  for (uint32_t e = 1; e <= episodes; ++e)
    descriptions.push_back({e, "Episódio de teste " + std::to_string(e), "",
                            "https://img.tv/" + std::to_string(e) + ".jpg", 24});
  h.draw = [&] {
    tela::begin_area("player", {0, 0}, {1280, 720}, tela::Layer::Panel);
    tela::player::EpisodesPanelReport report;
    tela::begin_layout({40, 380}, {1240, 424}, {tela::Flow::Right, 8, true});
    tela::player::draw_player_episodes_panel({1}, 1, report);
    tela::end_layout();
    tela::player::scroll_player_episodes(*app, ctx.season_entries, ctx, 1, descriptions, {0, 438},
                                         {1280, 704}, report);
    tela::end_area();
  };
  h.frame();
  std::vector<double> ms;
  size_t stills_max = 0;
  for (auto _ : state) {
    app->library.images.cache.clear();
    app->library.images.frame_requests.clear();
    const double t0 = thread_cpu_ms();
    h.frame();
    ms.push_back(thread_cpu_ms() - t0);
    stills_max = std::max(stills_max, app->library.images.frame_requests.size());
  }
  state.counters["p99_ms"] = p99(std::move(ms));
  state.counters["stills_max"] = static_cast<double>(stills_max);
  // 1280 wide, 34 of margin, a card every 282: at most five on screen.
  state.counters["visible_cards"] = 5;
}

}  // namespace

BENCHMARK(BM_VodOverlay)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_EpisodesPanel)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(300);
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
