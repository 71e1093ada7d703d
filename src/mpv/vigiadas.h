#pragma once
// Properties the program reads on every frame, kept by the event thread as libmpv reports
// their changes. A read on the GUI thread then never waits for libmpv's core: while the
// core waits for the video output, which waits for the GUI thread to draw, a synchronous
// read stood still until libmpv gave up waiting (200 ms on each new channel's first picture).
#include <mpv/client.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace mpv {

struct MpvLibrary;

// The watched names; `watched_property` reads any other name from libmpv directly.
inline constexpr std::array<std::string_view, 11> kWatchedProperties = {
    "pause",           "time-pos", "duration",    "paused-for-cache",   "demuxer-cache-state",
    "seeking",         "height",   "eof-reached", "demuxer-cache-time", "video-params/h",
    "track-list/count"};

// The latest value libmpv reported for each watched name, as its string form (nothing:
// unavailable). A name not reported yet is unknown and read directly.
struct WatchedValues {
  std::mutex mutex;
  std::array<std::optional<std::string>, kWatchedProperties.size()> values;  // guarded
  std::array<bool, kWatchedProperties.size()> reported{};                    // guarded
};

// Asks libmpv to report each watched name's changes (reply ids are their indexes).
// False when the library has no observation entry point.
bool watch_properties(const MpvLibrary& lib, mpv_handle* h);

// Event thread: keeps a change that libmpv reported.
void note_watched_change(WatchedValues& values, uint64_t reply_id, const mpv_event_property& p);

// The kept value of `name` when it is watched and reported; nothing known otherwise.
// `known` says which.
std::optional<std::string> kept_value(WatchedValues& values, std::string_view name, bool& known);

}  // namespace mpv
