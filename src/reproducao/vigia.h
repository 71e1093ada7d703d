#pragma once
// The frame's reading of the players: the main player's codes (a live channel, a radio or,
// through the host, an on-demand title), the start watchdogs (a source that has not
// started more than 14 s after it was opened counts as failed; a started live source whose
// data stopped coming, its position standing still with libmpv's cache empty, for more
// than 14 s counts as ended; one that plays slower than the clock while its data is there
// jumps ahead to the broadcast) and the second screen's own failover. GUI thread, once per
// frame, in this order.
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "reproducao/ao_vivo.h"

namespace reproducao {

// A source has this long to report its start (exactly 14 s is still in time).
inline constexpr std::chrono::seconds kStartWatchdog{14};
// A started live source may wait this long for data, its position standing still, before
// it counts as ended: a dead live playlist is not always an end of file.
inline constexpr std::chrono::seconds kLiveStallLimit{14};
// Playback that falls this far behind the clock while its data is cached (a computer that
// draws slower than real time) jumps ahead over what it holds, back to the broadcast.
inline constexpr std::chrono::seconds kLiveLagLimit{14};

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
// stall calls the failover; playback far behind the clock with its data cached skips
// ahead (never a failover). True when it did either.
bool check_live_pace(LiveContext& c, LiveHost& h, const LiveReading& reading, Instant now);
void handle_second_screen_events(LiveContext& c, LiveHost& h,
                                 const std::vector<PlayerEvent>& events);

// The three steps above, draining each player's waiting codes. True when a player
// reported something or a watchdog acted: what the screen shows may have changed.
bool watch_players(LiveContext& c, LiveHost& h);

}  // namespace reproducao
