#include "epg/eventos.h"

#include <array>
#include <exception>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/configuracao.h"
#include "base/falhas.h"
#include "epg/eventos_leitura.h"
#include "rede/http.h"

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

// One fetch on a thread of its own; only that thread writes `document`, and it is read
// after the join.
struct Fetch {
  std::optional<json> document;
  std::thread thread;
};

void start_fetch(Fetch& fetch, const char* name, std::function<std::optional<json>()> get) {
  try {
    fetch.thread =
        base::start_worker(name, [&fetch, get = std::move(get)] { fetch.document = get(); });
  } catch (const std::system_error&) {
    // No thread to be had: that document is simply missing.
  }
}

void join(Fetch& fetch) {
  if (fetch.thread.joinable()) fetch.thread.join();
}

}  // namespace

std::optional<json> fetch_league_scoreboard_thread(std::string_view league_path) {
  auto base = base::config().text(kScoreboardKey);
  if (!base) return std::nullopt;
  std::string url = joined(*base, "/apis/site/v2/sports/");
  url += league_path;
  url += "/scoreboard";
  return rede::http_get_json(url);
}

std::optional<json> fetch_external_events_thread() {
  auto base = base::config().text(kOutsideEventsKey);
  if (!base) return std::nullopt;
  return rede::http_get_json_fresh_agent(joined(*base, "/api/events"));
}

std::optional<json> fetch_mirror_events_thread() {
  const auto& base = base::config().data_service;
  if (!base || base->empty()) return std::nullopt;
  return rede::http_get_json_fresh_agent(joined(*base, kMirrorEventsPath));
}

void load_sports_events_thread(std::vector<EventChannelRef> channels, EventsSink sink) {
  // All 25 fetches run at once, started in this order.
  Fetch outside, mirror;
  std::array<Fetch, kEventLeagues.size()> boards;
  start_fetch(outside, "eventos-fora", fetch_external_events_thread);
  start_fetch(mirror, "eventos-espelho", fetch_mirror_events_thread);
  for (size_t i = 0; i < kEventLeagues.size(); ++i)
    start_fetch(boards[i], "eventos-placar",
                [league = kEventLeagues[i]] { return fetch_league_scoreboard_thread(league); });

  std::vector<json> scoreboards;
  for (auto& b : boards) {
    join(b);
    if (b.document) scoreboards.push_back(std::move(*b.document));
  }
  join(outside);
  join(mirror);

  EventsLoaded message;
  try {
    const std::string logo_host = base::config().text(kLogoHostKey).value_or("");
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
  base::spawn_worker("eventos", [channels = std::move(channels), sink = std::move(sink)]() mutable {
    load_sports_events_thread(std::move(channels), std::move(sink));
  });
}

}  // namespace epg
