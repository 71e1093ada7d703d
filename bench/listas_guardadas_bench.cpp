// What the guard spends rewriting one list into its own form (`rewrite_list`), on the lists
// that cost the most: 60 MiB of the shortest relative entries (an HLS media list of
// "#EXTINF:1,\na.ts\n", and bare "a\n" lines), a day of one-second segments (86,400
// entries, about 10 MB), and 2 MiB of "../a.ts" entries, which all take the URL parses. Each is
// rewritten as the guard does it, first within 2x its size and then within 8x (never past 128 MiB),
// once within 128 MiB, and as measured ahead
// (`measure_list` and `rewrite_room`: refused when its smallest size can't fit, else rewritten
// once within its largest size or 128 MiB, whichever is smaller); the last two also for a DASH
// manifest of 100,000 absolute addresses on 50 hosts, most of which take the parses.
// Counters: the rewritten size (0 when refused), the measured growth and the largest list of
// the same lines that fits in 128 MiB. Also one entry's cost through libcurl's URL parses
// against its join as text. Heavy lists run once each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>

#include "rede/formas_entradas.h"
#include "rede/formas_guardadas.h"
#include "rede/medida_listas.h"
#include "rede/reescrita_listas.h"

namespace {

// The user's road: the longest guard the rewriting writes ("/u/" and a 32-character key).
const std::string kGuard = "127.0.0.1:40000/u/0123456789abcdef0123456789abcdef";
const std::string kBase = "http://127.0.0.1:40123/dia.m3u8";
constexpr size_t kMaxRewritten = 128 * 1024 * 1024;
constexpr size_t kSixtyMiB = 60 * 1024 * 1024;

std::string repeated(std::string_view head, std::string_view unit, size_t size) {
  std::string out(head);
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  return out;
}

const std::string& list(int which) {
  static const std::string extinf = repeated("#EXTM3U\n", "#EXTINF:1,\na.ts\n", kSixtyMiB);
  static const std::string bare = repeated("#EXTM3U\n", "a\n", kSixtyMiB);
  static const std::string day = [] {
    std::string d = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
    for (int i = 0; i < 86'400; ++i)
      d += "#EXTINF:1.000,\ncanal-noticias-hd/1080p/2026-12-17/segmento-do-dia-" +
           std::to_string(100'000 + i) + ".ts?sessao=0123456789abcdef0123456789abcdef\n";
    return d;
  }();
  // Every entry through the URL parses ("../" leaves the list's folder).
  static const std::string up = repeated("#EXTM3U\n", "#EXTINF:1,\n../a.ts\n", 2 * 1024 * 1024);
  static const std::string hosts = [] {
    std::string m = "<MPD><Period><AdaptationSet><SegmentList>";
    for (int i = 0; i < 100'000; ++i)
      m += "<SegmentURL media=\"https://cdn" + std::to_string(i % 50) +
           ".example.com/canal-noticias-hd/1080p/2026-12-17/segmento-do-dia-" +
           std::to_string(100'000 + i) + ".m4s?sessao=0123456789abcdef0123456789abcdef\"/>\n";
    return m + "</SegmentList></AdaptationSet></Period></MPD>\n";
  }();
  switch (which) {
    case 4:
      return hosts;
    case 0:
      return extinf;
    case 1:
      return bare;
    case 2:
      return day;
    default:
      return up;
  }
}

const char* list_name(int which) {
  const char* names[] = {"extinf_a_ts_60MiB", "a_lines_60MiB", "day_86400", "parent_2MiB",
                         "dash_50_hosts"};
  return names[which];
}

// The guard's way: room for 2x first, then 8x, never past 128 MiB.
void BM_RewriteAsTheGuard(benchmark::State& state) {
  const std::string& body = list(static_cast<int>(state.range(0)));
  state.SetLabel(list_name(static_cast<int>(state.range(0))));
  size_t out_size = 0;
  for (auto _ : state) {
    std::optional<std::string> out;
    for (const size_t growth : {size_t{2}, size_t{8}}) {
      out = rede::rewrite_list(body, kBase, kGuard,
                               std::min(body.size() * growth + 4096, kMaxRewritten));
      if (out) break;
    }
    out_size = out ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.counters["in_MiB"] = static_cast<double>(body.size()) / (1 << 20);
  state.counters["out_MiB"] = static_cast<double>(out_size) / (1 << 20);
}
BENCHMARK(BM_RewriteAsTheGuard)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Once, within the largest room the guard gives.
void BM_RewriteOnce128MiB(benchmark::State& state) {
  const std::string& body = list(static_cast<int>(state.range(0)));
  state.SetLabel(list_name(static_cast<int>(state.range(0))));
  size_t out_size = 0;
  for (auto _ : state) {
    auto out = rede::rewrite_list(body, kBase, kGuard, kMaxRewritten);
    out_size = out ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.counters["out_MiB"] = static_cast<double>(out_size) / (1 << 20);
}
BENCHMARK(BM_RewriteOnce128MiB)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One pass without URL parses: the rewritten size, and what fits in 128 MiB.
void BM_MeasureList(benchmark::State& state) {
  const std::string& body = list(static_cast<int>(state.range(0)));
  state.SetLabel(list_name(static_cast<int>(state.range(0))));
  std::optional<rede::ListMeasure> m;
  for (auto _ : state) {
    m = rede::measure_list(body, kBase, kGuard);
    benchmark::DoNotOptimize(m);
  }
  if (!m) return state.SkipWithError("refused");
  const double growth = static_cast<double>(m->least) / static_cast<double>(body.size());
  state.counters["least_MiB"] = static_cast<double>(m->least) / (1 << 20);
  state.counters["most_MiB"] = static_cast<double>(m->most) / (1 << 20);
  state.counters["parsed"] = static_cast<double>(m->parsed);
  state.counters["growth"] = growth;
  state.counters["fits_in_MiB"] = 128.0 / growth;
}
BENCHMARK(BM_MeasureList)->DenseRange(0, 4)->Iterations(3)->Unit(benchmark::kMillisecond);

// The guard's way with the size read ahead: refused before anything is built, or rewritten
// once within its room.
void BM_RewriteAsMeasured(benchmark::State& state) {
  const std::string& body = list(static_cast<int>(state.range(0)));
  state.SetLabel(list_name(static_cast<int>(state.range(0))));
  size_t out_size = 0;
  for (auto _ : state) {
    std::optional<std::string> out;
    const auto m = rede::measure_list(body, kBase, kGuard, kMaxRewritten);
    const auto room = m ? rede::rewrite_room(*m, kMaxRewritten) : std::nullopt;
    if (room) out = rede::rewrite_list(body, kBase, kGuard, *room);
    out_size = out ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.counters["out_MiB"] = static_cast<double>(out_size) / (1 << 20);
}
BENCHMARK(BM_RewriteAsMeasured)->DenseRange(0, 4)->Iterations(3)->Unit(benchmark::kMillisecond);

const std::string kDayEntry =
    "canal-noticias-hd/1080p/2026-12-17/segmento-do-dia-186399.ts?sessao=0123456789abcdef";

// One entry of the day list through libcurl's URL parses: joined to the list's address, then
// put in the guarded form.
void BM_EntryThroughUrlParses(benchmark::State& state) {
  for (auto _ : state) {
    const auto resolved = rede::resolve_list_entry(kBase, kDayEntry);
    benchmark::DoNotOptimize(rede::guarded_form(kGuard, resolved ? *resolved : ""));
  }
}
BENCHMARK(BM_EntryThroughUrlParses);

// The same entry joined as text to the list's guarded form.
void BM_EntryJoinedAsText(benchmark::State& state) {
  rede::ListEntryForms forms(kGuard, kBase);
  std::string out;
  for (auto _ : state) {
    out.clear();
    forms.append(out, kDayEntry, false);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_EntryJoinedAsText);

}  // namespace

BENCHMARK_MAIN();
