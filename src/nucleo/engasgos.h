#pragma once
// Stall and search-miss reports: each frame reads the main player's position, keeps
// telemetry's watching time and pause in step, reports a position that stood still for
// half a second or more while playing and not paused as "stall", and a channel search that
// finds nothing as "search_miss".
// GUI thread; the telemetry state is touched only under its lock, and events are posted
// after the lock is released.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "nucleo/estado_tela.h"

namespace nucleo {

struct App;

// A stall shorter than this is not reported; a seek this recent is never a stall.
inline constexpr auto kShortestStall = std::chrono::milliseconds(500);
inline constexpr auto kSeekIsNotAStallFor = std::chrono::seconds(3);
// A search text must stand this long, with no match and at least this many characters.
inline constexpr auto kSearchMissAfter = std::chrono::seconds(2);
inline constexpr size_t kSearchMissMinChars = 3;
// A position unchanged for this long counts as standing still: longer than the gap between
// two pictures of a slow video, so plain playback never does.
inline constexpr auto kStandingStillAfter = std::chrono::milliseconds(250);
// The video height is read once per this many frames.
inline constexpr uint32_t kQualityEveryFrames = 120;

// The "height" property as a quality text ("1080p"), when it is a non-zero number.
std::optional<std::string> quality_from_height(std::string_view height);
// Where a stall began, if one runs: the time the position last moved, once it has stood
// still for `kStandingStillAfter`. `moved` is updated with this frame's reading (nothing:
// the position can't be read, and it counts as unchanged).
std::optional<Instant> standing_still_since(std::optional<std::pair<double, Instant>>& moved,
                                            std::optional<double> position, Instant now);

// Frame step 4.
void stall_and_search_miss_step(App& app);

}  // namespace nucleo
