#pragma once
// Reading sports events: the two events feeds, the league scoreboards, RFC 3339 times,
// team-name matching, the merge of the feeds and the completion from the scoreboards.
// Pure functions over parsed JSON documents, any thread; nothing here throws on outside
// input (a member of the wrong type reads as absent). The three fetches at the end are
// the only functions here that touch the network.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "epg/eventos.h"

namespace epg {

// The league paths of the scoreboard API, in the order they are fetched and read.
inline constexpr std::array<std::string_view, 23> kEventLeagues = {
    "soccer/bra.1",
    "soccer/bra.2",
    "soccer/bra.copa_do_brazil",
    "soccer/conmebol.libertadores",
    "soccer/conmebol.sudamericana",
    "soccer/uefa.champions",
    "soccer/uefa.europa",
    "soccer/eng.1",
    "soccer/esp.1",
    "soccer/ita.1",
    "soccer/ger.1",
    "soccer/fra.1",
    "soccer/por.1",
    "soccer/ned.1",
    "soccer/arg.1",
    "soccer/ksa.1",
    "soccer/fifa.world",
    "soccer/fifa.worldq.conmebol",
    "basketball/nba",
    "football/nfl",
    "baseball/mlb",
    "hockey/nhl",
    "mma/ufc",
};

// Words dropped from team names before they are compared (club prefixes, state codes).
inline constexpr std::array<std::string_view, 25> kTeamStopWords = {
    "fc", "ec", "sc", "ac", "afc", "cf", "cd", "club", "clube", "esporte", "sport", "futebol", "de",
    "do", "da", "sp", "rj", "mg",  "rs", "pr", "ba",   "pe",    "ce",      "go",    "sad",
};

// The same match in both feeds when the starts are at most this far apart (under 30 min).
inline constexpr int64_t kMergeWindowMs = 1'799'999;
// A scoreboard event completes a feed event when its date is at most this far from the
// feed's start (under 4 h: scoreboards list a whole round around the feed's time).
inline constexpr int64_t kScoreboardWindowMs = 14'399'999;
// A feed event without a readable end is taken to last two hours.
inline constexpr int64_t kDefaultEventLengthMs = 7'200'000;

// One event of a league scoreboard.
struct ScoreboardEvent {
  std::string home_name;
  std::string away_name;
  std::string home_logo;
  std::string away_logo;
  std::string league_logo;
  std::string state;                                          // "pre", "in", "post" as sent
  std::string detail;                                         // clock; only when state is "in"
  std::optional<std::pair<std::string, std::string>> scores;  // home, away; none for "pre"
  int64_t date_ms = 0;                                        // 0 when unreadable

  bool operator==(const ScoreboardEvent&) const = default;
};

// The text at the end of a path of object keys; empty when a key is missing, a value on
// the way is not an object, or the last value is not a string.
std::string json_path_string(const nlohmann::json& value,
                             std::initializer_list<std::string_view> keys);

// An RFC 3339 date and time with offset ("T", "t" or a space between date and time) as
// Unix milliseconds, sub-millisecond fractions dropped. A text ending in "Z" that fails is
// tried again as a time without seconds ("…T20:00Z"). None when both fail.
std::optional<int64_t> json_rfc3339_millis(std::string_view text);

// Rewrites the transformation segment after `<logo_host>/image/upload/` so logos come at
// 256 px and best quality. Unchanged without that prefix or with an empty `logo_host`.
std::string upgrade_sports_image_url(std::string_view address, std::string_view logo_host);
// One comma-separated part of the transformation segment.
std::string rewrite_image_transform(std::string_view part);

// The events of a feed (a JSON array) that a channel of `channels` shows, in feed order.
// `logo_host` drives the image rewrite (empty: addresses kept as sent).
std::vector<EventRecord> parse_events_feed(const nlohmann::json& document,
                                           const std::vector<EventChannelRef>& channels,
                                           std::string_view logo_host = {});

// The events of one league scoreboard, in scoreboard order.
std::vector<ScoreboardEvent> parse_scoreboard(const nlohmann::json& document);

// The folded name's significant words run together ("CR Flamengo" -> "crflamengo").
std::string team_name_words(std::string_view name);
// Whether two word forms denote the same team (both non-empty; equal, or the one of at
// least 4 characters occurs inside the other).
bool team_words_match(std::string_view a, std::string_view b);
bool team_names_match(std::string_view a, std::string_view b);

// All of `outside`, then the events of `mirror` that are not the same match as one of
// `outside` (teams straight or crossed, starts within kMergeWindowMs).
std::vector<EventRecord> merge_event_feeds(std::vector<EventRecord> outside,
                                           std::vector<EventRecord> mirror);

// Takes logos, state, score and clock from the first scoreboard event of the same match
// (straight, else crossed, with the values oriented to the feed's home and away teams).
void complete_events_from_scoreboards(std::vector<EventRecord>& events,
                                      const std::vector<ScoreboardEvent>& scoreboard);

// Everything a run does after its fetches: none when both feeds are missing, else the
// merged and completed list. `scoreboards` are the documents that arrived, in league order.
std::optional<std::vector<EventRecord>> assemble_sports_events(
    const std::optional<nlohmann::json>& outside_feed,
    const std::optional<nlohmann::json>& mirror_feed,
    const std::vector<nlohmann::json>& scoreboards, const std::vector<EventChannelRef>& channels,
    std::string_view logo_host);

// The fetches of one run (network; worker threads only). Each answers the parsed document
// or nothing on any failure, and nothing without asking when its address is not configured.
std::optional<nlohmann::json> fetch_league_scoreboard_thread(std::string_view league_path);
std::optional<nlohmann::json> fetch_external_events_thread();
std::optional<nlohmann::json> fetch_mirror_events_thread();

}  // namespace epg
