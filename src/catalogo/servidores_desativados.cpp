/*
 * Holds the process-wide set of switched-off servers and answers whether an address lies on one of
 * them. The poller fetches the list, parses it and swaps the set in; the filters take one copy of
 * the set per call and compare hosts against that copy, so a swap in mid-call cannot split a
 * result. Two locks share the state: one for the set, one for the time of the last refresh.
 * Neither is held during the download or the callback.
 */
#include "catalogo/servidores_desativados.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "base/falhas.h"
#include "base/texto.h"
#include "plataforma/relogio.h"
#include "rede/enderecos.h"
#include "rede/http.h"

namespace catalogo {

namespace {

struct DisabledState {
  std::shared_mutex set_lock;
  std::optional<std::set<std::string>> servers;
  std::shared_mutex poll_lock;
  std::optional<std::chrono::steady_clock::time_point> last_poll;
};

DisabledState& state() {
  static DisabledState s;
  return s;
}

}  // namespace

std::optional<std::string> extract_url_host(std::string_view url) {
  const auto parts = rede::read_address(url);
  if (!parts) return std::nullopt;
  // Up to a colon, as the lists of servers have always been matched: an IPv6 literal is "[".
  std::string_view host = parts->host;
  // The port goes with the colon: "Host.example:8080" ends up as "host.example".
  host = host.substr(0, host.find(':'));
  if (host.empty()) return std::nullopt;
  return base::lower_text(host);
}

std::string extract_url_domain(std::string_view url) {
  std::string host = extract_url_host(url).value_or("");
  if (host.size() > 3 && host.starts_with("www.")) return host.substr(4);
  return host;
}

std::set<std::string> snapshot_disabled_servers() {
  auto& s = state();
  std::shared_lock lock(s.set_lock);
  return s.servers.value_or(std::set<std::string>{});
}

namespace {
bool on_disabled(const std::set<std::string>& set, std::string_view url) {
  if (set.empty()) return false;
  const auto host = extract_url_host(url);
  return host && set.contains(*host);
}
}  // namespace

bool is_url_on_disabled_server(std::string_view url) {
  return on_disabled(snapshot_disabled_servers(), url);
}

std::vector<catalogo::ChannelEntry> filter_enabled_channel_sources(
    std::vector<catalogo::ChannelEntry> channels) {
  const auto set = snapshot_disabled_servers();
  if (set.empty()) return channels;
  std::vector<catalogo::ChannelEntry> kept;
  kept.reserve(channels.size());
  for (auto& c : channels) {
    std::erase_if(c.sources,
                  [&](const catalogo::ChannelSource& s) { return on_disabled(set, s.url); });
    // Once the set has names, a channel that arrived without sources is dropped here too.
    if (!c.sources.empty()) kept.push_back(std::move(c));
  }
  return kept;
}

std::vector<std::string> drop_disabled_urls(std::vector<std::string> urls) {
  const auto set = snapshot_disabled_servers();
  if (set.empty()) return urls;
  std::erase_if(urls, [&](const std::string& u) { return on_disabled(set, u); });
  return urls;
}

std::optional<std::set<std::string>> parse_disabled_servers(const nlohmann::json& doc) {
  if (!doc.is_object()) return std::nullopt;
  const auto it = doc.find("desativados");
  if (it == doc.end() || !it->is_array()) return std::nullopt;
  std::set<std::string> names;
  for (const auto& e : *it) {
    // An element that is not a string is skipped and the rest of the list still counts.
    if (!e.is_string()) continue;
    std::string name = base::lower_text(base::trim_unicode(e.get_ref<const std::string&>()));
    if (!name.empty()) names.insert(std::move(name));
  }
  return names;
}

bool poll_disabled_servers_once(const std::function<void()>& changed) {
  auto& s = state();
  const auto now = plataforma::monotonic_now();
  {
    // A failed download or parse leaves this time untouched, so the next call tries again at once.
    std::shared_lock lock(s.poll_lock);
    if (s.last_poll && now - *s.last_poll < kDisabledPollInterval) return false;
  }
  const auto url = rede::data_mirror_url("runtime/fontes.json");
  if (!url) return false;
  const auto doc = rede::http_get_json(*url);
  if (!doc) return false;
  auto fresh = parse_disabled_servers(*doc);
  if (!fresh) return false;
  {
    // Stamped before the comparison, so an unchanged list also counts as a refresh.
    std::unique_lock lock(s.poll_lock);
    s.last_poll = plataforma::monotonic_now();
  }
  const auto current = snapshot_disabled_servers();
  // An absent set reads as empty here, so a first list without names changes nothing and the set
  // stays absent.
  if (current == *fresh) return false;  // sets compare by content, order never matters

  std::string line;
  if (fresh->empty()) {
    line = "nenhum servidor desligado\n";
  } else {
    line = "servidores desligados: ";
    bool first = true;
    for (const auto& n : *fresh) {  // std::set keeps ascending byte order
      if (!first) line += ", ";
      line += n;
      first = false;
    }
    line += "\n";
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  {
    std::unique_lock lock(s.set_lock);
    s.servers = std::move(*fresh);
  }
  // Called after the lock is released, so the callback may use the filters, which take the same
  // lock.
  if (changed) changed();
  return true;
}

void poll_disabled_servers(std::function<void()> changed) {
  for (;;) {
    poll_disabled_servers_once(changed);
    std::this_thread::sleep_for(kDisabledPollInterval);
  }
}

void start_disabled_server_poller(std::function<void()> changed) {
  static std::once_flag once;
  std::call_once(once, [&] {
    base::spawn_worker("servidores",
                       [changed = std::move(changed)] { poll_disabled_servers(changed); });
  });
}

void reset_disabled_servers_for_tests(std::optional<std::set<std::string>> set) {
  auto& s = state();
  {
    std::unique_lock lock(s.set_lock);
    s.servers = std::move(set);
  }
  std::unique_lock lock(s.poll_lock);
  s.last_poll.reset();
}

}  // namespace catalogo
