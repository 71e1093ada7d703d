// Watch progress at 5,000 entries (films and episodes of a heavy user).
// Targets: serialise + atomic write of "progresso.json" < 10 ms; its strict load < 20 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>

#include "reproducao/progresso.h"

namespace {

constexpr int kEntries = 5'000;

// A private data folder for the run, so the real file paths are measured; removed at exit.
struct ScratchFolder {
  std::string path;
  ScratchFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "progresso-bench-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

void use_scratch_data_folder() {
  static const ScratchFolder folder;
  ::setenv("APPDATA", folder.path.c_str(), 1);
}

void fill_map() {
  std::mt19937 rng(7);
  auto held = reproducao::ensure_progress_loaded();
  held.map.clear();
  for (int i = 0; i < kEntries; ++i) {
    std::string key = i % 3 ? "Série Número " + std::to_string(i / 10) + " · T" +
                                  std::to_string(i % 7 + 1) + " E" + std::to_string(i % 23 + 1)
                            : "Filme de Ação e Aventura " + std::to_string(i);
    double duration = i % 11 ? 1200.0 + rng() % 6000 + (rng() % 1000) / 1000.0 : 0.0;
    held.map[key] = {60.0 + (rng() % 100000) / 97.0, duration};
  }
}

// Where a save's time goes (strace -T over this benchmark, ext4 on a virtio disk shared by
// parallel builds): serialising 1.2 ms, the write 0.09 ms, fsync median 2.7 ms (p90 8.4),
// the rename median 1.3 ms (p90 4.7); 3.7 ms of CPU in 11.4 ms of wall time. The rest is
// the disk's flush and the journal commit of the rename, which the temporary file + fsync +
// rename order needs; fdatasync measured the same as fsync for a new file, and on tmpfs the
// whole save takes about 2 ms.
void BM_ProgressSave(benchmark::State& state) {
  use_scratch_data_folder();
  reproducao::forget_progress_map_for_tests();
  fill_map();
  for (auto _ : state) reproducao::write_progress_file();
  state.counters["bytes"] =
      static_cast<double>(std::filesystem::file_size(reproducao::progress_file_path()));
}
BENCHMARK(BM_ProgressSave)->Unit(benchmark::kMillisecond);

// The serialising part of a save alone, to tell it from the disk's flush.
void BM_ProgressSerialise(benchmark::State& state) {
  use_scratch_data_folder();
  reproducao::forget_progress_map_for_tests();
  fill_map();
  auto held = reproducao::ensure_progress_loaded();
  for (auto _ : state) benchmark::DoNotOptimize(reproducao::serialize_progress_map(held.map));
}
BENCHMARK(BM_ProgressSerialise)->Unit(benchmark::kMillisecond);

void BM_ProgressLoad(benchmark::State& state) {
  use_scratch_data_folder();
  reproducao::forget_progress_map_for_tests();
  fill_map();
  reproducao::write_progress_file();
  size_t entries = 0;
  for (auto _ : state) {
    reproducao::forget_progress_map_for_tests();
    entries = reproducao::ensure_progress_loaded().map.size();
  }
  if (entries != kEntries) state.SkipWithError("the file did not load whole");
}
BENCHMARK(BM_ProgressLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
