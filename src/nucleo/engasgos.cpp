/*
 * Turns the player's state at each step into telemetry: smooth playing time, stalls, and live
 * searches that find nothing. The step reads the player's properties first, then updates the
 * shared telemetry state under its mutex, keeping whatever has to be sent in local variables. The
 * heartbeat and the events go out after the lock is released. Stall timing depends on marks kept
 * between calls: the last position change, the last seek and the start of the current stall.
 */
#include "nucleo/engasgos.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "base/texto.h"
#include "catalogo/lista_canais.h"
#include "mpv/opcoes.h"
#include "nucleo/app.h"
#include "nucleo/telemetria.h"
#include "plataforma/relogio.h"

namespace nucleo {
namespace {

using std::chrono::duration_cast;

struct Stall {
  std::string kind, title;
  std::optional<std::string> host;
  uint64_t ms = 0;
};

bool reads_yes(const mpv::MpvPlayer& p, std::string_view name) {
  auto v = mpv::watched_property(p, name);
  return v && *v == "yes";
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so "ação" is 4 although it
// takes 6 bytes.
size_t scalar_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

void post_stall(const Stall& s) {
  nlohmann::json doc = nlohmann::json::object();
  doc["type"] = "stall";
  doc["kind"] = s.kind;
  doc["title"] = s.title;
  doc["host"] = s.host ? nlohmann::json(*s.host) : nlohmann::json(nullptr);
  doc["ms"] = s.ms;
  doc["detail"] = std::to_string(s.ms) + " ms";
  post_telemetry_event("event", std::move(doc));
}

void search_miss_step(App& app, Instant now) {
  std::string_view text = base::trim_unicode(app.live.channel_search_text);
  if (text.empty()) return;
  // The list keeps the last filter's rows, so an unchanged text costs no new filtering.
  const bool no_match =
      catalogo::filter_channels_by_search(app.live.channel_lists, app.live.channel_search_text)
          ->empty();
  {
    std::unique_lock lock(telemetry_mutex());
    auto& t = telemetry_state();
    if (!t.device_id) return;
    // A changed text restarts the wait and allows a new report, so a text is reported once at most
    // until it changes. The trimmed text is compared, so added outer spaces do not restart the
    // wait.
    if (t.search_miss_text != text) {
      t.search_miss_text = std::string(text);
      t.search_miss_changed_at = now;
      t.search_miss_reported = false;
      return;
    }
    if (!t.search_miss_changed_at || t.search_miss_reported || !no_match ||
        duration_cast<std::chrono::seconds>(now - *t.search_miss_changed_at) < kSearchMissAfter ||
        scalar_count(text) < kSearchMissMinChars)
      return;
    t.search_miss_reported = true;
  }
  nlohmann::json doc = nlohmann::json::object();
  doc["type"] = "search_miss";
  doc["kind"] = "live";
  doc["query"] = std::string(text);
  post_telemetry_event("event", std::move(doc));
}

}  // namespace

std::optional<std::string> quality_from_height(std::string_view height) {
  // from_chars rejects a leading plus sign, so it is removed first. The rest must be a whole
  // nonzero number: "+720" gives "720p", while "720.5", "0" and "" give nothing.
  if (!height.empty() && height.front() == '+') height.remove_prefix(1);
  uint32_t n = 0;
  auto [end, ec] = std::from_chars(height.data(), height.data() + height.size(), n);
  if (height.empty() || ec != std::errc{} || end != height.data() + height.size() || n == 0)
    return std::nullopt;
  return std::to_string(n) + "p";
}

std::optional<Instant> standing_still_since(std::optional<std::pair<double, Instant>>& moved,
                                            std::optional<double> position, Instant now) {
  // The first position seen, or a different one, restarts the clock. A missing position leaves the
  // mark alone, so that time counts as standing still.
  if (position && (!moved || moved->first != *position)) {
    moved = std::make_pair(*position, now);
    return std::nullopt;
  }
  if (!moved || now - moved->second < kStandingStillAfter) return std::nullopt;
  // Returns the moment of the last movement, not of detection, so the stall's length includes the
  // time spent making sure.
  return moved->second;
}

void stall_and_search_miss_step(App& app) {
  const Instant now = plataforma::monotonic_now();
  auto& pb = app.playback;
  const bool playing = (app.live.live_playback && app.live.live_playback->started) ||
                       (pb.current_vod && pb.current_vod->started);
  bool buffering = false;
  std::optional<Instant> stalled_since;  // when the picture froze, for a stall that runs
  std::optional<std::string> quality;
  if (playing && pb.main_player) {
    const auto& p = *pb.main_player;
    if (reads_yes(p, "seeking")) {
      pb.last_seek_seen = now;
      // Forgets the old position, so time spent seeking is not later taken for a frozen picture.
      pb.position_moved.reset();
      buffering = true;
    } else if (pb.vod_paused || reads_yes(p, "pause")) {
      pb.position_moved.reset();  // a pause is not a stall, nor is the moment after it
    } else {
      // The low-latency profile turns the cache pause off, and the demuxer's underrun flag
      // covers a fraction of a frozen picture: what counts is the position standing still.
      stalled_since = standing_still_since(
          pb.position_moved, mpv::parse_double(mpv::watched_property(p, "time-pos")), now);
      // A cache pause counts at once, without waiting for the standing-still limit.
      if (!stalled_since && reads_yes(p, "paused-for-cache")) stalled_since = now;
      buffering = stalled_since.has_value();
    }
    // Between these samples `quality` stays empty, which leaves the last known value in the
    // telemetry state.
    if (app.ui.frame_counter % kQualityEveryFrames == 0)
      if (auto h = mpv::watched_property(p, "height")) quality = quality_from_height(*h);
  } else {
    pb.position_moved.reset();
  }
  ++app.ui.frame_counter;
  const bool recent_seek = pb.last_seek_seen && duration_cast<std::chrono::seconds>(
                                                    now - *pb.last_seek_seen) < kSeekIsNotAStallFor;
  const bool paused = pb.vod_paused;

  bool pause_changed = false;
  std::optional<Stall> stall;
  {
    std::lock_guard lock(telemetry_mutex());
    auto& t = telemetry_state();
    if (t.device_id && t.session) {
      const bool smooth = playing && !buffering && !paused;
      if (smooth && !t.playing_since) {
        t.playing_since = now;
      } else if (!smooth && t.playing_since) {
        // A smooth stretch is added to the watched time when it breaks; until then only its start
        // is kept.
        t.watched += now - *t.playing_since;
        t.playing_since.reset();
      }
      auto end_of_stall = [&] {
        // Clearing the start first closes the stall even when it is too short or a pause hides it,
        // so it cannot be reported twice.
        auto since = std::exchange(t.buffering_since, std::nullopt);
        if (!since) return;
        auto ms =
            static_cast<uint64_t>(duration_cast<std::chrono::milliseconds>(now - *since).count());
        if (ms >= static_cast<uint64_t>(kShortestStall.count()) && !paused)
          stall = Stall{t.session->kind, t.session->title, t.session->host, ms};
      };
      if (playing) {
        pause_changed = paused != t.paused;
        t.paused = paused;
        if (quality) t.quality = std::move(quality);
        // Buffering is expected after a seek, so a stall already running is dropped without a
        // report.
        if (recent_seek)
          t.buffering_since.reset();
        else if (buffering && !paused) {
          // Set only once per stall, since later frames must not move its start forward.
          if (!t.buffering_since) t.buffering_since = stalled_since.value_or(now);
        } else
          end_of_stall();
      } else if (recent_seek) {
        t.buffering_since.reset();
      } else {
        // Playback that ends during a stall still reports it, if it lasted long enough.
        end_of_stall();
      }
    }
  }
  if (pause_changed) send_heartbeat();
  if (stall) post_stall(*stall);
  search_miss_step(app, now);
}

}  // namespace nucleo
