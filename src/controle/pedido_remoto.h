#pragma once
// A phone's request to play a film or an episode by its catalogue name: looked up in the
// title search list, waited for while its base and lists load (up to 25 s), then played,
// or replaced by the phone's own address, or reported as missing. Also the start position
// the phone asked for, applied once that title has started. GUI thread only.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nucleo {
struct App;
}

namespace controle {

// Stores the request of a "playVod"/"playMedia" message (replacing a waiting one) and
// takes its first step.
void build_remote_play_request(nucleo::App& app, const nlohmann::json& message);
// Every frame: the waiting start seek, then the waiting request.
void resolve_pending_remote_play(nucleo::App& app);
// The fallback: the phone's address, else the "not found" line; ends the request.
void play_pending_remote_url(nucleo::App& app);

// Pieces between `separator`s, each percent-decoded; empty pieces count (a trailing one too).
std::vector<std::string> split_and_decode(std::string_view text, char separator);

}  // namespace controle
