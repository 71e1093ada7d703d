// The frame's stall and search-miss step with 100,000 channels, a channel search that
// finds nothing and stays unchanged, telemetry on and a title playing.
// Target: under 0.05 ms per frame (the filter's cached rows are reused, not recomputed).
#include <benchmark/benchmark.h>

#include <cstring>

#include "apoio/player_falso.h"
#include "apoio/substitutos.h"
#include "catalogo/lista_canais.h"
#include "nucleo/app.h"
#include "nucleo/engasgos.h"
#include "nucleo/telemetria.h"

namespace {

// What libmpv 0.35 answers while a title plays smoothly.
nucleo::PlayerRef playing_player() {
  auto l = apoio::quiet_mpv_library();
  l->get_property_string = [](mpv_handle*, const char* name) -> char* {
    if (std::strcmp(name, "demuxer-cache-state") == 0)
      return ::strdup(
          R"({"seekable-ranges":[{"start":0.0,"end":31.2}],"bof-cached":true,)"
          R"("eof-cached":false,"cache-end":31.2,"reader-pts":12.0,"cache-duration":19.2,)"
          R"("fw-bytes":5242880,"total-bytes":9437184,"underrun":false,"idle":false,)"
          R"("raw-input-rate":1048576,"file-cache-bytes":0,"debug-low-level-seeks":0,)"
          R"("debug-byte-level-seeks":0,"debug-ts-last":12.0,"ts-per-stream":[]})");
    if (std::strcmp(name, "height") == 0) return ::strdup("1080");
    return ::strdup("no");
  };
  return apoio::player_over(l, 1);
}

void BM_StallAndSearchMiss100kChannels(benchmark::State& state) {
  auto app = std::make_unique<nucleo::App>();
  app->services = nucleo::placeholder_services(std::make_unique<nucleo::HeadlessGui>());
  catalogo::ChannelList channels;
  channels.reserve(100'000);
  for (size_t i = 0; i < 100'000; ++i) {
    catalogo::ChannelEntry c;
    c.set_name("Canal de teste número " + std::to_string(i));
    c.set_category("Variedades");
    c.sources.push_back(catalogo::ChannelSource{});
    channels.push_back(std::move(c));
  }
  catalogo::apply_channel_list(app->live.channel_lists, std::move(channels), false, {}, nullptr);
  app->live.channel_search_text = "  canal que não existe ";
  app->playback.main_player = playing_player();
  app->playback.current_vod = nucleo::CurrentVod{};
  app->playback.current_vod->key = "Filme";
  app->playback.current_vod->started = true;
  {
    std::lock_guard lock(nucleo::telemetry_mutex());
    auto& t = nucleo::telemetry_state();
    t.device_id = "bench";  // no telemetry base is configured: nothing is posted
    t.session = nucleo::TelemetrySession{"vod", "Filme", std::nullopt};
  }
  nucleo::stall_and_search_miss_step(*app);  // the first filter of the text
  for (auto _ : state) nucleo::stall_and_search_miss_step(*app);
}

}  // namespace

BENCHMARK(BM_StallAndSearchMiss100kChannels)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
