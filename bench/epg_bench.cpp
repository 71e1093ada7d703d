// Guide benchmarks: a generated national-size XMLTV feed (1,500 channels, 14 days, about
// 200 MB) read in 16 KiB pieces, and loading a 10 MB "guia.json".
// Peak memory is reported as the growth of the process's maximum resident set while
// parsing; the feed itself sits in a temporary file, never in memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "epg/guia.h"
#include "epg/xmltv.h"

namespace {

// The feed has kChannels × kDays × 36 slots of 40 minutes, which is 1500 × 504 = 756,000
// programmes. It is written to disk once and streamed through the reader, while the two cache
// benchmarks work on a smaller guide built in memory.
constexpr int kChannels = 1500;
constexpr int kDays = 14;
constexpr int64_t kFeedStart = 1749859200;  // 2025-06-14 00:00 UTC
// Five days into the feed, so the reader's window has programmes to drop on both sides.
constexpr int64_t kNow = kFeedStart + 5 * 86400;

// Breaks the time down in UTC to agree with the literal +0000: kFeedStart gives "20250614000000
// +0000", 20 characters plus the terminator.
std::string stamp(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm;
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S +0000", &tm);
  return buf;
}

const std::filesystem::path& feed_file() {
  // The static initialiser writes the file once per process, and the stream closes as the lambda
  // returns, so callers see its full size.
  static std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / "quorvex-bench-feed.xml";
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv generator-info-name=\"bench\">\n";
    for (int c = 0; c < kChannels; ++c)
      out << "  <channel id=\"canal" << c << ".br\"><display-name>Canal " << c
          << " HD</display-name><icon src=\"https://logos.example/" << c << ".png\"/></channel>\n";
    for (int c = 0; c < kChannels; ++c) {
      for (int64_t t = kFeedStart; t < kFeedStart + kDays * 86400; t += 2400) {
        // The description is split after \xB3 and \xAD because a hex escape takes in every hex
        // digit that follows, and the next letters, d and c, are hex digits.
        out << "  <programme start=\"" << stamp(t) << "\" stop=\"" << stamp(t + 2400)
            << "\" channel=\"canal" << c
            << ".br\">\n    <title lang=\"pt\">Programa da manh\xC3\xA3 n\xC2\xBA "
            << (t / 2400) % 97
            << "</title>\n    <desc lang=\"pt\">Epis\xC3\xB3"
               "dio com not\xC3\xAD"
               "cias &amp; convidados.</desc>\n"
               "    <category lang=\"pt\">Variedades</category>\n  </programme>\n";
      }
    }
    out << "</tv>\n";
    return p;
  }();
  return path;
}

// A high-water mark that never falls, so a difference shows only growth beyond the earlier peak.
long max_rss_kib() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

void BM_XmltvFeed16KiB(benchmark::State& state) {
  const auto& path = feed_file();
  const double bytes = static_cast<double>(std::filesystem::file_size(path));
  std::vector<char> buf(16384);
  size_t kept = 0, most_pending = 0;
  // Taken after feed_file() so that generating the feed is not counted.
  const long rss_before = max_rss_kib();
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Keeps programmes from 6 hours before kNow to 3 days after. The callback turns the index from
    // key → ids into id → key, leaving no listed channel out.
    epg::XmltvReader reader(kNow - 21600, kNow + 259200, [](const epg::FeedChannelIndex& index) {
      epg::FeedIdTable t;
      for (const auto& [key, ids] : index)
        for (const auto& id : ids) t[id] = key;
      return t;
    });
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
      // The next read overwrites buf, so the reader must copy whatever it needs from a piece
      // before feed returns.
      reader.feed(std::string_view(buf.data(), static_cast<size_t>(n)));
      most_pending = std::max(most_pending, reader.pending_text_size());
    }
    ::close(fd);
    auto guide = reader.finish();
    // Reset each pass, so the counter describes one guide and not the sum of three.
    kept = 0;
    for (const auto& [name, list] : guide) kept += list.size();
    benchmark::DoNotOptimize(guide);
  }
  state.counters["feed_MB"] = bytes / 1e6;
  state.counters["programmes_kept"] = static_cast<double>(kept);
  state.counters["max_pending_KiB"] = static_cast<double>(most_pending) / 1024;
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(max_rss_kib() - rss_before) / 1024;
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_XmltvFeed16KiB)->Unit(benchmark::kMillisecond)->Iterations(3);

// 370 channels × 260 half-hour programmes make 96,200 entries. They run back to back from kNow, so
// none is older than the cutoff passed to the parser.
std::string cache_text() {
  epg::GuideMap guide;
  for (int c = 0; c < 370; ++c) {
    auto& list = guide["Canal " + std::to_string(c) + " HD"];
    for (int i = 0; i < 260; ++i)
      list.push_back({"Programa da tarde n\xC2\xBA " + std::to_string(i),
                      "Epis\xC3\xB3"
                      "dio com not\xC3\xAD"
                      "cias e convidados",
                      "Variedades", kNow + i * 1800, kNow + (i + 1) * 1800});
  }
  return epg::guide_document_json(guide, kNow);
}

void BM_LoadGuideCache(benchmark::State& state) {
  const std::string text = cache_text();
  size_t channels = 0;
  for (auto _ : state) {
    auto cached = epg::parse_guide_cache(text, kNow - 21600);
    // A text the parser turns down shows up as 0 channels.
    channels = cached ? cached->guide.size() : 0;
    benchmark::DoNotOptimize(cached);
  }
  state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["channels"] = static_cast<double>(channels);
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_LoadGuideCache)->Unit(benchmark::kMillisecond);

void BM_WriteGuideCache(benchmark::State& state) {
  const std::string text = cache_text();
  auto guide = epg::parse_guide_cache(text, kNow - 21600)->guide;
  for (auto _ : state) benchmark::DoNotOptimize(epg::guide_document_json(guide, kNow));
  // Throughput is counted on the size of the text first generated, not on each pass's output.
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_WriteGuideCache)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
