#pragma once
// The sports agenda's part of the App: the events last loaded and the state of their
// load. GUI thread only.
#include <chrono>
#include <optional>
#include <vector>

#include "epg/eventos.h"

namespace epg {

struct SportsState {
  std::vector<EventRecord> events;
  std::optional<std::chrono::steady_clock::time_point> last_load;
  bool loaded = false;
  bool failed = false;
  bool loading = false;
};

}  // namespace epg
