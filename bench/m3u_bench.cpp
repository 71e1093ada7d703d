// One pass of what the App does with a user's M3U playlist, in a process of its own so that
// bench/m3u_lista.py can read the whole process's CPU time and peak memory beside a Node
// parser on the same file: read the file, parse it, hand the channels to the live list and
// rebuild it. Needs QUORV_BENCH_M3U (the playlist file).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "catalogo/catalogo_arquivo.h"
#include "catalogo/lista_canais.h"

namespace {

void BM_UserPlaylistOnce(benchmark::State& state) {
  const char* path = std::getenv("QUORV_BENCH_M3U");
  if (!path) {
    state.SkipWithError("QUORV_BENCH_M3U not set");
    return;
  }
  for (auto _ : state) {
    // In one read, as the download hands the worker one block of text.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string text(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    catalogo::LiveChannelList list;
    list.favourites = {"Globo Canal 10 FHD"};
    catalogo::ExtraChannelsLoaded message{catalogo::parse_m3u_playlist(text),
                                          catalogo::ExtraListOrigin::UserPlaylist};
    // The worker drops the download once parsed (`text = {}` would keep its capacity).
    std::string().swap(text);
    size_t playing = 5;
    catalogo::apply_extra_channels(list, std::move(message), nullptr, &playing);
    state.counters["canais"] = static_cast<double>(list.channels.size());
    benchmark::DoNotOptimize(list.channels.data());
  }
}
BENCHMARK(BM_UserPlaylistOnce)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
