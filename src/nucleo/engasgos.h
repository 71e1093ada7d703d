#pragma once
// Stall and search-miss reports: each frame reads the main player's buffering state,
// keeps telemetry's watching time and pause in step, reports buffering pauses of half a
// second or more as "stall" and a channel search that finds nothing as "search_miss".
// GUI thread; the telemetry state is touched only under its lock, and events are posted
// after the lock is released.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nucleo {

struct App;

// A stall shorter than this is not reported; a seek this recent is never a stall.
inline constexpr auto kShortestStall = std::chrono::milliseconds(500);
inline constexpr auto kSeekIsNotAStallFor = std::chrono::seconds(3);
// A search text must stand this long, with no match and at least this many characters.
inline constexpr auto kSearchMissAfter = std::chrono::seconds(2);
inline constexpr size_t kSearchMissMinChars = 3;
// The video height is read once per this many frames.
inline constexpr uint32_t kQualityEveryFrames = 120;

// The "height" property as a quality text ("1080p"), when it is a non-zero number.
std::optional<std::string> quality_from_height(std::string_view height);
// Whether a "demuxer-cache-state" reading says the demuxer ran dry.
bool demuxer_underrun(std::string_view cache_state);

// Frame step 4.
void stall_and_search_miss_step(App& app);

}  // namespace nucleo
