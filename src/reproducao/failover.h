#pragma once
// Live failover on the main screen: a failing source is reconnected three times, then the
// next source is tried, then one second pass is made over all sources, then the channel
// is given up. Every step shows on the status line; moves and the give-up go to telemetry.
// GUI thread; both operations do nothing without a main-screen channel.
#include <cstdint>
#include <string>

#include "reproducao/ao_vivo.h"

namespace reproducao {

// Reconnects per source before moving on.
inline constexpr uint32_t kMaxReconnects = 3;

// A failure or end reported by the player ("mpv: erro na fonte", "a transmissão caiu").
void retry_live_source(LiveContext& c, LiveHost& h, const std::string& reason);
// The reconnects are used up, or the source never started.
void switch_live_source(LiveContext& c, LiveHost& h, const std::string& reason);

}  // namespace reproducao
