#pragma once
// The programme guide as the rest of the player sees it: one programme (`ProgrammeEntry`),
// the process-wide `GuideStore` (channel name -> programmes), the message that announces a
// new guide (`GuideUpdated`) and the look-ups the screens use.
// Threads: the store may be read from any thread. It holds one immutable map behind an atomic
// shared pointer: a swap or a read only copies that pointer, so a reader never waits on a
// writer (nor on the guide's file write). The map is replaced whole, never edited in place.
// Look-ups never fail: an absent guide or an unknown channel gives an empty answer. Times are
// signed Unix seconds; programme times are shown at a fixed UTC-3.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace epg {

// One programme of one channel; on air at t when start <= t < stop.
struct ProgrammeEntry {
  std::string title;
  std::string description;  // empty when there is none
  std::string category;     // empty when there is none
  int64_t start = 0;
  int64_t stop = 0;

  bool operator==(const ProgrammeEntry&) const = default;
};

// Transparent hashing so look-ups by string_view don't allocate.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Channel name (exactly as in the live channel list) -> its programmes in ascending start
// order. A channel without programmes has no key.
using GuideMap =
    std::unordered_map<std::string, std::vector<ProgrammeEntry>, NameHash, std::equal_to<>>;

// Sent after every installation of a guide; carries nothing (screens rebuild what they
// derived from the guide).
struct GuideUpdated {};
using GuideSink = std::function<void(GuideUpdated)>;

// The store: absent until the first guide is installed, afterwards always a non-empty map.
// The installed map is immutable and shared: a reader keeps the one it took alive for as
// long as it holds it, whatever is installed meanwhile.
class GuideStore {
 public:
  // Replaces the map whole. An empty map is not installed (returns false).
  bool install(GuideMap map);
  // Installs `map` only while the store still holds `seen` (a snapshot taken earlier), so a
  // guide read from the cache can't replace one published while the cache was being read.
  // False when `map` is empty or the store changed since `seen`.
  bool install_if_unchanged(const std::shared_ptr<const GuideMap>& seen, GuideMap map);
  bool present() const;
  size_t channel_count() const;
  // A copy of one channel's list (the guide window shows it whole); nullopt when absent.
  std::optional<std::vector<ProgrammeEntry>> programmes(std::string_view channel) const;
  // The installed map itself (shared, read only); null while absent.
  std::shared_ptr<const GuideMap> snapshot() const;
  // Tests: back to absent.
  void clear();

 private:
  std::atomic<std::shared_ptr<const GuideMap>> map_;
};

// The one process-wide store.
GuideStore& guide_store();

// The programme on air and the first later one that isn't a placeholder.
struct ProgrammeNow {
  ProgrammeEntry current;
  std::optional<ProgrammeEntry> next;
};

// Programme on air on a channel now (`plataforma::now_unix_seconds`); nothing when the guide
// or the channel is absent, no programme covers now, or the one on air is a placeholder.
std::optional<ProgrammeNow> current_programme_for_channel(std::string_view channel);
// The same against a given store and time (pure enough for tests).
std::optional<ProgrammeNow> current_programme_in(const GuideStore& store, std::string_view channel,
                                                 int64_t now);

// Empty after trimming Unicode white space, or "no data" / "sem informação" with ASCII
// letters compared without case.
bool is_placeholder_programme_title(std::string_view title);

// Number of channels in the store; 0 while it is absent.
size_t guide_channel_count();

// "HH:MM" of a Unix time at the fixed offset UTC-3 (no daylight saving).
std::string format_clock_utc_minus3(int64_t unix_seconds);

}  // namespace epg
