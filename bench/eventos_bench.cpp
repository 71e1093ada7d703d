// Sports merge benchmark: 20,000 events from each feed, half of the mirror's being the same
// matches, completed from 20,000 scoreboard events, all within one day so the time window
// alone prunes nothing. The whole run is meant to stay under a second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "epg/eventos_leitura.h"

namespace {

constexpr int kEvents = 20'000;
constexpr int64_t kDay = 1'749'859'200'000;  // 2025-06-14 00:00 UTC, in ms

// A distinct team name per number, made of letters (team words drop digits' meaning).
std::string team(int n) {
  static const char* kSyllables[] = {"ba", "co", "di", "fu", "ga", "le", "mo", "ni", "po", "ru",
                                     "sa", "te", "vi", "xo", "za", "be", "ca", "do", "fe", "gi"};
  std::string name = "Clube ";
  for (int i = 0; i < 4; ++i, n /= 20) name += kSyllables[n % 20];
  return name;
}

epg::EventRecord record(int home, int away, int64_t start) {
  epg::EventRecord r;
  r.home_name = team(home);
  r.away_name = team(away);
  r.start_ms = start;
  r.end_ms = start + epg::kDefaultEventLengthMs;
  return r;
}

void BM_MergeAndComplete(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<epg::EventRecord> outside, mirror;
  std::vector<epg::ScoreboardEvent> board;
  for (int i = 0; i < n; ++i) {
    const int64_t start = kDay + (i % 48) * 1'800'000;
    outside.push_back(record(2 * i, 2 * i + 1, start));
    // Even: the same match, teams crossed; odd: a match of its own.
    mirror.push_back(i % 2 == 0 ? record(2 * i + 1, 2 * i, start + 600'000)
                                : record(2 * (n + i), 2 * (n + i) + 1, start));
    epg::ScoreboardEvent s;
    s.home_name = team(2 * i);
    s.away_name = team(2 * i + 1);
    s.state = "in";
    s.scores.emplace("1", "0");
    s.date_ms = start;
    board.push_back(std::move(s));
  }
  for (auto _ : state) {
    auto merged = epg::merge_event_feeds(outside, mirror);
    epg::complete_events_from_scoreboards(merged, board);
    if (merged.size() != static_cast<size_t>(n + n / 2) || merged.front().placar != "1 x 0")
      state.SkipWithError("merge gave a different result");
    benchmark::DoNotOptimize(merged);
  }
}
BENCHMARK(BM_MergeAndComplete)->Arg(5'000)->Arg(kEvents)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
