/*
 * Collects playable addresses for a title known by a numeric metadata id. The id is first
 * translated to an IMDb id through a sharded text table, and that id goes into the add-on request
 * paths, while the embed pages are asked by the metadata id itself. Answers pass through the
 * parsers, which drop malformed items one by one and keep only addresses accepted by
 * is_outside_stream_address. find_alternative_addresses runs the sources one after another and
 * removes repeats at the end, so the order of the steps is also the order of preference in the
 * result.
 */
#include "reproducao/resolvedor.h"

#include <unordered_set>

#include "base/configuracao.h"
#include "base/texto.h"
#include "catalogo/servidores_desativados.h"
#include "rede/enderecos.h"
#include "rede/http.h"

namespace reproducao {
namespace {

constexpr size_t kMaxImdbDigits = 12;
constexpr std::string_view kEmbedMarker = "var sources = ";

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string movie_path(const std::string& base, const std::string& imdb) {
  return base + "/stream/movie/" + imdb + ".json";
}
std::string series_path(const std::string& base, const std::string& imdb, uint32_t season,
                        uint32_t episode) {
  return base + "/stream/series/" + imdb + ":" + std::to_string(season) + ":" +
         std::to_string(episode) + ".json";
}

// A season without an episode, or the reverse, falls back to the movie path. With both, season 2
// episode 5 of tt1234567 asks for "/stream/series/tt1234567:2:5.json" under the base. A failed
// request gives an empty list, like an answer without streams.
std::vector<std::string> addon_streams(const std::string& base, const std::string& imdb,
                                       std::optional<uint32_t> season,
                                       std::optional<uint32_t> episode, bool fresh_agent) {
  const std::string url =
      season && episode ? series_path(base, imdb, *season, *episode) : movie_path(base, imdb);
  auto answer = fresh_agent ? rede::http_get_json_fresh_agent(url) : rede::http_get_json(url);
  if (!answer) return {};
  return parse_addon_streams(*answer);
}

}  // namespace

ResolverEndpoints endpoints_from_config() {
  const auto& c = base::config();
  // The values fill ResolverEndpoints by position, so this order has to follow the order in which
  // its fields are declared.
  return {c.text(kAddonKey), c.text(kAddon2Key), c.text(kEmbedAKey), c.text(kEmbedBKey)};
}

bool is_outside_stream_address(std::string_view url) {
  if (!starts_with_ignoring_case(url, "http://") && !starts_with_ignoring_case(url, "https://"))
    return false;
  auto host = catalogo::extract_url_host(url);
  return host && !host->empty();
}

bool is_imdb_id(std::string_view id) {
  // The length test comes first so that substr(2) is within range and at least one digit is there
  // to check; a bare "tt" is refused.
  if (id.size() < 3 || id.size() > 2 + kMaxImdbDigits || !id.starts_with("tt")) return false;
  for (char c : id.substr(2))
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::string> parse_imdb_table(std::string_view text, uint32_t metadata_id) {
  // Ids are compared as text, so a first field of "007" does not match id 7.
  const std::string wanted = std::to_string(metadata_id);
  for (std::string_view line : base::split_lines(text)) {
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view second = line.substr(tab + 1);
    // Without a second tab find returns npos, and min then keeps the rest of the line; further
    // columns are cut off.
    second = second.substr(0, std::min(second.size(), second.find('\t')));
    if (!second.starts_with("tt")) continue;
    if (base::trim(line.substr(0, tab)) != wanted) continue;
    const std::string_view id = base::trim(second);
    // The search goes on after a malformed id, so a later line for the same title can still supply
    // a good one.
    if (!is_imdb_id(id)) continue;  // malformed: never part of a URL
    return std::string(id);
  }
  return std::nullopt;
}

std::string imdb_table_path(uint32_t metadata_id, bool is_series) {
  // Titles whose ids share their last two digits share a shard, which is why parse_imdb_table
  // still matches the full id. Series 4512 is in "vod/imdb/s-12.txt".
  const uint32_t shard = metadata_id % 100;
  std::string name = is_series ? "s-" : "f-";
  if (shard < 10) name += '0';
  name += std::to_string(shard);
  return "vod/imdb/" + name + ".txt";
}

std::vector<std::string> parse_addon_streams(const nlohmann::json& answer) {
  std::vector<std::string> out;
  if (!answer.is_object()) return out;
  auto streams = answer.find("streams");
  if (streams == answer.end() || !streams->is_array()) return out;
  for (const auto& s : *streams) {
    if (!s.is_object()) continue;
    auto url = s.find("url");
    // get_ref throws when the type does not match, so the string test has to stand before it. An
    // unsuitable entry is skipped without losing the others.
    if (url == s.end() || !url->is_string()) continue;
    const auto& text = url->get_ref<const std::string&>();
    if (is_outside_stream_address(text)) out.push_back(text);
  }
  return out;
}

std::vector<std::string> parse_embed_sources(std::string_view page) {
  std::vector<std::string> out;
  const size_t marker = page.find(kEmbedMarker);
  if (marker == std::string_view::npos) return out;
  const size_t open = page.find('[', marker + kEmbedMarker.size());
  if (open == std::string_view::npos) return out;
  const size_t close = page.find("];", open);
  if (close == std::string_view::npos) return out;
  // The length takes in the closing bracket but not the semicolon: for "[1];" open is 0, close is
  // 2 and "[1]" is parsed. Bad JSON yields a discarded value, which fails the array test below
  // instead of throwing.
  auto array = nlohmann::json::parse(page.substr(open, close + 1 - open), nullptr, false);
  if (!array.is_array()) return out;
  for (const auto& e : array) {
    if (!e.is_object()) continue;
    auto file = e.find("file");
    if (file == e.end() || !file->is_string()) continue;
    const auto& text = file->get_ref<const std::string&>();
    if (is_outside_stream_address(text)) out.push_back(text);
  }
  return out;
}

std::vector<std::string> split_addon_first(std::vector<std::string> urls, std::string_view host) {
  const std::string on_host = std::string(host) + "/";
  std::vector<std::string> first, rest;
  for (auto& u : urls) {
    // An empty host would reduce on_host to "/", which is in every http address, so it is ruled
    // out first. The slash after the host keeps "a.com" from matching "a.com.br/".
    const bool own = !host.empty() && u.find(on_host) != std::string::npos &&
                     u.find("/video.mp4") != std::string::npos;
    (own ? first : rest).push_back(std::move(u));
  }
  first.insert(first.end(), std::make_move_iterator(rest.begin()),
               std::make_move_iterator(rest.end()));
  return first;
}

std::vector<std::string> merge_unique_urls(std::vector<std::string> first,
                                           std::vector<std::string> second) {
  first.insert(first.end(), std::make_move_iterator(second.begin()),
               std::make_move_iterator(second.end()));
  std::vector<std::string> out;
  std::unordered_set<std::string> kept;
  // insert copies the text into the set, so u can still be moved to the output; its second member
  // is false for a text already seen.
  for (auto& u : first)
    if (kept.insert(u).second) out.push_back(std::move(u));
  return out;
}

std::string base_host(std::string_view base) {
  const auto parts = rede::read_address(base);
  if (!parts) return {};
  // The port stays in because split_addon_first looks for this text followed by "/". An empty
  // result makes that function leave the order as it was.
  return parts->port.empty() ? parts->host : parts->host + ":" + parts->port;
}

std::optional<std::string> fetch_imdb_source_lines(uint32_t metadata_id, bool is_series) {
  auto text = rede::http_get_data_mirror(imdb_table_path(metadata_id, is_series));
  if (!text) return std::nullopt;
  return parse_imdb_table(*text, metadata_id);
}

std::vector<std::string> resolve_stream_urls(const ResolverEndpoints& ep, uint32_t metadata_id,
                                             bool is_series, std::optional<uint32_t> season,
                                             std::optional<uint32_t> episode) {
  auto imdb = fetch_imdb_source_lines(metadata_id, is_series);
  // Without an IMDb id there is no path to ask for, so a missing table row ends this source just
  // as a missing base does.
  if (!imdb || !ep.addon) return {};
  return split_addon_first(addon_streams(*ep.addon, *imdb, season, episode, true),
                           base_host(*ep.addon));
}

std::vector<std::string> find_alternative_addresses(const ResolverEndpoints& ep,
                                                    const AlternativeRequest& r) {
  const bool series_form = r.season && r.episode;
  const std::string id = std::to_string(r.metadata_id);
  std::vector<std::string> all =
      resolve_stream_urls(ep, r.metadata_id, r.is_series, r.season, r.episode);

  const std::string tail =
      series_form ? "/" + std::to_string(*r.season) + "/" + std::to_string(*r.episode) : "";
  // For id 550, season 2, episode 5 the paths are "/embed/550/2/5" and "/embed/tv/550/2/5"; as a
  // film they are "/embed/550" and "/embed/movie/550". The pointers refer into ep, which outlives
  // the loop.
  const std::pair<const std::optional<std::string>*, std::string> pages[] = {
      {&ep.embed_a, "/embed/" + id + tail},
      {&ep.embed_b, (series_form ? "/embed/tv/" : "/embed/movie/") + id + tail},
  };
  for (const auto& [base, path] : pages) {
    if (!*base) continue;
    if (auto page = rede::http_get_text_alt(**base + path)) {
      auto found = parse_embed_sources(*page);
      all.insert(all.end(), found.begin(), found.end());
    }
  }

  // The table is asked again because resolve_stream_urls hands back addresses, not the id. This
  // step does not depend on the first add-on being configured.
  if (auto imdb = fetch_imdb_source_lines(r.metadata_id, r.is_series); imdb && ep.addon_2) {
    auto found = addon_streams(*ep.addon_2, *imdb, r.season, r.episode, false);
    all.insert(all.end(), found.begin(), found.end());
  }
  // The empty second list makes this a plain removal of repeats across all sources; an address
  // found twice keeps its earlier place.
  return merge_unique_urls(std::move(all), {});
}

}  // namespace reproducao
