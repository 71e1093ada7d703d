#pragma once
// What a paired phone's messages do to the player: keys, tuning by name, seeking, typed
// text, two screens, sources, volume, the focused side and play requests (which wait on
// the App, see pedido_remoto.h). Fields count only with the JSON type each command
// expects. GUI thread.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nucleo {
struct App;
}

namespace controle {

// One message of type `type` (the message's "t"); unknown types are ignored.
void execute_phone_command(nucleo::App& app, std::string_view type, const nlohmann::json& message);

// A number of any JSON kind to a 64-bit integer: truncated toward zero, saturated.
int64_t saturating_integer(double value);
// "set" 0..1 to a volume percent: clamped, × 100, halves away from zero.
uint32_t volume_from_fraction(double fraction);

}  // namespace controle
