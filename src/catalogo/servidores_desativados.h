#pragma once
// Switched-off stream servers: the process-wide set of their host names, its poller (the
// data service's "mirror/runtime/fontes.json", at once and then every 120 s), the host
// extraction the comparison rests on, and the filters for channel and on-demand sources.
//
// Threads: the poller is the only writer; everything else is a plain function callable
// from any thread, working on a snapshot taken under the read lock. Until the first
// successful refresh the set is absent and every filter lets everything through.
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogo/canal.h"

namespace catalogo {

// Time between two polls of the list.
inline constexpr std::chrono::seconds kDisabledPollInterval{120};

// The lower-cased host of an address (user part and port dropped), or nothing.
std::optional<std::string> extract_url_host(std::string_view url);
// The host without a leading "www." (empty when there is no host).
std::string extract_url_domain(std::string_view url);

// A copy of the set; empty when it is absent.
std::set<std::string> snapshot_disabled_servers();
bool is_url_on_disabled_server(std::string_view url);
// Sources on disabled servers removed; channels left without sources dropped. Unchanged
// (channels without sources included) while the set is empty.
std::vector<catalogo::ChannelEntry> filter_enabled_channel_sources(
    std::vector<catalogo::ChannelEntry> channels);
std::vector<std::string> drop_disabled_urls(std::vector<std::string> urls);

// The names of a "fontes.json" document: the strings of "desativados", trimmed, lower-cased,
// empties left out. Nothing when the member is missing or not an array.
std::optional<std::set<std::string>> parse_disabled_servers(const nlohmann::json& doc);

// One round of the poller: unless the last successful refresh is under 120 s old, reads
// the list; on a change prints one line, replaces the set and calls `changed`. Returns
// whether the set changed.
bool poll_disabled_servers_once(const std::function<void()>& changed);
// Body of the poller thread: a round, then 120 s of sleep, for the life of the process.
[[noreturn]] void poll_disabled_servers(std::function<void()> changed);
// Starts the poller thread (once per process; later calls do nothing).
void start_disabled_server_poller(std::function<void()> changed);

// Tests: replace the set (nothing: absent) and forget the last refresh.
void reset_disabled_servers_for_tests(std::optional<std::set<std::string>> set = std::nullopt);

}  // namespace catalogo
