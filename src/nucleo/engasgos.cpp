#include "nucleo/engasgos.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "base/texto.h"
#include "catalogo/lista_canais.h"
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
  auto v = mpv::get_property_string(p, name);
  return v && *v == "yes";
}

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
  if (!height.empty() && height.front() == '+') height.remove_prefix(1);
  uint32_t n = 0;
  auto [end, ec] = std::from_chars(height.data(), height.data() + height.size(), n);
  if (height.empty() || ec != std::errc{} || end != height.data() + height.size() || n == 0)
    return std::nullopt;
  return std::to_string(n) + "p";
}

bool demuxer_underrun(std::string_view cache_state) {
  // Most frames read a state without the key: skip the parse then.
  if (cache_state.find("underrun") == std::string_view::npos) return false;
  auto doc = nlohmann::json::parse(cache_state, nullptr, false);
  if (!doc.is_object()) return false;
  auto it = doc.find("underrun");
  return it != doc.end() && it->is_boolean() && it->get<bool>();
}

void stall_and_search_miss_step(App& app) {
  const Instant now = plataforma::monotonic_now();
  auto& pb = app.playback;
  const bool playing = (app.live.live_playback && app.live.live_playback->started) ||
                       (pb.current_vod && pb.current_vod->started);
  bool buffering = false;
  std::optional<std::string> quality;
  if (playing && pb.main_player) {
    const auto& p = *pb.main_player;
    if (reads_yes(p, "seeking")) {
      pb.last_seek_seen = now;
      buffering = true;
    } else {
      // The low-latency profile never pauses for the cache, so a dry demuxer counts too.
      auto state = mpv::get_property_string(p, "demuxer-cache-state");
      buffering = reads_yes(p, "paused-for-cache") || (state && demuxer_underrun(*state));
    }
    if (app.ui.frame_counter % kQualityEveryFrames == 0)
      if (auto h = mpv::get_property_string(p, "height")) quality = quality_from_height(*h);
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
        t.watched += now - *t.playing_since;
        t.playing_since.reset();
      }
      auto end_of_stall = [&] {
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
        if (recent_seek)
          t.buffering_since.reset();
        else if (buffering && !paused) {
          if (!t.buffering_since) t.buffering_since = now;
        } else
          end_of_stall();
      } else if (recent_seek) {
        t.buffering_since.reset();
      } else {
        end_of_stall();
      }
    }
  }
  if (pause_changed) send_heartbeat();
  if (stall) post_stall(*stall);
  search_miss_step(app, now);
}

}  // namespace nucleo
