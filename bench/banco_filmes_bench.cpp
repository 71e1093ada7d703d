// The film database client at its sizes: a cache hit as the GUI thread makes one every
// frame (< 1 µs, no allocation), a 300 KB title answer parsed and derived (< 10 ms), and a
// person's 500 credits sorted and deduplicated (< 2 ms).
// The global new below is malloc itself, which GCC's new/delete pairing check can't see once
// the replacements are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "catalogo/banco_filmes.h"
#include "catalogo/sob_demanda.h"

namespace {
std::atomic<uint64_t> allocations{0};
}  // namespace

// Every allocation of this program is counted, so a hit that allocates shows up.
void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace {

using nlohmann::json;

// A large title answer: a long cast and crew, many release dates and logos (about 300 KB).
json big_title_answer() {
  json a = {{"overview", std::string(2000, 'x')},
            {"release_date", "2021-05-04"},
            {"runtime", 120},
            {"vote_average", 7.5},
            {"poster_path", "/p.jpg"},
            {"genres", json::array()}};
  for (int i = 0; i < 400; ++i)
    a["credits"]["cast"].push_back({{"id", 1000 + i},
                                    {"name", "Pessoa " + std::to_string(i)},
                                    {"character", "Papel " + std::to_string(i)},
                                    {"profile_path", "/perfil" + std::to_string(i) + ".jpg"},
                                    {"popularity", i * 0.5},
                                    {"known_for_department", "Acting"}});
  for (int i = 0; i < 2400; ++i)
    a["credits"]["crew"].push_back({{"id", 5000 + i},
                                    {"name", "Equipe " + std::to_string(i % 300)},
                                    {"job", i % 7 ? "Editor" : "Writer"},
                                    {"department", "Crew"},
                                    {"profile_path", nullptr}});
  for (int c = 0; c < 60; ++c) {
    json country = {{"iso_3166_1", c == 59 ? "BR" : "C" + std::to_string(c)}};
    for (int d = 0; d < 5; ++d)
      country["release_dates"].push_back(
          {{"certification", d == 4 ? "14" : ""}, {"release_date", "2021-05-04T00:00:00.000Z"}});
    a["release_dates"]["results"].push_back(country);
  }
  for (int i = 0; i < 80; ++i)
    a["images"]["logos"].push_back({{"iso_639_1", i == 79 ? "pt" : "en"},
                                    {"file_path", "/logo" + std::to_string(i) + ".png"}});
  return a;
}

void BM_CachedTitleHit(benchmark::State& state) {
  catalogo::store_title_metadata("Aurora Boreal (2021)", false,
                                 std::make_shared<const catalogo::TitleMetadata>());
  const std::string name = "Aurora Boreal (2021)";
  uint64_t before = allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(catalogo::cached_title_metadata(name, false));
  uint64_t made = allocations.load() - before;
  state.counters["allocations"] = static_cast<double>(made);
  if (made != 0) state.SkipWithError("a cache hit allocated");
}
BENCHMARK(BM_CachedTitleHit);

// What a screen waiting for a season's descriptions pays each frame once they are cached:
// the id from the title sheets, then the cache.
void BM_SeasonDescriptionsHit(benchmark::State& state) {
  catalogo::TitleSheetIndex sheets;
  for (int i = 0; i < 5000; ++i)
    sheets.add({.kind = "s", .title = "Série " + std::to_string(i), .id = uint32_t(1 + i)});
  sheets.add({.kind = "s", .title = "Vale Escuro", .id = 201});
  for (uint32_t s = 1; s <= 8; ++s)
    (void)catalogo::fetch_season_episodes(201, s);  // no database set: cached empty
  const std::string name = "Vale Escuro";
  for (auto _ : state) {
    auto id = catalogo::lookup_title_metadata_id(sheets, name, true);
    benchmark::DoNotOptimize(catalogo::cached_season_episodes(*id, 3));
  }
}
BENCHMARK(BM_SeasonDescriptionsHit);

void BM_ParseLargeTitleAnswer(benchmark::State& state) {
  const std::string text = big_title_answer().dump();
  state.counters["answer_bytes"] = static_cast<double>(text.size());
  for (auto _ : state) {
    auto doc = json::parse(text);
    benchmark::DoNotOptimize(catalogo::read_title_metadata(doc, false, "https://img.example/t/p/"));
  }
}
BENCHMARK(BM_ParseLargeTitleAnswer)->Unit(benchmark::kMillisecond);

void BM_SortPersonCredits(benchmark::State& state) {
  json a;
  for (int i = 0; i < 500; ++i)
    a[i % 2 ? "crew" : "cast"].push_back({{"id", i % 400},
                                          {"media_type", i % 3 ? "movie" : "tv"},
                                          {"character", "Papel"},
                                          {"job", "Director"},
                                          {"popularity", (i * 37) % 101 / 3.0},
                                          {"poster_path", "/c.jpg"}});
  for (auto _ : state)
    benchmark::DoNotOptimize(catalogo::read_person_credits(a, "https://img.example/t/p/"));
}
BENCHMARK(BM_SortPersonCredits)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
