#pragma once
// The relay's rolling history of live playlists: every fetch of a live media playlist is
// merged into the history of its key and answered from it, so phones that reload at other
// moments see one timeline. A list the television fetched with the user's cookies goes into
// a history of the television's alone: it may hold what only the user's session opens, and
// a phone's fetch without them may be answered otherwise. Also the probe jobs for segment
// time stamps and the time of a segment on that timeline. One process-wide map behind one
// mutex, never destroyed; any thread.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connect/hls.h"

namespace connect {

struct HistorySegment {
  std::optional<int64_t> program_date_time_ms;
  std::optional<int64_t> pts;
  std::vector<std::string> tag_lines;  // ends with the absolute URI
  std::string uri;
  std::optional<std::string> key_line;
  std::optional<std::string> map_line;
  std::optional<std::string> program_date_time_line;
  int64_t sequence = 0;
  int64_t duration_ms = 1;
  int64_t discontinuity_sequence = 0;
  int64_t start_ms = 0;
  bool discontinuity = false;
  bool probe_requested = false;
};

struct HlsHistory {
  std::vector<std::string> header_lines;
  std::optional<std::string> referer;
  std::optional<std::string> user_agent;
  std::map<uint64_t, std::pair<int64_t, uint32_t>> tv_players;  // id -> (last fetch, count)
  std::map<int64_t, HistorySegment> segments;
  int64_t last_used_ms = 0;
  int64_t target_duration_s = 0;
  // Added to a fetched list's media and discontinuity sequences: once its origin numbered
  // lower again (an encoder restart), its segments carry on after those held.
  int64_t sequence_offset = 0;
  int64_t discontinuity_offset = 0;
  bool has_program_date_time = false;
  bool probe_allowed = false;
};

struct PtsProbeJob {
  std::string history_key;
  std::string uri;
  std::optional<std::string> referer;
  std::optional<std::string> user_agent;
  int64_t sequence = 0;
  // From the television's own history: fetched with the user's cookies, as its list was,
  // those of its partition.
  bool users_cookies = false;
  std::string cookie_partition;
};

// A hostile playlist may list millions of tiny entries: the rest past this are ignored.
constexpr size_t kMaxParsedSegments = 20'000;
// Least recently used histories past this are dropped.
constexpr size_t kMaxHistories = 64;
constexpr int64_t kIdleHistoryMs = 600'000;

struct HistoryMap {
  std::mutex mutex;
  std::map<std::string, HlsHistory> histories;
};
// The process's map.
HistoryMap& history_map();
// Marks the key of a television's own history; no playlist key starts so.
inline constexpr std::string_view kTelevisionHistoryMark = "tv ";
// The key of the television's own history of `url` fetched with the cookies of `partition`:
// one channel's cookies may open what another's don't.
std::string television_history_key(std::string_view url, std::string_view partition = {});

struct RelayedPlaylist {
  std::string text;
  std::vector<PtsProbeJob> jobs;
};

// Classifies a fetched playlist (master, finished or low-latency, live) and rewrites it;
// live playlists go through `map`'s history of `requested_url`, the television's own when
// `televisions_own` (the television fetched it with the user's cookies, those of
// `cookie_partition`), whose probes then carry them too. The television's variants keep
// `cookie_partition`.
RelayedPlaylist rewrite_relayed_playlist(
    HistoryMap& map, std::string_view requested_url, std::string_view final_url,
    std::string_view body, std::string_view relay_host, const std::optional<std::string>& referer,
    const std::optional<std::string>& user_agent, std::optional<uint64_t> tv, int64_t now_ms,
    std::function<void(const std::string&)> on_relayed = {}, bool televisions_own = false,
    std::string_view cookie_partition = {});
// The live path; nothing when the playlist lists no segment (the map is left alone). The
// television's own history is that of `ctx.cookie_partition`.
std::optional<RelayedPlaylist> merge_live_playlist(HistoryMap& map,
                                                   const std::vector<std::string_view>& lines,
                                                   const RelayContext& ctx,
                                                   std::string_view requested_url, int64_t now_ms,
                                                   bool televisions_own = false);

// Scheme (lower case) + "://" + host + path: query, fragment, user info and port left out.
std::string playlist_key(std::string_view url);
std::string render_history_playlist(const HlsHistory& history);
std::optional<int64_t> history_time_at_sequence(const HlsHistory& history, int64_t sequence);
void evict_idle_histories(std::map<std::string, HlsHistory>& histories, int64_t now_ms);
std::string tag_value(std::string_view line);
// The lowest sequence of the run that holds the highest; nothing when all form one run.
std::optional<int64_t> end_of_contiguous_run(const std::map<int64_t, HistorySegment>& segments);
// RFC 3339 (or the same without the colon in the offset) to Unix ms.
std::optional<int64_t> parse_program_date_time(std::string_view text);

}  // namespace connect
