#pragma once
// Sports events: the records of the sports agenda and the loader that gathers them.
// One run fetches the two events feeds and the league scoreboards in parallel, keeps the
// feed events shown by a live channel, merges the feeds, completes the events from the
// scoreboards and reports exactly once through the sink it was given.
// Threads: the run is a worker; it touches no App state and owns its list until it hands
// it to the sink. The sink is called on the worker thread (the core wraps it into a
// `WorkerMessage` and its channel wakes the GUI).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace epg {

// One live channel (outside the "Adulto" category) that a run may match events to.
struct EventChannelRef {
  std::string name;
  std::optional<std::string> logo;
};

// One event of the agenda.
struct EventRecord {
  std::string home_name;     // never empty
  std::string away_name;     // never empty
  std::string home_logo;     // may be empty
  std::string away_logo;     // may be empty
  std::string league_name;   // may be empty
  std::string league_logo;   // may be empty
  std::string channel_name;  // as written in the live channel list
  std::string estado;        // "pre", "in", "post" or whatever the feed sent; may be empty
  std::string placar;        // "h x a"; may be empty
  std::string tempo;         // game clock or short detail; may be empty
  std::optional<std::string> channel_logo;
  int64_t start_ms = 0;  // Unix milliseconds
  int64_t end_ms = 0;    // Unix milliseconds

  bool operator==(const EventRecord&) const = default;
};

// What one run reports: the merged list, or nothing when both feeds were missing.
// An empty list is a success.
struct EventsLoaded {
  std::optional<std::vector<EventRecord>> events;
};

using EventsSink = std::function<void(EventsLoaded)>;

// The run itself (blocks until every fetch has ended, then calls `sink` once).
// Addresses come from the configuration: an unset one is not asked.
void load_sports_events_thread(std::vector<EventChannelRef> channels, EventsSink sink);

// Starts `load_sports_events_thread` on a worker thread of its own and returns at once.
void start_sports_events_loader(std::vector<EventChannelRef> channels, EventsSink sink);

}  // namespace epg
