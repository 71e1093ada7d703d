// The on-demand catalogue data at its sizes, each measured against its target in the same
// run ("vs_target" is the mean time over the target: under 1 passes):
// - "busca.txt" and "fichas.txt", 100,000 lines each, read from fresh QRV1 caches and
//   indexed: under 0.5 s, in the first repetition of a fresh process;
// - a films page of 40,000 films, links expanded and sorted by folded title: under 150 ms;
// - a season's descriptions already cached, asked for as a screen does every frame: < 1 µs.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "apoio/substitutos.h"
#include "catalogo/banco_filmes.h"
#include "catalogo/sob_demanda.h"
#include "montagem/servicos.h"
#include "nucleo/app.h"

namespace {

namespace fs = std::filesystem;

const char* const kWords[] = {"Árvore", "Zorro", "avião", "Noite", "Ébano",  "Cidade",
                              "Mar",    "Ouro",  "Vento", "Ímpar", "Sombra", "Luz"};

// A private data and configuration folder, so the caches are this run's and no service is set.
void use_scratch_folders() {
  static const bool done = [] {
    std::string tmpl = (fs::temp_directory_path() / "quorvex-bench-XXXXXX").string();
    const char* dir = ::mkdtemp(tmpl.data());
    if (!dir) std::abort();
    ::setenv("APPDATA", dir, 1);
    ::setenv("XDG_CONFIG_HOME", dir, 1);
    return true;
  }();
  (void)done;
}

std::string title(int i) {
  return std::string(kWords[i % 12]) + " " + kWords[(i / 12) % 12] + " " + std::to_string(i);
}

// Runs `body` once per iteration and reports its mean wall time over the target.
template <typename Body>
void run_against_target(benchmark::State& state, double target_seconds, Body body) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  const double mean = spent.count() / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["vs_target"] = mean / target_seconds;
}

void BM_SearchListAndSheetsFromCaches(benchmark::State& state) {
  use_scratch_folders();
  std::string search, sheets = "capa:https://img.example/capas/\n";
  for (int i = 0; i < 100'000; ++i) {
    const bool series = i % 4 == 0;
    search += title(i) + (series ? "\ts\t" : "\tf\t") + std::to_string(i % 7) + "\t2021-05-04\n";
    sheets += std::string(series ? "s\t" : "f\t") + title(i) + "\t" + std::to_string(1 + i) +
              "\t/c" + std::to_string(i) + ".jpg\t" + kWords[i % 12] + ", Drama\n";
  }
  const fs::path dir = catalogo::vod_cache_dir();
  catalogo::write_protected_cache(dir / "busca.txt", search);
  catalogo::write_protected_cache(dir / "fichas.txt", sheets);
  state.counters["bytes"] = static_cast<double>(search.size() + sheets.size());
  // The program keeps both results, so they are freed outside the measured time.
  std::chrono::duration<double> spent{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto list = catalogo::parse_search_list(*catalogo::get_index_text({"busca.txt", "busca.txt"}));
    auto idx =
        catalogo::build_title_sheet_index(*catalogo::get_index_text({"fichas.txt", "fichas.txt"}));
    spent += std::chrono::steady_clock::now() - start;
    state.PauseTiming();
    if (list.size() != 100'000 || idx.size() != 100'000) std::abort();
    list = {};
    idx = {};
    state.ResumeTiming();
  }
  state.counters["vs_target"] = spent.count() / static_cast<double>(state.iterations()) / 0.5;
}
// One load per repetition: the program loads once, so the first repetition (a cold
// allocator in a fresh process) is the figure that counts.
BENCHMARK(BM_SearchListAndSheetsFromCaches)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FilmsPageExpandedAndSorted(benchmark::State& state) {
  const std::vector<std::string> bases = {"https://cdn0.example/v/", "https://cdn1.example/v/"};
  std::string page;
  for (int i = 0; i < 40'000; ++i)
    page += title(i) + "\tdub=0:filmes/" + std::to_string(i) + ",1:filmes/" + std::to_string(i) +
            ".mkv\tleg=https://cdn2.example/" + std::to_string(i) + ".mp4\n";
  run_against_target(state, 0.150, [&] {
    auto films = catalogo::parse_films_page(page, false, bases);
    catalogo::sort_films_by_folded_title(films);
    if (films.size() != 40'000) std::abort();
    benchmark::DoNotOptimize(films);
  });
}
BENCHMARK(BM_FilmsPageExpandedAndSorted)->Unit(benchmark::kMillisecond);

void BM_SeasonEpisodesRequestHit(benchmark::State& state) {
  use_scratch_folders();
  auto app = std::make_unique<nucleo::App>();
  app->services = nucleo::placeholder_services(std::make_unique<nucleo::HeadlessGui>());
  for (int i = 0; i < 20'000; ++i)
    app->library.vod_covers.add({.kind = "s", .title = title(i), .id = uint32_t(1 + i)});
  const std::string name = title(4321);
  (void)catalogo::fetch_season_episodes(4322, 3);  // no database set: cached empty
  if (!montagem::request_season_episodes(*app, name, 3)) std::abort();
  run_against_target(state, 1e-6, [&] {
    benchmark::DoNotOptimize(montagem::request_season_episodes(*app, name, 3));
  });
}
BENCHMARK(BM_SeasonEpisodesRequestHit)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
