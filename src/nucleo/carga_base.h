#pragma once
// The films and series lists' load of a base, one at a time: whether a request for a base
// finds it ready, on its way, backing off after a load that brought nothing, or has to
// start one; the bookkeeping of a load's start and answers; and the frame step that tries a
// failed base again once its back-off is over while something waits for it. GUI thread only.
#include <chrono>
#include <cstdint>
#include <string>

#include "catalogo/estado_biblioteca.h"
#include "nucleo/estado_tela.h"

namespace nucleo {

struct App;

// A failed base is tried again after 2 s, then twice as long each time, up to a minute:
// soon enough for a passing outage, rarely enough not to hammer a service that is down.
constexpr auto kBaseRetryFirst = std::chrono::seconds(2);
constexpr auto kBaseRetryMost = std::chrono::seconds(60);
// A load whose answers have not all come after this counts as failed: its worker may have
// died, and nothing else would ever load the base again. Longer than one list request's
// connect and head limits together, so a slow but live server settles the load itself.
constexpr auto kBaseLoadDeadline = std::chrono::seconds(90);

enum class BaseLoadStep : uint8_t {
  Ready,       // its lists are the current ones and hold titles
  InFlight,    // a load of it runs: its answers serve the request
  BackingOff,  // its last load brought nothing and the back-off is not over
  Start,       // a load has to start
};

BaseLoadStep vod_base_load_step(const catalogo::LibraryState& lib, const std::string& key,
                                bool restricted, Instant now);
std::chrono::milliseconds vod_base_retry_delay(uint32_t failures);
// A load of `key` starts at `now`; the id its answers carry.
uint32_t note_vod_base_load_started(catalogo::LibraryState& lib, const std::string& key,
                                    bool restricted, Instant now);
// One answer of load `id`: the last one settles the load (a failure when nothing came).
void note_vod_base_list_arrived(catalogo::LibraryState& lib, uint32_t id, bool has_titles,
                                Instant now);

// Frame step: a load past its deadline counts as failed; the current base's failed load
// starts again when its back-off is over and a title, a phone's request or a films page
// waits for it. True when it started one.
bool vod_base_retry_step(App& app, Instant now);

}  // namespace nucleo
