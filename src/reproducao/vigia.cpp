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
  base::write_data_file("ultimo-canal.txt", {std::string(channel->name())});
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

bool check_live_pace(LiveContext& c, LiveHost& h, const LiveReading& reading, Instant now) {
  if (!c.live_playback || !c.live_playback->started) return false;
  auto& live = *c.live_playback;

  // A stall: libmpv waits for data and the picture stands still. Slow pictures never are
  // one: their position moves, and the data waits in the cache.
  const bool moved = reading.position && live.last_position &&
                     std::abs(*reading.position - *live.last_position) > 0.001;
  live.last_position = reading.position;
  if (!reading.starved || moved)
    live.starved_since.reset();
  else if (!live.starved_since)
    live.starved_since = now;
  if (live.starved_since && now - *live.starved_since > kLiveStallLimit) {
    retry_live_source(c, h, "a transmissão caiu");
    return true;
  }

  auto& mark = live.pace_mark;
  if (!reading.position) return false;
  if (!mark) {
    mark = std::make_pair(now, *reading.position);
    return false;
  }
  const double wall = std::chrono::duration<double>(now - mark->first).count();
  const double speed = c.playback_speed > 0 ? c.playback_speed : 1.0;
  const double played = *reading.position - mark->second;
  const double behind = wall * speed - played;
  // A new reference when playback is ahead, kept pace within a second over a few seconds
  // (so clock drift never adds up over hours), or jumped (a seek, a new timeline).
  if (behind < 0.0 || (wall >= 5.0 && behind < 1.0) || played < -1.0) {
    mark = std::make_pair(now, *reading.position);
    return false;
  }
  if (behind <= std::chrono::duration<double>(kLiveLagLimit).count()) return false;
  // Behind the broadcast with the data at hand: skip over it, keeping a second to play.
  const double skip = std::min(behind, reading.cached_ahead - 1.0);
  if (skip < 1.0 || !c.main_player) return false;
  run_command(*c.main_player, {"seek", format_fixed(skip, 3), "relative"});
  mark.reset();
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
    if (get_property_string(player, "pause") == std::optional<std::string>("yes")) {
      c.live_playback->pace_mark.reset();
      c.live_playback->starved_since.reset();
    } else {
      const auto position = get_property_string(player, "time-pos");
      const auto waiting = get_property_string(player, "paused-for-cache");
      const auto cache = get_property_string(player, "demuxer-cache-state");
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
