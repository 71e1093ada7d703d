#pragma once
// The frame's reading of the players: the main player's codes (a live channel, a radio or,
// through the host, an on-demand title), the start watchdogs (a source that has not
// started more than 14 s after it was opened counts as failed; a started live source whose
// playback falls more than 14 s behind the clock counts as ended) and the second screen's
// own failover. GUI thread, once per frame, in this order.
#include <chrono>
#include <vector>

#include "reproducao/ao_vivo.h"

namespace reproducao {

// A source has this long to report its start (exactly 14 s is still in time).
inline constexpr std::chrono::seconds kStartWatchdog{14};
// A started live source may fall this far behind the wall clock before it counts as ended:
// a dead live playlist is not always an end of file, libmpv can go on playing what it holds.
inline constexpr std::chrono::seconds kLiveLagLimit{14};

// Each code against the state the previous code left.
void handle_main_player_events(LiveContext& c, LiveHost& h, const std::vector<PlayerEvent>& events);
// True when a watchdog acted (a source switched, a title failed over, a radio stopped).
bool run_start_watchdogs(LiveContext& c, LiveHost& h);
// The pace rule for the main screen's started live source. `position` is the playback
// position read this frame (absent when the player has none, e.g. it went idle).
// True when it called the failover.
bool check_live_pace(LiveContext& c, LiveHost& h, std::optional<double> position, Instant now);
void handle_second_screen_events(LiveContext& c, LiveHost& h,
                                 const std::vector<PlayerEvent>& events);

// The three steps above, draining each player's waiting codes. True when a player
// reported something or a watchdog acted: what the screen shows may have changed.
bool watch_players(LiveContext& c, LiveHost& h);

}  // namespace reproducao
