#include "epg/eventos.h"

#include <array>
#include <exception>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "catalogo/http.h"
#include "epg/eventos_leitura.h"
#include "nucleo/configuracao.h"
#include "nucleo/falhas.h"

namespace epg {
namespace {

using nlohmann::json;

// Configuration keys: full bases with their scheme; an unset one is not asked.
constexpr std::string_view kOutsideEventsKey = "eventos_api";  // <base>/api/events
constexpr std::string_view kScoreboardKey = "placares_api";    // <base>/apis/site/v2/sports/...
constexpr std::string_view kLogoHostKey = "logos_eventos";     // <host>/image/upload/...

constexpr std::string_view kMirrorEventsPath = "/mirror/runtime/eventos.json";

std::string joined(std::string base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  base += path;
  return base;
}

// One fetch on a thread of its own; it writes only its own slot.
struct Fetch {
  std::optional<json> document;
  std::thread thread;
};

void start_fetch(Fetch& fetch, const char* name, std::optional<std::string> url, bool fresh_agent) {
  if (!url) return;  // source not configured: not asked
  try {
    fetch.thread = nucleo::start_worker(name, [&fetch, url = std::move(*url), fresh_agent] {
      fetch.document =
          fresh_agent ? catalogo::http_get_json_fresh_agent(url) : catalogo::http_get_json(url);
    });
  } catch (const std::system_error&) {
    // No thread to be had: that document is simply missing.
  }
}

void join(Fetch& fetch) {
  if (fetch.thread.joinable()) fetch.thread.join();
}

}  // namespace

void load_sports_events_thread(std::vector<EventChannelRef> channels, EventsSink sink) {
  const nucleo::Config& cfg = nucleo::config();
  const std::optional<std::string> outside_base = cfg.text(kOutsideEventsKey);
  const std::optional<std::string> scoreboard_base = cfg.text(kScoreboardKey);
  const std::string logo_host = cfg.text(kLogoHostKey).value_or("");

  // All 25 fetches run at once; each slot is written by its own thread only and read
  // after that thread is joined, so nothing is shared while they run.
  Fetch outside, mirror;
  std::array<Fetch, kEventLeagues.size()> boards;
  start_fetch(outside, "eventos-fora",
              outside_base ? std::optional(joined(*outside_base, "/api/events")) : std::nullopt,
              true);
  start_fetch(
      mirror, "eventos-espelho",
      cfg.data_service ? std::optional(joined(*cfg.data_service, kMirrorEventsPath)) : std::nullopt,
      true);
  for (size_t i = 0; i < kEventLeagues.size(); ++i) {
    std::optional<std::string> url;
    if (scoreboard_base) {
      url = joined(*scoreboard_base, "/apis/site/v2/sports/");
      *url += kEventLeagues[i];
      *url += "/scoreboard";
    }
    start_fetch(boards[i], "eventos-placar", std::move(url), false);
  }

  std::vector<json> scoreboards;
  for (auto& b : boards) {
    join(b);
    if (b.document) scoreboards.push_back(std::move(*b.document));
  }
  join(outside);
  join(mirror);

  EventsLoaded message;
  try {
    message.events =
        assemble_sports_events(outside.document, mirror.document, scoreboards, channels, logo_host);
  } catch (...) {
    // The GUI waits for exactly one report per run: report the failure, then let the
    // worker guard record what broke.
    sink(EventsLoaded{});
    throw;
  }
  sink(std::move(message));
}

void start_sports_events_loader(std::vector<EventChannelRef> channels, EventsSink sink) {
  nucleo::spawn_worker("eventos",
                       [channels = std::move(channels), sink = std::move(sink)]() mutable {
                         load_sports_events_thread(std::move(channels), std::move(sink));
                       });
}

}  // namespace epg
