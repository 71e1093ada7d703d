/*
 * Tracks one load of a base's films and series lists in `lib.base_load`, the state these functions
 * share. A start takes a new id and expects two answers; the last answer settles the load as a
 * success or as a failure with a back-off. The frame step first expires an overdue load, then asks
 * the screen services to restart a failed one.
 */
#include "nucleo/carga_base.h"

#include <algorithm>

#include "nucleo/app.h"
#include "nucleo/portas_telas.h"
#include "nucleo/troca_tela.h"

namespace nucleo {
namespace {

bool same_load(const catalogo::VodBaseLoad& load, const std::string& key, bool restricted) {
  return load.id != 0 && load.key == key && load.restricted == restricted;
}

// Pages that show the base's own lists: an empty one waits for them too.
bool page_shows_base_lists(Page page) {
  return page == Page::Films || page == Page::Series || page == Page::Favourites ||
         page == Page::Adult;
}

// The failure of a load: the next one of the same base waits out a back-off.
void note_failed_load(catalogo::VodBaseLoad& load, Instant now) {
  load.awaited = 0;
  ++load.failures;
  load.retry_at = now + vod_base_retry_delay(load.failures);
}

bool something_waits_for(const App& app, const std::string& key) {
  if (app.playback.pending_vod_request) return true;
  // A request with an empty letter counts for whichever base is being tried.
  if (const auto& r = app.phone.remote_play_request; r && (r->letter.empty() || r->letter == key))
    return true;
  return page_shows_base_lists(app.ui.current_page) && app.library.films.empty() &&
         app.library.series_list.empty();
}

}  // namespace

BaseLoadStep vod_base_load_step(const catalogo::LibraryState& lib, const std::string& key,
                                bool restricted, Instant now) {
  const auto& load = lib.base_load;
  const bool same = same_load(load, key, restricted);
  // Checked before Ready, so titles already held for this base do not hide a reload that is still
  // running.
  if (same && load.awaited > 0) return BaseLoadStep::InFlight;
  if (key == lib.vod_base_key && (!lib.films.empty() || !lib.series_list.empty()))
    return BaseLoadStep::Ready;
  if (same && load.failures > 0 && now < load.retry_at) return BaseLoadStep::BackingOff;
  return BaseLoadStep::Start;
}

std::chrono::milliseconds vod_base_retry_delay(uint32_t failures) {
  std::chrono::milliseconds delay = kBaseRetryFirst;
  // Doubles once per failure after the first: 1 gives 2 s, 2 gives 4 s, 5 gives 32 s, and 6
  // reaches 64 s, which the min below cuts to 60 s. Stopping at the cap also keeps a high count
  // from overflowing the delay.
  for (uint32_t i = 1; i < failures && delay < kBaseRetryMost; ++i) delay *= 2;
  return std::min<std::chrono::milliseconds>(delay, kBaseRetryMost);
}

uint32_t note_vod_base_load_started(catalogo::LibraryState& lib, const std::string& key,
                                    bool restricted, Instant now) {
  auto& load = lib.base_load;
  // Another base or restricted setting starts with no failures; a retry of the same one keeps its
  // count, so the back-off goes on growing.
  if (!same_load(load, key, restricted)) load.failures = 0;
  load.key = key;
  load.restricted = restricted;
  // Zero stands for no load, so a wrapping id skips it.
  load.id = load.id + 1 == 0 ? 1 : load.id + 1;
  load.awaited = 2;
  load.brought = false;
  load.deadline = now + kBaseLoadDeadline;
  return load.id;
}

void note_vod_base_list_arrived(catalogo::LibraryState& lib, uint32_t id, bool has_titles,
                                Instant now) {
  auto& load = lib.base_load;
  // Answers of a replaced or already settled load stop here; counting them would take `awaited`
  // below zero or settle the wrong load.
  if (id == 0 || id != load.id || load.awaited == 0) return;
  // One list with titles is enough for success, even if the other came back empty.
  load.brought |= has_titles;
  if (--load.awaited > 0) return;
  if (load.brought) {
    load.failures = 0;
    return;
  }
  note_failed_load(load, now);
}

bool vod_base_retry_step(App& app, Instant now) {
  auto& lib = app.library;
  auto& load = lib.base_load;
  if (load.awaited > 0) {
    if (now < load.deadline) {
      // An idle window still wakes to notice a load that never answers.
      app.services.gui->request_repaint_after(
          std::chrono::ceil<std::chrono::milliseconds>(load.deadline - now));
      return false;
    }
    note_failed_load(load, now);  // late answers of it are ignored
    // Its answers would have ended the wait: without them the page says it has nothing.
    lib.loading_flags.vod_list_loading = false;
  }
  // A failed base that is no longer the current one is not retried.
  if (load.failures == 0 || load.awaited > 0 || load.key != lib.vod_base_key) return false;
  if (!something_waits_for(app, load.key)) return false;
  const bool restricted = app.live.channel_lists.restricted_enabled;
  switch (vod_base_load_step(lib, load.key, restricted, now)) {
    case BaseLoadStep::BackingOff:
      app.services.gui->request_repaint_after(
          std::chrono::ceil<std::chrono::milliseconds>(load.retry_at - now));
      return false;
    case BaseLoadStep::Start:
      screen_services(app).switch_vod_base(app, load.key);
      return true;
    case BaseLoadStep::Ready:
    case BaseLoadStep::InFlight:
      return false;
  }
  return false;
}

}  // namespace nucleo
