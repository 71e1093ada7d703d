/*
 * Turns the App's playback state into the JSON that phones mirror. `build_tv_state` fills the
 * common fields, then picks one of three shapes in order: on-demand title, radio, live sides. Each
 * shape adds its entries through `screen_object` and `source_object`, so phones read the same
 * fields in every mode. Live delays come from a callable passed in, for which
 * `relay_behind_live_edge` supplies the relay's version.
 */
#include "controle/estado_tv.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "catalogo/lista_canais.h"
#include "connect/hls.h"
#include "connect/rele.h"
#include "nucleo/app.h"
#include "nucleo/motor_ao_vivo.h"
#include "reproducao/multitela.h"

namespace controle {
namespace {

using nlohmann::json;
using nucleo::App;
using nucleo::Page;

// Phones start this far behind when the television's own delay is unknown.
constexpr int64_t kUnknownLiveOffsetMs = 12'000;

// Missing values become JSON null instead of being left out, so the keys are present in every
// source.
json source_object(const std::string& url, const std::optional<std::string>& referer,
                   const std::optional<std::string>& user_agent) {
  return json{{"url", url},
              {"referer", referer ? json(*referer) : json(nullptr)},
              {"userAgent", user_agent ? json(*user_agent) : json(nullptr)},
              {"keyId", nullptr},
              {"key", nullptr}};
}

// `sources` carries just the source in use, while `sourceIndex` is its position in the
// television's own list.
json screen_object(uint64_t idx, const std::string& channel, uint64_t num, const std::string& logo,
                   const std::string& program, uint64_t source_index, json source,
                   int64_t live_offset) {
  return json{{"idx", idx},
              {"channel", channel},
              {"num", num},
              {"logo", logo},
              {"program", program},
              {"sourceIndex", source_index},
              {"sources", json::array({std::move(source)})},
              {"liveOffset", live_offset}};
}

// Seconds to whole milliseconds, 12.5 becoming 12500; results too large for 64 bits saturate
// instead of overflowing.
int64_t millis(double seconds) {
  return connect::saturating_i64(seconds * 1000.0);
}

// An open guide is reported only on the live page; pages without a case here, such as films, read
// as "home".
std::string page_name(const App& app) {
  switch (app.ui.current_page) {
    case Page::Live:
      return app.ui.guide_open ? "guide" : "live";
    case Page::Search:
      return "search";
    case Page::Settings:
      return "settings";
    default:
      return "home";
  }
}

}  // namespace

// Takes the player's last watched "time-pos" and places it in the relay's history for that player
// at the current clock time. If any step has no answer the delay is unknown, and `build_tv_state`
// puts its default in its place.
BehindLiveEdge relay_behind_live_edge() {
  return [](const mpv::PlayerRef& player) -> std::optional<int64_t> {
    if (!player) return std::nullopt;
    auto text = mpv::watched_property(*player, "time-pos");
    if (!text) return std::nullopt;
    auto seconds = connect::parse_f64(*text);
    if (!seconds) return std::nullopt;
    auto live = connect::live_stream_time(connect::history_map(), player->player_id(), *seconds,
                                          static_cast<int64_t>(connect::unix_time_ms()));
    if (!live) return std::nullopt;
    return live->behind_ms;
  };
}

json build_tv_state(App& app, const BehindLiveEdge& behind) {
  const bool multi = app.live.second_screen.has_value();
  json state = json::object();
  state["t"] = "state";
  state["screen"] = page_name(app);
  state["multi"] = multi;
  // Without a second screen the focus is reported as side 0, whatever `audio_focus` holds.
  state["active"] = multi ? static_cast<uint64_t>(app.live.audio_focus) : uint64_t{0};
  // Percent becomes a fraction held within 0 to 1: 45 gives 0.45, and 130 gives 1.0.
  state["volume"] = std::clamp(static_cast<double>(app.playback.volume_percent) / 100.0, 0.0, 1.0);
  state["mute"] = app.playback.muted;
  json screens = json::array();
  // Falls back to 12 seconds both when no callable was given and when it has no answer for this
  // player.
  auto offset = [&](const mpv::PlayerRef& player) {
    auto b = behind ? behind(player) : std::nullopt;
    return b ? *b : kUnknownLiveOffsetMs;
  };

  if (const auto& vod = app.playback.current_vod) {
    // A source index past the list gives an empty address rather than reading out of bounds.
    const std::string url =
        vod->source_index < vod->sources.size() ? vod->sources[vod->source_index] : std::string();
    // The title starts as the key, which films keep; an episode shows its series name, with season
    // and episode as subtitle.
    std::string title = vod->key, subtitle;
    if (vod->episode) {
      title = vod->episode->series_name;
      subtitle = "Temporada " + std::to_string(vod->episode->season) + " · Episódio " +
                 std::to_string(vod->episode->episode);
    }
    state["mode"] = "vod";
    state["playing"] = vod->started && !app.playback.vod_paused;
    state["vod"] = json{{"title", title},
                        {"subtitle", subtitle},
                        {"pos", millis(vod->position)},
                        {"dur", millis(vod->duration)},
                        {"key", title},
                        {"url", url}};
    // An on-demand title has no channel number and no live edge, so both are sent as 0.
    screens.push_back(screen_object(0, title, 0, "", subtitle, vod->source_index,
                                    source_object(url, std::nullopt, std::nullopt), 0));
  } else if (const auto& radio = app.live.current_radio) {
    state["mode"] = "radio";
    state["playing"] = radio->started;
    mpv::PlayerRef side0;
    // Radio plays on side 0, so that side's player is looked up to measure the delay; if there is
    // none, the default is sent.
    nucleo::with_live_engine(app, [&](auto& c, auto& h) {
      for (const auto& p : reproducao::list_playing_players(c, h))
        if (p.side == 0) {
          side0 = p.player;
          break;
        }
    });
    screens.push_back(screen_object(0, radio->name, 0, radio->logo.value_or(""), "Rádio ao vivo", 0,
                                    source_object(radio->url, std::nullopt, std::nullopt),
                                    side0 ? offset(side0) : kUnknownLiveOffsetMs));
  } else {
    bool playing = false;
    std::vector<reproducao::LiveScreen> sides;
    nucleo::with_live_engine(app,
                             [&](auto& c, auto&) { sides = reproducao::list_live_screens(c); });
    const auto& channels = app.live.channels();
    for (const auto& side : sides) {
      // The row is checked against the present list, because a side may hold a row the list no
      // longer has; such a side is left out.
      if (!side.live || side.live->channel_row >= channels.size()) continue;
      const auto& channel = channels[side.live->channel_row];
      // While the restricted list is hidden, a side playing one of its channels is left out of
      // what phones see.
      if (!app.live.channel_lists.restricted_enabled &&
          catalogo::channel_category_name(channel) == "Adulto")
        continue;
      if (channel.sources.empty()) continue;
      // The channel's first source stands in when the side's index is past the list; the check
      // above ensures there is one.
      const auto& source = side.live->source_index < channel.sources.size()
                               ? channel.sources[side.live->source_index]
                               : channel.sources.front();
      // True once any reported side has started; sides skipped above do not count.
      playing = playing || side.live->started;
      std::string program;
      if (app.services.guide)
        program =
            app.services.guide->current_programme_title(std::string(channel.name())).value_or("");
      // The number sent is the row plus one, so row 11 shows as 12, the number a viewer types to
      // open it.
      screens.push_back(screen_object(
          side.side, std::string(channel.name()), side.live->channel_row + 1,
          std::string(channel.logo().value_or("")), program, side.live->source_index,
          source_object(source.url, source.referer(), source.agent()), offset(side.player)));
    }
    // Sides that were all skipped also give "idle", since the mode follows what was reported, not
    // what the engine plays.
    state["mode"] = screens.empty() ? "idle" : "live";
    state["playing"] = playing;
  }
  state["screens"] = std::move(screens);
  return state;
}

}  // namespace controle
