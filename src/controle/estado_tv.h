#pragma once
// What paired phones mirror of the television: the page, each side's channel, source and
// programme, the radio or the on-demand title, the volume. Built on the GUI thread from
// the App; the link adds the sound routing and sends it as "state".
#include <cstdint>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "mpv/player.h"

namespace nucleo {
struct App;
}

namespace controle {

// How far a live player is behind the newest segment it fetched, in ms (nothing: unknown).
using BehindLiveEdge = std::function<std::optional<int64_t>(const mpv::PlayerRef& player)>;
// The link's stream-time answer for the player, through the relay's history.
BehindLiveEdge relay_behind_live_edge();

// Reads the App only (the engine view it lists the screens through needs it mutable).
nlohmann::json build_tv_state(nucleo::App& app, const BehindLiveEdge& behind);

}  // namespace controle
