#pragma once
// The rules of on-demand playback that need no App: the title record's rebuild on a new
// source, the preferred-source order of an episode's links, the next episode, the end
// rule, and the next-episode countdown. Pure functions on plain values, any thread; the
// App's operations (nucleo/sob_demanda.h) apply them on the GUI thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reproducao/estado.h"

namespace reproducao {

// A start later than this after the open counts as no start (exactly 14 s is in time).
inline constexpr std::chrono::seconds kVodStartWatchdog{14};
// The next-episode countdown.
inline constexpr std::chrono::seconds kCountdownLength{10};
// Going back more than this before the threshold cancels the countdown.
inline constexpr double kCountdownCancelMargin = 5.0;
// Without a credits marker, titles longer than this count down from their last 30 s.
inline constexpr double kCountdownMinDuration = 300.0;
inline constexpr double kCountdownBeforeEnd = 30.0;

// Resolution keys of a waiting title.
std::string film_resolution_key(const std::string& name);
std::string episode_resolution_key(const std::string& series, uint32_t season, uint32_t episode,
                                   const std::string& version);
// "{series} · T{season} E{episode}".
std::string episode_title(const std::string& series, uint32_t season, uint32_t episode);

// The record of a newly opened source. Offers, episode, markers and the chosen subtitle
// survive only from a record with the same key; `subtitle_file` receives the chosen
// subtitle's local file then (to load with the new source).
CurrentVod rebuild_current_vod(std::optional<CurrentVod> old, std::string key,
                               std::vector<std::string> sources, size_t index, Instant now,
                               std::optional<std::string>* subtitle_file);

// The source playing now as the series' preferred source: its host and its place among
// the episode's own links (the source index when the episode or the link is not found).
// Nothing when no episode of `series` plays or the index is out of range.
std::optional<PreferredSourceMemory> remember_playing_source(const CurrentVod& vod,
                                                             const std::string& series);
// The links with the one on the remembered host (else at the remembered position, when
// within the list) moved to the front; the others keep their order.
std::vector<std::string> order_by_preferred_source(std::vector<std::string> links,
                                                   const PreferredSourceMemory& memory);

// The smallest (season, episode) after the context's, in the context's version when
// listed, else the first listed.
std::optional<SeasonEpisodeEntry> find_next_episode(const EpisodeContext& context);

// Seconds shown by the countdown `elapsed` after it started: 10 at first, 1 from 10 s on.
uint32_t countdown_seconds(std::chrono::steady_clock::duration elapsed);
// Where the countdown starts: the first credits marker, else 30 s before the end of a
// title longer than 300 s, else nowhere.
std::optional<double> countdown_threshold(const CurrentVod& vod);

// What an end of file means for a title.
struct EndDecision {
  bool finished = false;  // else a failover with `reason`
  std::string reason;
};
EndDecision end_rule(double position, double duration, bool started);

// The countdown step of one frame, with the position already read: starts, cancels or
// runs the countdown. True when the next episode is due now.
bool countdown_step(CurrentVod& vod, bool has_next, bool paused, Instant now);

}  // namespace reproducao
