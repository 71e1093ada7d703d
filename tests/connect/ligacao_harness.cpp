// Runs the real phone link on 127.0.0.1 and a free port for the integration tests: prints
// {"port":N} first, then one JSON line per phone event; reads commands on stdin:
//   allow ID | refuse ID | state JSON | push | advance SECONDS | forget | threads
//   (threads -> {"threads":N,"clients":N,"heads":connections whose head is still coming})
//   returns (-> {"returns":N}: the times free memory was handed back to the system)
//   handout URL (the relay may fetch it, as if the player had opened it)
//   tvkey (-> {"tvkey":K}: the run's television key, for relay addresses the player builds)
//   pair (the owner chooses "Parear novo aparelho")
// Options: --read-timeout-ms N, --clock-ms N, --pin-clock (the monotonic clock only moves
// with "advance"), --bind ADDRESS (127.0.0.1 unless a test runs in a namespace of its own).
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "apoio/saida_harness.h"
#include "base/pareamento.h"
#include "connect/ligacao.h"
#include "plataforma/memoria.h"
#include "plataforma/relogio.h"
#include "rede/busca_guardada.h"
#include "rede/proxy_guardado.h"

// Linked with --wrap=malloc_trim: each return the memory returner makes goes through here and
// is counted, then on to the allocator. Resident memory alone can't show it: what the
// allocator keeps or gives back by itself varies from run to run by several MiB.
std::atomic<uint64_t> g_memory_returns{0};
extern "C" int __real_malloc_trim(size_t pad);
extern "C" int __wrap_malloc_trim(size_t pad) {
  const int returned = __real_malloc_trim(pad);
  g_memory_returns.fetch_add(1);
  return returned;
}

namespace {

using apoio::print_line;
using apoio::thread_count;

nlohmann::json describe(const connect::PhoneEvent& e) {
  using nlohmann::json;
  return std::visit(
      [](const auto& v) -> json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, connect::PairingRequested>)
          return {{"event", "PairingRequested"},
                  {"name", v.name},
                  {"id", v.connection_id},
                  {"address", v.address}};
        else if constexpr (std::is_same_v<T, connect::PairingWithdrawn>)
          return {{"event", "PairingWithdrawn"}, {"id", v.connection_id}};
        else if constexpr (std::is_same_v<T, connect::PhoneConnected>)
          return {{"event", "PhoneConnected"}, {"name", v.name}};
        else if constexpr (std::is_same_v<T, connect::PhoneMessage>)
          return {{"event", "PhoneMessage"}, {"type", v.type}, {"message", v.message}};
        else
          return {{"event", "AudioRoutingChanged"}};
      },
      e);
}

}  // namespace

int main(int argc, char** argv) {
  // As the player starts: its memory after a flood is the player's.
  plataforma::limit_allocator_heaps(plataforma::kAllocatorHeaps);
  connect::LinkConfig config;
  config.bind_address = "127.0.0.1";
  config.port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--read-timeout-ms" && i + 1 < argc)
      config.timings.session_read_timeout = std::chrono::milliseconds(std::stol(argv[++i]));
    else if (a == "--clock-ms" && i + 1 < argc)
      config.timings.clock_period = std::chrono::milliseconds(std::stol(argv[++i]));
    else if (a == "--bind" && i + 1 < argc)
      config.bind_address = argv[++i];
    else if (a == "--pin-clock")
      plataforma::set_test_clock(plataforma::now_unix_nanos());
  }
  auto wake_mutex = std::make_shared<std::mutex>();
  auto wake_cv = std::make_shared<std::condition_variable>();
  config.wake = [wake_cv] { wake_cv->notify_one(); };
  connect::PhoneEvents events;
  config.events = events;
  auto started = connect::start_phone_link(config);
  if (!started) {
    std::fprintf(stderr, "no link: %s\n", started.error().second.c_str());
    return 1;
  }
  auto state = connect::active_phone_link();
  print_line(nlohmann::json{{"port", state->port}}.dump());

  std::thread([events, wake_mutex, wake_cv] {
    for (;;) {
      while (auto e = events.try_pop()) print_line(describe(*e).dump());
      std::unique_lock lock(*wake_mutex);
      wake_cv->wait_for(lock, std::chrono::milliseconds(50));
    }
  }).detach();

  std::string line;
  while (std::getline(std::cin, line)) {
    std::string word = line.substr(0, line.find(' '));
    std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : "";
    if (word == "allow" || word == "refuse") {
      connect::answer_pairing_request(*state, std::stoull(rest), word == "allow");
    } else if (word == "state") {
      connect::store_tv_state(*state, nlohmann::json::parse(rest));
      connect::broadcast_phone_state(*state, false);
    } else if (word == "push") {
      connect::broadcast_phone_state(*state, true);
    } else if (word == "advance") {
      plataforma::advance_test_clock(std::chrono::seconds(std::stol(rest)));
    } else if (word == "handout") {
      rede::handed_out_registry().hand_out(rest);
    } else if (word == "pair") {
      base::shared_pairing_opening()->open(plataforma::monotonic_now());
    } else if (word == "forget") {
      connect::forget_paired_phones(*state);
    } else if (word == "threads") {
      size_t clients;
      {
        std::lock_guard lock(state->clients_mutex);
        clients = state->clients.size();
      }
      const size_t heads = state->gate ? state->gate->waiting() : 0;
      print_line(nlohmann::json{{"threads", thread_count()}, {"clients", clients}, {"heads", heads}}
                     .dump());
      continue;
    } else if (word == "tvkey") {
      print_line(nlohmann::json{{"tvkey", rede::television_relay_key()}}.dump());
      continue;
    } else if (word == "returns") {
      print_line(nlohmann::json{{"returns", g_memory_returns.load()}}.dump());
      continue;
    }
    print_line(nlohmann::json{{"done", word}}.dump());
  }
  return 0;
}
