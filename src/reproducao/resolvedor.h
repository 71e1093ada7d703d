#pragma once
// Finds more stream addresses for an on-demand title: the data service's IMDb id table,
// two stream add-on services and two embed page hosts. The parsers are pure (any thread);
// the fetching functions block on HTTP and run on short-lived worker threads only, on
// their own copies, sharing nothing. Every failure only makes that step's share empty.
//
// Addresses from outside (add-ons, embed pages) are kept only when they are http(s) with
// a host: a web page must never make the player open a local file, a device or a hook.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace reproducao {

// Configuration keys: full bases with their scheme and no trailing "/".
inline constexpr std::string_view kAddonKey = "addon_fontes";  // its config segment included
inline constexpr std::string_view kAddon2Key = "addon_fontes_2";
inline constexpr std::string_view kEmbedAKey = "embed_a";
inline constexpr std::string_view kEmbedBKey = "embed_b";

// Where the resolver sends its requests; absent bases are skipped without a request.
struct ResolverEndpoints {
  std::optional<std::string> addon, addon_2, embed_a, embed_b;
};
// The bases from the process configuration.
ResolverEndpoints endpoints_from_config();

// ---- parsers ----

// "http://" or "https://" (any case) followed by a non-empty host.
bool is_outside_stream_address(std::string_view url);
// "tt" followed by 1 to 12 ASCII digits: anything else could change an outside path.
bool is_imdb_id(std::string_view id);
// The IMDb id of `metadata_id` in a table shard: the first line whose first field
// (trimmed) is the id and whose second field starts with "tt" and, trimmed, is an IMDb id.
std::optional<std::string> parse_imdb_table(std::string_view text, uint32_t metadata_id);
// The shard path of an id: "vod/imdb/f-07.txt" for film 12307.
std::string imdb_table_path(uint32_t metadata_id, bool is_series);
// The "url" texts of an add-on answer's "streams" that pass the address check, in order.
std::vector<std::string> parse_addon_streams(const nlohmann::json& answer);
// The "file" texts of the first "var sources = [ ... ];" array of an embed page that pass
// the address check, in order. A missing marker or bracket, an array cut before "];" or
// text that is not JSON gives nothing.
std::vector<std::string> parse_embed_sources(std::string_view page);
// The addresses on `host` + "/" that hold "/video.mp4" first, the others after, each
// group in its order.
std::vector<std::string> split_addon_first(std::vector<std::string> urls, std::string_view host);
// The first list then the second, each exact text once, at its first place.
std::vector<std::string> merge_unique_urls(std::vector<std::string> first,
                                           std::vector<std::string> second);
// The host (with port) of a base address (`rede::read_address`); empty when unreadable.
std::string base_host(std::string_view base);

// ---- fetching (worker threads) ----

// The IMDb id from the data service's table, or nothing.
std::optional<std::string> fetch_imdb_source_lines(uint32_t metadata_id, bool is_series);
// The first add-on's addresses for a title (split applied); the series form only with
// both a season and an episode.
std::vector<std::string> resolve_stream_urls(const ResolverEndpoints& ep, uint32_t metadata_id,
                                             bool is_series, std::optional<uint32_t> season,
                                             std::optional<uint32_t> episode);

// What an alternative search is asked for.
struct AlternativeRequest {
  std::string key;
  std::optional<uint32_t> season, episode;
  uint32_t metadata_id = 0;
  bool is_series = false;
};
// The first add-on, embed page A, embed page B, the table again with the second add-on
// (no split), repeats removed.
std::vector<std::string> find_alternative_addresses(const ResolverEndpoints& ep,
                                                    const AlternativeRequest& request);

}  // namespace reproducao
