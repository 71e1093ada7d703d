#pragma once
// Online subtitles: the data service's tables that map our film and series ids to IMDb ids
// (cached per bucket for the whole run), the subtitles add-on's offers in four languages,
// and the download of one offer into our private scratch folder. The fetching functions
// block: worker threads only. The id cache is the only shared state, locked for one
// look-up or one store, never during a request.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "reproducao/pedidos.h"
#include "reproducao/resolvedor.h"

namespace reproducao {

using ImdbTable = std::unordered_map<uint32_t, std::string>;

struct SubtitleLanguage {
  std::string_view code;
  std::string_view label;
  size_t most;
};
// In the order offers are collected and shown.
inline constexpr SubtitleLanguage kSubtitleLanguages[] = {
    {"pob", "Português (Brasil)", 5},
    {"por", "Português (Portugal)", 3},
    {"eng", "Inglês", 3},
    {"spa", "Espanhol", 2},
};

// Lines "id<TAB>imdb[<TAB>…]", fields trimmed; a line without a tab, with an id that is not
// an unsigned 32-bit decimal ("+" allowed) or with a malformed IMDb id is skipped; a later
// line for an id replaces an earlier one.
ImdbTable parse_imdb_table(std::string_view text);
// The IMDb id of a title: from the cache, else by fetching its bucket (a fetched bucket is
// kept even when empty; a failed fetch is not, so the next request tries again).
std::optional<std::string> lookup_imdb_id(uint32_t id, bool series);
// Tests: empties the cache.
void clear_imdb_id_cache();

// "series/tt1:2:3" for an episode with a season, else "movie/tt1".
std::string subtitle_resource(std::string_view imdb, bool series, uint32_t season,
                              uint32_t episode);
// The offers of an add-on reply: per language in table order, at most its limit, elements
// with that exact "lang" and a "url" key.
std::vector<SubtitleOffer> collect_subtitle_offers(const nlohmann::json& reply);
// The whole search for one title (database id 0 or unknown: nothing). Empty when anything
// fails on the way.
std::vector<SubtitleOffer> find_online_subtitles(uint32_t id, bool series, uint32_t season,
                                                 uint32_t episode);

// "quorvex-legenda-<id>.srt" with every character but ASCII letters, digits, "-" and "_"
// replaced by "_".
std::string subtitle_file_name(std::string_view offer_id);
// A file left by an earlier pick is reused only when it is our own regular file (not a
// link), not empty, and holds a timing line.
bool reusable_subtitle_file(const std::filesystem::path& path);
// The local file of an offer: reused, or downloaded and written atomically when the text
// holds "-->". Nothing on any failure (no private folder, request, not a subtitle, write).
std::optional<std::filesystem::path> download_subtitle(const SubtitleOffer& offer);

}  // namespace reproducao
