#pragma once
// The frame's reading of the players: the main player's codes (a live channel, a radio or,
// through the host, an on-demand title), the start watchdogs (a source that has not
// started more than 14 s after it was opened counts as failed) and the second screen's
// own failover. GUI thread, once per frame, in this order.
#include <chrono>
#include <vector>

#include "reproducao/ao_vivo.h"

namespace reproducao {

// A source has this long to report its start (exactly 14 s is still in time).
inline constexpr std::chrono::seconds kStartWatchdog{14};

// Each code against the state the previous code left.
void handle_main_player_events(LiveContext& c, LiveHost& h, const std::vector<PlayerEvent>& events);
void run_start_watchdogs(LiveContext& c, LiveHost& h);
void handle_second_screen_events(LiveContext& c, LiveHost& h,
                                 const std::vector<PlayerEvent>& events);

// The three steps above, draining each player's waiting codes.
void watch_players(LiveContext& c, LiveHost& h);

}  // namespace reproducao
