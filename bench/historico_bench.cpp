// The relay on the zapping path: a 1,000-segment live playlist merged into its history and
// rendered (target under 2 ms; the first fetch of a channel, with every segment new, too), and the
// stream time of a player over a 7,200-segment history, which the state build waits for on the GUI
// thread (target under 1 ms).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "connect/rele.h"

namespace {

std::string live_playlist(int64_t first, int count) {
  std::string body = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:" +
                     std::to_string(first) + "\n";
  for (int i = 0; i < count; ++i)
    body += "#EXTINF:6.000,\nsegment-" + std::to_string(first + i) + ".ts?token=abcdef\n";
  return body;
}

void BM_MergeAndRender1000(benchmark::State& state) {
  connect::HistoryMap map;
  int64_t now = 1'700'000'000'000;
  int64_t first = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string body = live_playlist(first++, 1000);
    now += 6000;
    state.ResumeTiming();
    auto out =
        connect::rewrite_relayed_playlist(map, "http://o/l/x.m3u8", "http://o/l/x.m3u8", body,
                                          "127.0.0.1:8999", std::nullopt, std::nullopt, 1, now);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_MergeAndRender1000)->Unit(benchmark::kMillisecond);

// The first fetch of a channel: every segment is new to the history.
void BM_FirstMergeAndRender1000(benchmark::State& state) {
  const std::string body = live_playlist(0, 1000);
  int64_t now = 1'700'000'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    auto map = std::make_unique<connect::HistoryMap>();
    now += 6000;
    state.ResumeTiming();
    auto out =
        connect::rewrite_relayed_playlist(*map, "http://o/l/x.m3u8", "http://o/l/x.m3u8", body,
                                          "127.0.0.1:8999", std::nullopt, std::nullopt, 1, now);
    benchmark::DoNotOptimize(out);
    state.PauseTiming();
    map.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstMergeAndRender1000)->Unit(benchmark::kMillisecond);

void BM_StreamTime7200(benchmark::State& state) {
  connect::HistoryMap map;
  connect::HlsHistory h;
  const int64_t now = 1'700'000'000'000;
  h.tv_players[1] = {now, 2};
  for (int64_t i = 0; i < 7200; ++i) {
    connect::HistorySegment s;
    s.sequence = i;
    s.duration_ms = 1000;
    s.start_ms = now - 7'200'000 + i * 1000;
    s.pts = i * 90000;  // every segment probed: the worst case
    h.segments[i] = s;
  }
  map.histories["k"] = std::move(h);
  for (auto _ : state) {
    auto t = connect::live_stream_time(map, 1, 7199.5, now);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_StreamTime7200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
