#pragma once
// The frame's reading of the players: the main player's codes (a live channel, a radio or,
// through the host, an on-demand title), the start watchdogs (a source that has not
// started more than 14 s after it was opened counts as failed), the live pace rule for a
// started source and the second screen's own failover. GUI thread, once per frame, in this
// order.
//
// The pace rule tells three things apart on what libmpv reports each frame:
// - a fallen source: the picture stands still (or loops over the same seconds) for 14 s,
//   whether the data stopped or keeps coming; with data cached a skip ahead is tried first;
// - a slow source: playback keeps losing time on the clock while the cache keeps running
//   dry; past 30 s lost the channel's next source is tried;
// - slow drawing (a computer slower than real time): the position moves, the data waits in
//   the cache; playback skips ahead to the broadcast and the source is kept.
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "reproducao/ao_vivo.h"

namespace reproducao {

// A source has this long to report its start (exactly 14 s is still in time).
inline constexpr std::chrono::seconds kStartWatchdog{14};
// A started live picture that stands still this long counts as fallen: a dead live
// playlist is not always an end of file.
inline constexpr std::chrono::seconds kLiveStallLimit{14};
// After a skip ahead over a still picture, how long it has to move again.
inline constexpr std::chrono::seconds kLiveSkipGrace{5};
// Playback that falls this far behind the clock while its data is cached (a computer that
// draws slower than real time) jumps ahead over what it holds, back to the broadcast.
inline constexpr std::chrono::seconds kLiveLagLimit{14};
// Playback that has lost this much time on the clock, mostly waiting for data, is on a
// source slower than real time: long enough for a passing network hiccup to end first.
inline constexpr std::chrono::seconds kLiveSlowLimit{30};
// The share of that lost time the cache must have been dry: slow drawing loses time with
// a full cache, a slow source with an empty one.
inline constexpr double kLiveSlowStarvedShare = 0.25;
// Reason of the move to the next source (telemetry).
inline constexpr std::string_view kLiveSlowReason = "a fonte está lenta";

// What the frame reads of the main player for the live pace rule.
struct LiveReading {
  std::optional<double> position;  // absent when the player has none (e.g. it went idle)
  bool starved = true;             // libmpv waits for data: its cache ahead ran dry
  double cached_ahead = 0.0;       // seconds of media buffered ahead of the decoder
};
// From libmpv's "time-pos", "paused-for-cache" and "demuxer-cache-state" (its JSON text);
// an unreadable cache state counts as starved.
LiveReading parse_live_reading(std::optional<std::string_view> time_pos,
                               std::optional<std::string_view> paused_for_cache,
                               std::optional<std::string_view> cache_state);

// Each code against the state the previous code left.
void handle_main_player_events(LiveContext& c, LiveHost& h, const std::vector<PlayerEvent>& events);
// True when a watchdog acted (a source switched, a title failed over, a radio stopped).
bool run_start_watchdogs(LiveContext& c, LiveHost& h);
// The pace rule for the main screen's started live source, on this frame's reading: a
// fallen source is reconnected ("a transmissão caiu"), a slow one gives way to the next
// source unless it is the last the failover would try, slow drawing skips ahead. True when
// it did any of these.
bool check_live_pace(LiveContext& c, LiveHost& h, const LiveReading& reading, Instant now);
void handle_second_screen_events(LiveContext& c, LiveHost& h,
                                 const std::vector<PlayerEvent>& events);

// The three steps above, draining each player's waiting codes. True when a player
// reported something or a watchdog acted: what the screen shows may have changed.
bool watch_players(LiveContext& c, LiveHost& h);

}  // namespace reproducao
