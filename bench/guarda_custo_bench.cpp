// The guard's cost per segment against fetching directly, in the same run, on http and on
// https: a client asks a local origin for a segment (256 KiB, and 2 MiB as a 1080p one)
// again and again, once directly
// with one kept connection (as the media library's HLS reader does) and once through the
// guard's user road (a fresh connection to the guard per request, as the media library makes
// to it). Counters: time to first byte (ms) and the process's CPU per segment (client and
// guard together; the origin runs in a process of its own). Target: the guard within ~10 %
// of direct on CPU per segment.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "base/configuracao.h"
#include "rede/http.h"
#include "rede/proxy_guardado.h"

namespace {

namespace fs = std::filesystem;

// The origin (bench/origem_segmentos.py) for the whole run, http and https.
class Origin {
 public:
  explicit Origin(bool tls) {
    dir_ = fs::temp_directory_path() /
           ("quorv-origem-" + std::to_string(::getpid()) + (tls ? "-tls" : ""));
    fs::create_directories(dir_);
    std::string args;
    if (tls) {
      const std::string make =
          "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "
          "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
          (dir_ / "k.pem").string() + " -out " + (dir_ / "c.pem").string() + " >/dev/null 2>&1";
      if (std::system(make.c_str()) != 0) return;
      args = " --cert " + (dir_ / "c.pem").string() + " --key " + (dir_ / "k.pem").string();
    }
    const std::string cmd = "python3 " QUORVEX_SOURCE_DIR
                            "/bench/origem_segmentos.py --port-file " +
                            (dir_ / "porta").string() + args;
    server_ = ::popen(cmd.c_str(), "w");
    for (int i = 0; i < 200 && !fs::exists(dir_ / "porta"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(dir_ / "porta");
    in >> port_;
    scheme_ = tls ? "https" : "http";
  }
  ~Origin() {
    if (server_) ::pclose(server_);  // its standard input closes: it ends
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string url(int64_t bytes) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + "/" + std::to_string(bytes) + ".ts";
  }
  // The same segment in the guard's form on the user's road.
  std::string guarded(int64_t bytes) const {
    return "http://" + *rede::users_guard_address() + "/g/" + scheme_ +
           "/127.0.0.1:" + std::to_string(port_) + "/" + std::to_string(bytes) + ".ts";
  }
  bool ok() const { return port_ != 0; }

 private:
  fs::path dir_;
  FILE* server_ = nullptr;
  int port_ = 0;
  std::string scheme_;
};

size_t drop(char*, size_t size, size_t n, void*) {
  return size * n;
}

void BM_Segment(benchmark::State& state) {
  const bool tls = state.range(0) == 1;
  const bool guarded = state.range(1) == 1;
  static Origin plain(false), secure(true);
  const Origin& origin = tls ? secure : plain;
  if (!origin.ok() || !rede::users_guard_address()) {
    state.SkipWithError("no origin or no guard");
    return;
  }
  rede::init_curl();
  std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
  CURL* e = easy.get();
  const std::string url = guarded ? origin.guarded(state.range(2)) : origin.url(state.range(2));
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);  // the origin's certificate is made here
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &drop);
  double first_byte = 0;
  for (auto _ : state) {
    if (curl_easy_perform(e) != CURLE_OK) {
      state.SkipWithError("fetch failed");
      return;
    }
    double t = 0;
    curl_easy_getinfo(e, CURLINFO_STARTTRANSFER_TIME, &t);
    first_byte += t;
  }
  state.counters["ttfb_ms"] =
      benchmark::Counter(first_byte * 1000, benchmark::Counter::kAvgIterations);
  state.SetLabel(std::string(tls ? "https" : "http") + (guarded ? " via guard" : " direct"));
}
BENCHMARK(BM_Segment)
    ->ArgsProduct({{0, 1}, {0, 1}, {256 << 10, 2 << 20}})
    ->ArgNames({"tls", "guard", "bytes"})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  base::Config cfg;
  cfg.stream_tls_verify = false;  // the local origin's certificate is self-signed
  base::set_config_for_tests(cfg);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
