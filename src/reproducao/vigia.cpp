#include "reproducao/vigia.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/dados.h"
#include "mpv/opcoes.h"
#include "plataforma/relogio.h"
#include "reproducao/controles.h"
#include "reproducao/failover.h"
#include "reproducao/fonte_preferida.h"

namespace reproducao {

using namespace mpv;  // the binding's calls

namespace {

bool overdue(Instant opened_at, Instant now) {
  return now - opened_at > kStartWatchdog;
}

uint64_t millis_between(Instant from, Instant to) {
  const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return d <= 0 ? 0 : static_cast<uint64_t>(d);
}

void live_started(LiveContext& c, LiveHost& h) {
  if (!c.live_playback || c.live_playback->started) return;  // a restart reports once only
  auto& live = *c.live_playback;
  live.started = true;
  c.last_channel_autoplayed = true;
  const auto* channel = channel_at(c, live.channel_row, live.channel_name);
  if (!channel) return;
  // Off this thread: a busy disk held the frame for as long as 140 ms at every zap.
  base::write_data_file_later("ultimo-canal.txt", {std::string(channel->name())});
  const std::string url = live.source_index < channel->sources.size()
                              ? channel->sources[live.source_index].url
                              : std::string();
  h.report_play_ok("live", std::string(channel->name()), url, live.source_index + 1,
                   millis_between(live.opened_at, plataforma::monotonic_now()));
}

}  // namespace

void handle_main_player_events(LiveContext& c, LiveHost& h,
                               const std::vector<PlayerEvent>& events) {
  for (const PlayerEvent e : events) {
    if (c.current_radio) {
      if (e == PlayerEvent::Started) {
        c.current_radio->started = true;
      } else if (e == PlayerEvent::EndedWithoutSound) {
        // The station is on the air; this computer has nothing to play it on.
        h.set_lasting_status_line(radio_without_sound_text(c.current_radio->name));
        c.current_radio.reset();
      } else {
        h.set_status_line(c.current_radio->name + ": a rádio está fora do ar");
        c.current_radio.reset();
      }
    } else if (h.vod_current()) {
      h.vod_player_event(e);
    } else if (e == PlayerEvent::Started) {
      live_started(c, h);
    } else if (e == PlayerEvent::Failed) {
      retry_live_source(c, h, "mpv: erro na fonte");
    } else {
      retry_live_source(c, h, "a transmissão caiu");
    }
  }
}

LiveReading parse_live_reading(std::optional<std::string_view> time_pos,
                               std::optional<std::string_view> paused_for_cache,
                               std::optional<std::string_view> cache_state) {
  LiveReading r;
  r.position = parse_double(time_pos);
  if (!cache_state) return r;
  const auto state = nlohmann::json::parse(*cache_state, nullptr, false);
  if (!state.is_object()) return r;
  const auto underrun = state.find("underrun");
  const auto ahead_bytes = state.find("fw-bytes");
  r.starved =
      paused_for_cache == std::optional<std::string_view>("yes") ||
      (underrun != state.end() && underrun->is_boolean() && underrun->get<bool>()) ||
      (ahead_bytes != state.end() && ahead_bytes->is_number() && ahead_bytes->get<double>() <= 0.0);
  const auto duration = state.find("cache-duration");
  if (duration != state.end() && duration->is_number()) {
    const double d = duration->get<double>();
    if (std::isfinite(d) && d > 0.0) r.cached_ahead = d;
  }
  return r;
}

namespace {

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The picture has moved when its position goes this far past the furthest it reached.
constexpr double kMoveMargin = 0.25;
// A jump back this long is a new timeline (a broadcast's timestamps starting over), not the
// same seconds shown again.
constexpr double kNewTimelineJump = 10.0;
// A frame's reading counts at most this long: a frame that took longer (a window being
// moved, a suspended process) says nothing about the source.
constexpr double kLongestReadingGap = 2.0;

// Seeks forward over cached media; the lag is measured anew from where it lands.
void skip_ahead(LiveContext& c, LivePace& pace, double amount) {
  run_command(*c.main_player, {"seek", format_fixed(amount, 3), "relative"});
  pace.lag_mark.reset();
}

// Whether the failover, asked to leave the current source, would give the channel up: the
// last source of the last pass over them.
bool is_last_resort(const LiveContext& c, const LivePlayback& live) {
  const auto* channel = channel_at(c, live.channel_row, live.channel_name);
  if (!channel) return true;
  const uint64_t n = channel->sources.size();
  return live.source_index + 1 >= n && (n < 2 || live.second_pass);
}

}  // namespace

bool check_live_pace(LiveContext& c, LiveHost& h, const LiveReading& reading, Instant now) {
  if (!c.live_playback || !c.live_playback->started) return false;
  auto& live = *c.live_playback;
  auto& pace = live.pace;
  const double speed = c.playback_speed > 0 ? c.playback_speed : 1.0;
  const double gap =
      pace.read_at ? std::clamp(seconds(now - *pace.read_at), 0.0, kLongestReadingGap) : 0.0;
  std::optional<double> step;
  if (reading.position && pace.position) step = *reading.position - *pace.position;
  pace.read_at = now;
  pace.position = reading.position;

  // Standing still: the position goes no further than it went, whether it stopped or loops
  // over the same seconds. A jump far back is a new timeline and starts afresh.
  auto& stand = pace.stand;
  if (reading.position) {
    const double p = *reading.position;
    if (!stand || !stand->top || p > *stand->top + stand->skipped + kMoveMargin ||
        p < *stand->top - kNewTimelineJump)
      stand = LivePace::Stand{.since = now, .top = p};
  } else if (!stand) {
    stand = LivePace::Stand{.since = now};
  }
  const double still = seconds(now - stand->since);
  if (still > seconds(kLiveStallLimit)) {
    // With data at hand a skip ahead is tried once; then the picture has a while to move.
    const double skip = reading.starved ? 0.0 : std::min(still, reading.cached_ahead - 1.0);
    if (!stand->skipped_at && skip >= 1.0 && c.main_player) {
      // Then judged from where the skip should have taken it.
      skip_ahead(c, pace, skip);
      stand->skipped = skip;
      stand->skipped_at = now;
      return true;
    }
    if (!stand->skipped_at || now - *stand->skipped_at > kLiveSkipGrace) {
      retry_live_source(c, h, "a transmissão caiu");
      return true;
    }
  }

  // Losing time: wall time that was not smooth play (a stand, a wait for data, a jump
  // over what never arrived). A stretch of five seconds that kept pace ends the count.
  auto& losing = pace.losing;
  if (!losing) {
    losing = LivePace::Losing{.since = now, .checked_at = now};
  } else {
    const double played = step && *step > 0.0 && *step <= 2.0 * gap * speed + 0.1 ? *step : 0.0;
    losing->lost += gap * speed - played;
    if (reading.starved) losing->starved += gap;
    if (seconds(now - losing->checked_at) >= 5.0) {
      if (losing->lost - losing->lost_at_check < 1.0)
        losing = LivePace::Losing{.since = now, .checked_at = now};
      else
        losing->checked_at = now, losing->lost_at_check = losing->lost;
    }
  }
  if (losing->lost > seconds(kLiveSlowLimit) &&
      losing->starved >= kLiveSlowStarvedShare * losing->lost) {
    // Nothing better to play than a slow picture: the last source stays.
    if (is_last_resort(c, live)) {
      losing.reset();
      return false;
    }
    switch_live_source(c, h, std::string(kLiveSlowReason));
    return true;
  }

  // Behind the broadcast with the data at hand (slow drawing): skip over it. Only a moving
  // picture: one that stands still has the rule above.
  auto& mark = pace.lag_mark;
  if (!reading.position) return false;
  if (!mark) {
    mark = std::make_pair(now, *reading.position);
    return false;
  }
  const double wall = seconds(now - mark->first);
  const double played = *reading.position - mark->second;
  const double behind = wall * speed - played;
  // A new reference when playback is ahead, kept pace within a second over a few seconds
  // (so clock drift never adds up over hours), or jumped (a seek, a new timeline).
  if (behind < 0.0 || (wall >= 5.0 && behind < 1.0) || played < -1.0) {
    mark = std::make_pair(now, *reading.position);
    return false;
  }
  if (behind <= seconds(kLiveLagLimit) || still >= seconds(kLiveSkipGrace)) return false;
  // Keeping a second to play.
  const double skip = std::min(behind, reading.cached_ahead - 1.0);
  if (skip < 1.0 || !c.main_player) return false;
  skip_ahead(c, pace, skip);
  return true;
}

bool run_start_watchdogs(LiveContext& c, LiveHost& h) {
  const Instant now = plataforma::monotonic_now();
  bool acted = false;
  if (c.live_playback && !c.live_playback->started && overdue(c.live_playback->opened_at, now)) {
    switch_live_source(c, h, "a fonte não abriu em 14 s");
    acted = true;
  }
  if (c.live_playback && c.live_playback->started && c.main_player && !c.current_radio &&
      !h.vod_current()) {
    auto& player = *c.main_player;
    // A pause the user asked for is not a stall.
    if (watched_property(player, "pause") == std::optional<std::string>("yes")) {
      c.live_playback->pace = {};
    } else {
      const auto position = watched_property(player, "time-pos");
      const auto waiting = watched_property(player, "paused-for-cache");
      const auto cache = watched_property(player, "demuxer-cache-state");
      acted |= check_live_pace(c, h, parse_live_reading(position, waiting, cache), now);
    }
  }
  if (h.vod_current()) acted |= h.vod_watchdog(now);
  if (c.current_radio && !c.current_radio->started && overdue(c.current_radio->opened_at, now)) {
    h.set_status_line(c.current_radio->name + ": a rádio não abriu");
    stop_radio(c);
    acted = true;
  }
  return acted;
}

void handle_second_screen_events(LiveContext& c, LiveHost& h,
                                 const std::vector<PlayerEvent>& events) {
  if (!c.second_screen) return;
  auto& screen = *c.second_screen;
  const bool any_started =
      std::find(events.begin(), events.end(), PlayerEvent::Started) != events.end();
  const bool failure = std::any_of(events.begin(), events.end(),
                                   [](PlayerEvent e) { return e != PlayerEvent::Started; });
  if (any_started && screen.live) screen.live->started = true;

  bool fail_over = failure;
  if (screen.live && !screen.live->started &&
      overdue(screen.live->opened_at, plataforma::monotonic_now()))
    fail_over = true;
  if (!fail_over) return;

  // All codes of one frame move the screen on by one source at most.
  std::optional<LivePlayback> old = std::move(screen.live);
  screen.live.reset();
  if (!old) return;
  const auto* channel = channel_at(c, old->channel_row, old->channel_name);
  if (!channel) return;
  const uint64_t next = old->source_index + 1;
  if (next >= channel->sources.size()) {
    if (screen.player) run_command(*screen.player, {"stop"});
    h.set_status_line(std::string(channel->name()) + ": nenhuma fonte abriu na outra tela");
    return;
  }
  const auto& source = channel->sources[next];
  if (screen.player)
    load_live_url(*screen.player, source.url, source.referer(), source.agent(), h.phone_link());
  screen.live = LivePlayback{.opened_at = plataforma::monotonic_now(),
                             .channel_row = old->channel_row,
                             .channel_name = old->channel_name,
                             .source_index = next};
  apply_volume_and_mute(c, h);
}

bool watch_players(LiveContext& c, LiveHost& h) {
  bool changed = false;
  if (c.main_player) {
    const auto events = c.main_player->drain_events();
    changed = !events.empty();
    handle_main_player_events(c, h, events);
  }
  changed |= run_start_watchdogs(c, h);
  if (c.second_screen && c.second_screen->player) {
    auto& screen = *c.second_screen;
    const auto source = [&screen]() -> std::optional<uint64_t> {
      if (!screen.live) return std::nullopt;
      return screen.live->source_index;
    };
    // The second screen's own watchdog acts inside its event step, codes or not.
    const auto before = source();
    const auto events = screen.player->drain_events();
    handle_second_screen_events(c, h, events);
    changed |= !events.empty() || source() != before;
  }
  return changed;
}

}  // namespace reproducao
