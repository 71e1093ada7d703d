#pragma once
// Loading a phone's address in the guarded proxy's form. Like every outside load it is
// checked and limited to the protocols its scheme needs; this one to plain http to the
// proxy alone. GUI thread, as every command to the player.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mpv/player.h"

namespace mpv {

// `guarded_url` is the proxy's form of `phone_url`, which the relays may fetch again for
// that phone; `extra_option` is one per-file option text.
void load_guarded_address(MpvPlayer& player, std::string_view guarded_url,
                          std::string_view phone_url,
                          const std::optional<std::filesystem::path>& subtitle_path,
                          const std::optional<std::string>& extra_option);

}  // namespace mpv
