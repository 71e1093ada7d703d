// CPU time of the on-demand share of one frame while an episode plays: the start watchdog,
// the position read (through a libmpv stand-in that answers at once) and the next-episode
// countdown, whose search walks the whole season list. A 3,000-entry season, the current
// episode in its middle and near its end. Target: under 0.05 ms per frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "apoio/player_falso.h"
#include "apoio/substitutos.h"
#include "nucleo/app.h"
#include "nucleo/sob_demanda.h"
#include "plataforma/relogio.h"

namespace {

// A player whose libmpv answers every property read from fixed values.
nucleo::PlayerRef answering_player() {
  static const auto library = [] {
    auto l = apoio::quiet_mpv_library();
    l->get_property_string = [](mpv_handle*, const char* name) -> char* {
      if (std::strcmp(name, "time-pos") == 0) return strdup("1300.5");
      if (std::strcmp(name, "duration") == 0) return strdup("1800");
      return nullptr;
    };
    return l;
  }();
  return apoio::player_over(library, 1);
}

void BM_OnDemandFrameStep(benchmark::State& state) {
  const auto entries = static_cast<uint32_t>(state.range(0));
  nucleo::App app;
  app.services = nucleo::placeholder_services(std::make_unique<nucleo::HeadlessGui>());
  app.playback.main_player = answering_player();
  reproducao::EpisodeContext ctx{"Série", "leg", {}, 1, static_cast<uint32_t>(state.range(1))};
  for (uint32_t i = 0; i < entries; ++i)
    ctx.season_entries.push_back({1 + i / 100,
                                  1 + (i / 2) % 50,
                                  i % 2 ? "leg" : "dub",
                                  {"https://cdn.tv/" + std::to_string(i) + ".mp4"}});
  reproducao::CurrentVod vod;
  vod.key = "Série · T1 E" + std::to_string(ctx.episode);
  vod.sources = {"https://cdn.tv/a.mp4"};
  vod.started = true;
  vod.opened_at = plataforma::monotonic_now();
  vod.episode = std::move(ctx);
  app.playback.current_vod = std::move(vod);
  for (auto _ : state) {
    nucleo::vod_watchdog(app, plataforma::monotonic_now());
    nucleo::vod_position_step(app);
    benchmark::DoNotOptimize(app.playback.current_vod->position);
  }
  // One more step on a cleared position shows the step really reads it.
  app.playback.current_vod->position = 0;
  nucleo::vod_position_step(app);
  if (app.playback.current_vod->position != 1300.5)
    state.SkipWithError("the frame step did not read the position");
}
BENCHMARK(BM_OnDemandFrameStep)->Args({3000, 25})->Args({3000, 49})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
