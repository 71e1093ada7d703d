// The library pages' model at realistic sizes: 100,000 titles in the search list and the
// title sheets (26 genres), highlights of 30 rows of 20, 5,000 radios, 50,000 live
// channels and 500 title favourites. Targets: a cache hit under 5 µs, a catalogue page
// rebuild under 50 ms, a search-page rebuild per keystroke under 20 ms, a grid list per
// keystroke or sort change under 10 ms. The search list's precomputed keys are reported
// with their memory.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apoio/substitutos.h"
#include "catalogo/lista_canais.h"
#include "nucleo/app.h"
#include "nucleo/paginas/cartoes.h"
#include "nucleo/paginas/chaves.h"
#include "nucleo/paginas/paginas.h"
#include "tela/base/ensaio.h"
#include "tela/paginas/grade.h"
#include "tela/paginas/paginas.h"

namespace {

constexpr int kTitles = 100'000;

const char* const kWords[] = {"amor", "noite", "cidade", "guerra", "ábaco",   "sol",
                              "mar",  "vento", "fogo",   "rio",    "estrela", "caminho"};

std::unique_ptr<nucleo::App> big_app() {
  auto app = std::make_unique<nucleo::App>();
  app->services = nucleo::placeholder_services(std::make_unique<nucleo::HeadlessGui>());
  auto& lib = app->library;
  lib.search_list.reserve(kTitles);
  for (int i = 0; i < kTitles; ++i) {
    const bool series = i % 4 == 0;
    std::string name =
        std::string(kWords[i % 12]) + " " + kWords[(i / 12) % 12] + " " + std::to_string(i);
    if (i % 3 == 0) name += " (" + std::to_string(1950 + i % 76) + ")";
    const std::string date = i % 3 == 0 ? "" : std::to_string(1950 + i % 77) + "-01-01";
    lib.search_list.push_back({name, "A", date, series});
    std::vector<std::string_view> genres = {nucleo::GENRE_ORDER[i % 26]};
    if (i % 2) genres.emplace_back(nucleo::GENRE_ORDER[(i / 2) % 26]);
    lib.vod_covers.add({.kind = series ? "s" : "f",
                        .title = name,
                        .cover = "capas/" + std::to_string(i) + ".jpg",
                        .genres = std::move(genres)});
  }
  for (int r = 0; r < 30; ++r) {
    catalogo::HighlightRow row{"Fila " + std::to_string(r), {}};
    for (int e = 0; e < 20; ++e) {
      const auto& s = lib.search_list[static_cast<size_t>(r * 20 + e)];
      row.entries.push_back(
          {s.name, "A", "", "h/" + std::to_string(e) + ".jpg", "fsad"[static_cast<size_t>(e % 4)]});
    }
    lib.highlights.push_back(std::move(row));
  }
  for (int i = 0; i < 5000; ++i)
    lib.radios.push_back({std::string(kWords[i % 12]) + " FM " + std::to_string(i),
                          "http://radio/" + std::to_string(i), std::nullopt});
  for (int i = 0; i < 500; ++i) lib.favourite_titles.push_back(lib.search_list[i * 7].name);
  std::vector<catalogo::ChannelEntry> channels;
  for (int i = 0; i < 50'000; ++i) {
    catalogo::ChannelEntry c;
    c.set_name(std::string(kWords[i % 12]) + " TV " + std::to_string(i));
    c.set_category(i % 10 == 0 ? "TV Aberta" : "Variedades");
    catalogo::ChannelSource source;
    source.url = "http://live/" + std::to_string(i) + ".m3u8";
    c.sources.push_back(std::move(source));
    channels.push_back(std::move(c));
  }
  catalogo::apply_channel_list(app->live.channel_lists, std::move(channels), false, {}, nullptr);
  app->data_generation = 1;
  return app;
}

void BM_PageRowsCacheHit(benchmark::State& state) {
  auto app = big_app();
  app->ui.current_page = nucleo::Page::Films;
  nucleo::build_page_rows(*app);
  for (auto _ : state) benchmark::DoNotOptimize(nucleo::build_page_rows(*app));
}
BENCHMARK(BM_PageRowsCacheHit)->Unit(benchmark::kMicrosecond);

void BM_GridListCacheHit(benchmark::State& state) {
  auto app = big_app();
  app->ui.current_page = nucleo::Page::Films;
  nucleo::build_grid_list(*app);
  for (auto _ : state) benchmark::DoNotOptimize(nucleo::build_grid_list(*app));
}
BENCHMARK(BM_GridListCacheHit)->Unit(benchmark::kMicrosecond);

// A favourite toggled: the catalogue page's rows rebuilt over the kept keys.
void BM_CataloguePageRebuild(benchmark::State& state) {
  auto app = big_app();
  app->ui.current_page = nucleo::Page::Films;
  nucleo::build_page_rows(*app);
  size_t rows = 0;
  for (auto _ : state) {
    app->library.favourite_titles.back() += "x";
    rows = nucleo::build_page_rows(*app)->size();
  }
  state.counters["rows"] = static_cast<double>(rows);
  if (rows < 26) state.SkipWithError("the catalogue page lost its genre rows");
}
BENCHMARK(BM_CataloguePageRebuild)->Unit(benchmark::kMillisecond);

// A new list arrived: the keys are computed again before the rows.
void BM_SearchListKeys(benchmark::State& state) {
  auto app = big_app();
  for (auto _ : state) {
    ++app->data_generation;
    benchmark::DoNotOptimize(nucleo::refresh_search_list_keys(*app, 2028).length);
  }
  state.counters["keys_MiB"] =
      static_cast<double>(nucleo::search_list_keys_bytes(app->pages.search_keys)) / (1 << 20);
}
BENCHMARK(BM_SearchListKeys)->Unit(benchmark::kMillisecond);

void BM_SearchPageKeystroke(benchmark::State& state) {
  auto app = big_app();
  app->ui.current_page = nucleo::Page::Search;
  const char* texts[] = {"am", "amo", "amor", "no"};
  size_t i = 0, cards = 0;
  for (auto _ : state) {
    app->ui.library_search_text = texts[i++ % 4];
    cards = 0;
    for (const auto& r : *nucleo::build_page_rows(*app)) cards += r.cards.size();
  }
  state.counters["cards"] = static_cast<double>(cards);
}
BENCHMARK(BM_SearchPageKeystroke)->Unit(benchmark::kMillisecond);

void BM_GridKeystroke(benchmark::State& state) {
  auto app = big_app();
  app->ui.current_page = nucleo::Page::Films;
  app->ui.grid_mode = true;
  const char* texts[] = {"c", "ci", "cid", "cida"};
  size_t i = 0;
  for (auto _ : state) {
    app->ui.library_search_text = texts[i++ % 4];
    benchmark::DoNotOptimize(nucleo::build_grid_list(*app)->size());
  }
}
BENCHMARK(BM_GridKeystroke)->Unit(benchmark::kMillisecond);

void BM_GridSortChange(benchmark::State& state) {
  auto app = big_app();
  app->ui.current_page = nucleo::Page::Films;
  app->ui.grid_mode = true;
  size_t n = 0;
  for (auto _ : state) {
    app->ui.grid_sort ^= 1;
    n = nucleo::build_grid_list(*app)->size();
  }
  state.counters["entries"] = static_cast<double>(n);
}
BENCHMARK(BM_GridSortChange)->Unit(benchmark::kMillisecond);

// CPU time of this thread: the frame's own cost, whatever else the machine runs.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Cards laid out in the harness's last frame: the ids made of `prefix` and a number (a
// card's own buttons have longer ids).
size_t cards_drawn(const tela::Harness& h, std::string_view prefix) {
  return static_cast<size_t>(std::count_if(h.ids().begin(), h.ids().end(), [&](const auto& id) {
    const std::string_view v(id);
    return v.size() > prefix.size() && v.starts_with(prefix) &&
           v.find_first_not_of("0123456789", prefix.size()) == std::string_view::npos;
  }));
}

// Whole frames of the page area (ImGui's NewFrame, the page's drawing and Render) in the
// headless harness, with the frame's p99 thread CPU time as "p99_ms" and the cards of the
// last frame as "cards". Target: under 4 ms. A frame that lays out fewer than `min_cards`
// or more than `max_cards` cards fails the benchmark: a fast empty page proves nothing.
void page_frames(benchmark::State& state, nucleo::App& app, std::string_view card_prefix,
                 size_t min_cards, size_t max_cards) {
  tela::Harness h({1280, 720});
  const tela::paginas::PageDrawers drawers{nullptr, tela::paginas::draw_rows_page,
                                           tela::paginas::draw_grid_page};
  h.draw = [&] { tela::paginas::draw_page_content(app, {0, 68}, {1280, 720}, drawers); };
  h.frame();  // the first frame builds the rows or the grid list
  std::vector<double> ms;
  for (auto _ : state) {
    const double t0 = thread_cpu_ms();
    h.frame();
    ms.push_back(thread_cpu_ms() - t0);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p99_ms"] = ms.empty() ? 0 : ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  const size_t cards = cards_drawn(h, card_prefix);
  state.counters["cards"] = static_cast<double>(cards);
  if (cards < min_cards || cards > max_cards)
    state.SkipWithError("the frame did not lay out the expected number of cards");
}

// Home with 8 highlight rows of 25 cards.
void BM_HomeFrame(benchmark::State& state) {
  auto app = big_app();
  auto& hl = app->library.highlights;
  hl.resize(8);
  for (size_t r = 0; r < hl.size(); ++r) {
    hl[r].entries.clear();
    for (size_t e = 0; e < 25; ++e) {
      const auto& s = app->library.search_list[r * 25 + e];
      hl[r].entries.push_back({s.name, "A", "", "h/" + std::to_string(e) + ".jpg", 'f'});
    }
  }
  app->ui.current_page = nucleo::Page::Home;
  // 1280 wide: at least the first visible row's eight cards; never all 200.
  page_frames(state, *app, "cartao-", 8, 100);
}
BENCHMARK(BM_HomeFrame)->Unit(benchmark::kMillisecond)->Iterations(300);

// The films grid over the fixture's 75,000 films (only the visible rows are laid out).
void BM_GridFrame(benchmark::State& state) {
  auto app = big_app();
  app->ui.current_page = nucleo::Page::Films;
  app->ui.grid_mode = true;
  // Seven columns at 1280; only the rows in view (a few of 7), never the 75,000 films.
  page_frames(state, *app, "grade-cartao-", 7, 7 * 6);
}
BENCHMARK(BM_GridFrame)->Unit(benchmark::kMillisecond)->Iterations(300);

// A series page with one season of 300 episodes in two versions each.
void BM_SeriesPageFrame(benchmark::State& state) {
  auto app = big_app();
  auto& lib = app->library;
  catalogo::SeriesEntry series{"Série longa", "Dublado", 1, 300};
  lib.open_series_key = catalogo::SeriesPage{"Série longa|Dublado", 0, series};
  for (uint32_t e = 1; e <= 300; ++e)
    for (const char* v : {"dub", "leg"})
      lib.season_episodes.push_back({1, e, v, {"http://m/" + std::to_string(e) + v}});
  app->ui.current_page = nucleo::Page::Series;
  // The episode grid lays out every episode's card.
  page_frames(state, *app, "episodio-1-", 300, 300);
}
BENCHMARK(BM_SeriesPageFrame)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
