#pragma once
// Watch progress: where the user stopped each on-demand title (position and duration in
// seconds, by title key), in one process-wide map loaded on first use from
// "progresso.json" in the data folder and written back whole, atomically, after a change.
// The map sits behind a mutex (not re-entrant: never call these while holding the lock
// from `ensure_progress_loaded`); `progress_generation` is atomic so caches may read it
// without the lock. The tick and the resume-seek mark run on the GUI thread.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "reproducao/estado.h"

namespace reproducao {

struct WatchProgress {
  double position = 0;
  double duration = 0;  // 0: the player reported no length
  bool operator==(const WatchProgress&) const = default;
};
using ProgressMap = std::unordered_map<std::string, WatchProgress>;

// An entry exists from this position on...
inline constexpr double kProgressMinPosition = 60.0;
// ...up to this much before the end (a title nearly over counts as seen).
inline constexpr double kProgressEndMargin = 120.0;
// Unforced ticks save at most this often.
inline constexpr std::chrono::seconds kProgressTickEvery{15};
// After a resume seek the map is left alone until a position reads within this distance
// of the target, or from the first minute on (the user watched from the start).
inline constexpr double kResumeSeekSlack = 5.0;

// --- the file format (pure) -----------------------------------------------------------

// Compact JSON object: "key":[position,duration], shortest round-trip numbers with at
// least one decimal digit ("60.0"); a non-finite number is written as null.
std::string serialize_progress_map(const ProgressMap& map);
// Strict: the whole text must be one JSON object (whitespace around it allowed) whose every
// value is an array of exactly two numbers; otherwise nothing. A later duplicate key wins.
// A number beyond a double's range fails the file (it could only be written back as null).
std::optional<ProgressMap> parse_progress_file(std::string_view text);
// One number as the file writes it.
std::string format_progress_number(double value);

// --- the process-wide map -------------------------------------------------------------

// The map's lock, held, with the map (loaded from the file the first time).
struct ProgressLock {
  std::unique_lock<std::mutex> lock;
  ProgressMap& map;
};
ProgressLock ensure_progress_loaded();

// Data folder joined with "progresso.json".
std::filesystem::path progress_file_path();
// Raises `progress_generation`, then writes the whole map; a failed write is ignored.
void write_progress_file();
// Counts the writes of this run (raised before each one).
uint64_t progress_generation();

std::optional<std::pair<double, double>> progress_of_title(std::string_view key);
// A title played to its end: forgets it and writes the file, present or not.
void save_progress_now(const std::string& key);

// Steps 6-8 of the tick for one read position: stores or removes the entry by the
// thresholds, writing only when the map changed. True when it wrote.
bool record_watch_position(const std::string& key, double position, double duration);

struct ContinueWatchingEntry {
  std::string key;
  double position = 0;
  double duration = 0;
};
// Every entry, by key in byte order (a prefix first).
std::vector<ContinueWatchingEntry> continue_watching_list();

// "faltam 12 min", "faltam 1 h 01 min", or "parou em …" when the duration is unknown.
std::string format_resume_text(double position, double duration);

// Tests: forget the loaded map so the next operation reads the file again.
void forget_progress_map_for_tests();

// --- the tick (GUI thread) -------------------------------------------------------------

// The periodic save: at most every 15 s unless `force`, restarting the interval even when
// nothing is saved; reads the main player's position and records it for the current
// on-demand title once it has started, unless a resume seek is still pending.
void save_watch_progress_tick(PlaybackState& playback, Instant& last_progress_save, bool force);

// Whoever seeks to resume a title marks it here, right after the seek.
void mark_resume_seek(CurrentVod& vod, double target);

}  // namespace reproducao
