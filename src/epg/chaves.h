#pragma once
// Deciding whether two channel names stand for the same channel: the matching key, the
// network of a regional channel, the alias and guide-code tables, word-prefix matching of
// keys, and the free-streaming channel id found in a stream or logo address.
// Pure functions over texts and fixed tables; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "epg/programa.h"

namespace epg {

// What the guide needs of a live channel: its name (the key the guide files it under),
// its source addresses in order and its logo address.
struct GuideChannel {
  std::string name;
  std::vector<std::string> source_urls;
  std::optional<std::string> logo;
};

// Matching key of a feed channel's display name -> the feed's channel ids with that key, in
// document order (an id may stand twice when the file repeats a channel).
using FeedChannelIndex =
    std::unordered_map<std::string, std::vector<std::string>, NameHash, std::equal_to<>>;
// Feed channel id (as written in the file) -> catalogue channel name.
using FeedIdTable = std::unordered_map<std::string, std::string, NameHash, std::equal_to<>>;

// One page for the web-guide scraper to fetch.
struct GuideScrapeJob {
  std::string channel_name;
  std::string guide_code;
};

struct GuideAlias {
  std::string_view from;
  std::string_view to;
};

// Lower-case ASCII words joined by single spaces: a two-letter region prefix ("SP | ",
// "BR-") cut, accents folded, punctuation split, trailing quality/country words dropped.
std::string normalize_channel_key(std::string_view name);

// The network of a regional channel ("globo sp" -> "globo"); the prefix needs its space,
// so "globo" and "globonews" have none.
std::optional<std::string_view> regional_channel_network(std::string_view key);

// The `to` of the first alias row whose `from` equals the key.
std::optional<std::string_view> guide_alias_for(std::string_view key);

// The web-guide code of a key, by exact equality.
std::optional<std::string_view> guide_code_for_key(std::string_view key);

// One job per channel whose key (or, failing that, its network) has a guide code, in
// channel order.
std::vector<GuideScrapeJob> guide_codes_for_channels(const std::vector<GuideChannel>& channels);

// "k " begins with "q " or "q " begins with "k ".
bool keys_word_prefix_match(std::string_view a, std::string_view b);
// The index entries whose key word-prefix-matches `key` (the caller counts them).
std::vector<const FeedChannelIndex::value_type*> find_word_prefix_match(
    const FeedChannelIndex& index, std::string_view key);

// The 24-hex-digit free-streaming channel id after "plu-", else after
// "<logo_host>/channels/" (skipped when the host is empty); lower-case hex only.
std::optional<std::string> free_streaming_channel_id(std::string_view text,
                                                     std::string_view logo_host);
// The same with the configured image host ("imagens_gratis").
std::optional<std::string> free_streaming_channel_id(std::string_view text);

}  // namespace epg
