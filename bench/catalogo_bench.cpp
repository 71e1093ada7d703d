// Channel list at the size of a large user playlist: 100,000 M3U entries (about 20 MB).
// Targets: parse + rebuild < 0.5 s; one search keystroke < 5 ms; the loaded list < 100 MB.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <random>
#include <string>

#include "catalogo/catalogo_arquivo.h"
#include "catalogo/lista_canais.h"

namespace {

constexpr int kEntries = 100'000;

const char* const kGroups[] = {"Esportes",   "Filmes | Ação", "Séries",      "Notícias 24h",
                               "Kids",       "Documentários", "Adultos XXX", "Canais Abertos",
                               "Variedades", "Música",        "Religiosos",  "Internacionais"};
const char* const kWords[] = {"Globo",  "ESPN",     "Canal", "Rede",    "Sport",
                              "Cinema", "Notícias", "Ação",  "Comédia", "Clássicos",
                              "Brasil", "Premium",  "Kids",  "Série"};

const std::string& playlist() {
  static const std::string text = [] {
    std::mt19937 rng(42);
    std::string t = "#EXTM3U\n";
    t.reserve(kEntries * 200);
    for (int i = 0; i < kEntries; ++i) {
      const std::string name = std::string(kWords[rng() % 14]) + " " + kWords[rng() % 14] + " " +
                               std::to_string(i) + (i % 3 ? " HD" : " FHD");
      t += "#EXTINF:-1 tvg-id=\"c" + std::to_string(i) + "\" tvg-name=\"" + name +
           "\" tvg-logo=\"http://logos.exemplo.net/canais/" + std::to_string(i) +
           ".png\" group-title=\"" + kGroups[rng() % 12] + "\"," + name + "\n";
      t += "http://servidor.exemplo.net:8080/live/usuario/senha/" + std::to_string(100000 + i) +
           ".ts\n";
    }
    return t;
  }();
  return text;
}

catalogo::ChannelList small_catalogue() {
  std::string text;
  for (int i = 0; i < 400; ++i)
    text += "canal: " + std::string(kWords[i % 14]) + " " + std::to_string(i) +
            "\nfonte: http://cdn.exemplo.net/" + std::to_string(i) + ".m3u8\nqualidade: HD\n";
  return catalogo::parse_catalogue_text(text);
}

// Bytes in use from the heap, plus the large blocks malloc maps on their own.
size_t heap_in_use() {
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void BM_ParseM3u(benchmark::State& state) {
  const std::string& text = playlist();
  for (auto _ : state) {
    auto channels = catalogo::parse_m3u_playlist(text);
    benchmark::DoNotOptimize(channels.data());
  }
  state.counters["MB_texto"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ParseM3u)->Unit(benchmark::kMillisecond);

// What the App does when the user's playlist arrives: parse on the worker, then replace
// the user list and rebuild on the GUI thread.
void BM_ParseAndRebuild(benchmark::State& state) {
  const std::string& text = playlist();
  const auto catalogue = small_catalogue();
  for (auto _ : state) {
    catalogo::LiveChannelList list;
    list.catalogue = catalogue;
    list.favourites = {"Globo Canal 10 FHD", "ESPN Rede 20 HD"};
    catalogo::ExtraChannelsLoaded message{catalogo::parse_m3u_playlist(text),
                                          catalogo::ExtraListOrigin::UserPlaylist};
    size_t playing = 5;
    catalogo::apply_extra_channels(list, std::move(message), nullptr, &playing);
    benchmark::DoNotOptimize(list.channels.data());
    state.PauseTiming();
    list = {};  // freeing is not part of the work measured
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ParseAndRebuild)->Unit(benchmark::kMillisecond);

// The GUI thread's share: the rebuild alone, the playlist already parsed.
void BM_RebuildOnly(benchmark::State& state) {
  const auto parsed = catalogo::parse_m3u_playlist(playlist());
  const auto catalogue = small_catalogue();
  for (auto _ : state) {
    state.PauseTiming();
    catalogo::LiveChannelList list;
    list.catalogue = catalogue;
    list.user_list = parsed;
    state.ResumeTiming();
    catalogo::rebuild_channel_list(list, nullptr, nullptr);
    benchmark::DoNotOptimize(list.channels.data());
    state.PauseTiming();
    list = {};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RebuildOnly)->Unit(benchmark::kMillisecond);

// A keystroke whose text is not an extension of the previous one: a full scan.
void BM_SearchKeystrokeFullScan(benchmark::State& state) {
  catalogo::LiveChannelList list;
  list.catalogue = small_catalogue();
  list.user_list = catalogo::parse_m3u_playlist(playlist());
  catalogo::rebuild_channel_list(list, nullptr, nullptr);
  const char* texts[] = {"cinema 12", "Notícias", "espn", "zzz", "ção", "brasil 9"};
  size_t i = 0, rows = 0;
  for (auto _ : state) {
    auto r = catalogo::filter_channels_by_search(list, texts[i++ % 6]);
    rows += r->size();
    benchmark::DoNotOptimize(r.get());
  }
  state.counters["canais"] = static_cast<double>(list.channels.size());
}
BENCHMARK(BM_SearchKeystrokeFullScan)->Unit(benchmark::kMillisecond);

// Many callers in one frame with the same text: served from the cache.
void BM_SearchSameTextAgain(benchmark::State& state) {
  catalogo::LiveChannelList list;
  list.user_list = catalogo::parse_m3u_playlist(playlist());
  catalogo::rebuild_channel_list(list, nullptr, nullptr);
  catalogo::filter_channels_by_search(list, "espn");
  for (auto _ : state)
    benchmark::DoNotOptimize(catalogo::filter_channels_by_search(list, " ESPN "));
}
BENCHMARK(BM_SearchSameTextAgain)->Unit(benchmark::kMicrosecond);

// Heap held by the parsed playlist alone, and by the whole channel state after the
// rebuild (user list, live list, folded names).
void BM_Memory(benchmark::State& state) {
  const std::string& text = playlist();
  for (auto _ : state) {
    malloc_trim(0);
    const size_t before = heap_in_use();
    auto channels = catalogo::parse_m3u_playlist(text);
    const size_t parsed = heap_in_use() - before;
    catalogo::LiveChannelList list;
    list.user_list = std::move(channels);
    catalogo::rebuild_channel_list(list, nullptr, nullptr);
    const size_t whole = heap_in_use() - before;
    state.counters["MB_lista"] = static_cast<double>(parsed) / 1e6;
    state.counters["MB_estado_completo"] = static_cast<double>(whole) / 1e6;
  }
}
BENCHMARK(BM_Memory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
