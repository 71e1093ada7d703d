// Runs the real web remote server on 127.0.0.1 for the Python and browser tests, with a
// real worker channel: prints {"port":N} first, then one line per message the GUI thread
// would receive ({"key":CODE} or {"text":"7"}) and one per permission request that comes
// on screen ({"request":"10.0.0.2"}); reads commands on stdin:
//   threads   -> {"threads":N,"waiting":connections whose request is still coming}
//   allow / refuse  answers the request on screen, as the TV's window would
// Options: --port N (0, the default, picks a free one); --address A (127.0.0.1);
// --browsers FILE keeps the approved browsers there, as the player's data folder does
// (in memory otherwise).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "apoio/saida_harness.h"
#include "controle/controle_web/servidor.h"

namespace {

using apoio::print_line;
using apoio::thread_count;

nlohmann::json describe(const nucleo::WorkerMessage& m) {
  if (auto* k = std::get_if<nucleo::RemoteKeyPressed>(&m))
    return {{"key", static_cast<int>(k->key)}};
  if (auto* t = std::get_if<nucleo::RemoteTextTyped>(&m)) return {{"text", t->text}};
  return {{"other", m.index()}};
}

}  // namespace

int main(int argc, char** argv) {
  auto channel = nucleo::WorkerChannel::create();
  controle::WebRemoteConfig config;
  config.bind_address = "127.0.0.1";
  config.port = 0;
  config.sender = channel.sender;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) config.port = static_cast<uint16_t>(std::stoul(argv[++i]));
    if (a == "--address" && i + 1 < argc) config.bind_address = argv[++i];
    if (a == "--browsers" && i + 1 < argc) config.browsers_file = argv[++i];
  }
  std::string error;
  auto server = controle::WebRemoteServer::start(std::move(config), &error);
  if (!server) {
    std::fprintf(stderr, "no server: %s\n", error.c_str());
    return 1;
  }
  print_line(nlohmann::json{{"port", server->port()}}.dump());

  auto access = server->shared_access();
  std::thread([receiver = std::move(channel.receiver), access]() mutable {
    uint64_t shown = 0;
    for (;;) {
      while (auto m = receiver.try_receive()) print_line(describe(*m).dump());
      if (auto p = access->prompt(); p && p->id != shown) {
        shown = p->id;
        print_line(nlohmann::json{{"request", p->address}}.dump());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }).detach();

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "threads")
      print_line(
          nlohmann::json{{"threads", thread_count()}, {"waiting", server->requests_waiting()}}
              .dump());
    if (line == "allow" || line == "refuse")
      if (auto p = access->prompt()) access->answer(p->id, line == "allow");
  }
  return 0;
}
