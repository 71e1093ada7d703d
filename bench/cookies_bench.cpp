// The user's road's cookie store under load: one answer with 10,000 Set-Cookie lines (the
// guard reads every line of a hostile answer), and keeping a new cookie in a full store of
// 200 machines (each keep makes room). Before the store was indexed the first took 4.26 s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "plataforma/rede.h"
#include "rede/cookies_caminho.h"

namespace {

const auto t0 = std::chrono::system_clock::from_time_t(1'700'000'000);

std::optional<plataforma::IpAddress> machine(int m) {
  return plataforma::parse_ip("10.1." + std::to_string(m / 250) + "." +
                              std::to_string(m % 250 + 1));
}

void OneAnswerSettingTenThousand(benchmark::State& state) {
  const auto server = plataforma::parse_ip("192.0.2.10");
  std::vector<std::string> lines;
  for (int i = 0; i < 10'000; ++i) lines.push_back("c" + std::to_string(i) + "=v; Path=/");
  for (auto _ : state) {
    state.PauseTiming();
    rede::CookieJar jar;  // full, of 500 machines
    for (int m = 0; m < 500; ++m)
      for (int i = 0; i < 2; ++i)
        jar.keep("http://h" + std::to_string(m) + ".example/x",
                 "c" + std::to_string(i) + "=v; Path=/", t0, machine(m));
    state.ResumeTiming();
    rede::CookieJar::Exchange answer;
    for (const auto& line : lines)
      jar.keep("http://cdn.example/live/a.ts", line, t0, server, &answer);
    benchmark::DoNotOptimize(jar.for_request("http://cdn.example/live/b.ts", t0));
  }
}
BENCHMARK(OneAnswerSettingTenThousand)->Unit(benchmark::kMillisecond);

void KeepOnAFullStore(benchmark::State& state) {
  rede::CookieJar jar;
  for (int m = 0; m < 200; ++m)
    for (int i = 0; i < 5; ++i)
      jar.keep("http://h" + std::to_string(m) + ".example/x",
               "c" + std::to_string(i) + "=v; Path=/", t0, machine(m));
  long kept = 0;
  for (auto _ : state) {
    const int m = kept % 200;
    rede::CookieJar::Exchange answer;
    jar.keep("http://h" + std::to_string(m) + ".example/x",
             "n" + std::to_string(kept) + "=v; Path=/", t0, machine(m), &answer);
    ++kept;
  }
  state.SetItemsProcessed(kept);
}
BENCHMARK(KeepOnAFullStore)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
