#pragma once
// What plays, as two parts of the App: `LiveState` (the live channel lists, the channel of
// each screen, the radio, the best-source answer awaited) and `PlaybackState` (the players,
// the title on screen and the playback settings). Plain records, changed on the GUI thread
// only: by the live engine through a LiveContext, by the core and by the screens.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogo/biblioteca.h"
#include "catalogo/lista_canais.h"
#include "catalogo/metadados.h"
#include "mpv/player.h"
#include "reproducao/ao_vivo.h"
#include "reproducao/pedidos.h"

namespace reproducao {

// Digits typed for a channel number, and when the last one came.
struct TypeAhead {
  std::string text;
  Instant at{};
};

struct LiveState {
  // The catalogue, restricted and extra inputs, the favourites, the restricted switch, the
  // shown list (`channel_lists.channels`) and its selected row.
  catalogo::LiveChannelList channel_lists;
  std::string channel_search_text;
  TypeAhead typeahead;
  std::optional<std::string> remembered_channel_name;

  std::optional<LivePlayback> live_playback;
  std::optional<BestSourceWait> best_source_wait;
  std::optional<std::string> access_token;
  std::optional<SecondScreen> second_screen;
  uint8_t audio_focus = 0;
  std::optional<RadioPlayback> current_radio;
  bool last_channel_autoplayed = false;

  const catalogo::ChannelRows& channels() const { return channel_lists.channels; }
};

struct EpisodeContext {
  std::string series_name;
  std::string version;
  std::vector<catalogo::SeasonEpisodeEntry> season_entries;
  uint32_t season = 0, episode = 0;
};

// A resume seek on its way: until a position reads near the target (or past the first
// minute, watched anew), the player may report the opening seconds, which must not touch
// the saved entry.
struct ResumeSeek {
  double target = 0;
  Instant at{};
};

// The host of the source that played the last episode of a series, so the next episode
// starts on the same host when it has a link there.
struct PreferredSourceMemory {
  std::string series;
  std::string host;     // without a leading "www."
  size_t position = 0;  // its place among that episode's own links
  bool operator==(const PreferredSourceMemory&) const = default;
};

using catalogo::SavedTitleRef;

// A saved title that waits for the films or series list of its base.
struct PendingVodRequest {
  std::string name;
  bool is_series = false;
};

struct CurrentVod {
  std::string key;
  std::vector<std::string> sources;
  size_t source_index = 0;
  std::vector<SubtitleOffer> subtitle_offers;
  std::optional<SubtitleOffer> chosen_subtitle;
  double subtitle_delay = 0;
  std::optional<std::string> subtitle_error;
  bool alternatives_searched = false;
  std::optional<EpisodeContext> episode;
  std::vector<catalogo::IntroMarker> intro_markers;
  double position = 0, duration = 0;
  bool started = false;
  std::optional<ResumeSeek> resume_seek;
  std::optional<Instant> countdown_started_at;
  bool next_prompt_dismissed = false;
  Instant opened_at{};
};

// Now-playing record pushed to the desktop media controls.
struct NowPlaying {
  std::string title;
  std::string subtitle;
  std::optional<std::string> image_address;
  uint8_t buttons_off = 0;  // 1 live or radio, 0 on demand
  bool operator==(const NowPlaying&) const = default;
};
// Media keys: 0 play, 1 pause.
enum class MediaKeyCommand : uint8_t { Play = 0, Pause = 1 };

struct PlaybackState {
  PlayerRef main_player;
  std::optional<std::string> player_error;
  PlayerRef second_player;

  // On demand.
  std::optional<CurrentVod> current_vod;
  std::optional<std::string> pending_resolution_key;
  std::optional<PreferredSourceMemory> preferred_source_memory;
  std::optional<PendingVodRequest> pending_vod_request;
  std::optional<std::pair<std::string, double>> remote_start_position;
  // The address a phone last had the player open: libmpv reaches it, and every address it
  // leads to, only through the guarded proxy.
  std::optional<std::string> phone_address;
  std::optional<Instant> last_seek_seen;
  // The main player's last position while playing, and when it last moved (stalls).
  std::optional<std::pair<double, Instant>> position_moved;

  // Settings.
  uint32_t volume_percent = 100;  // 0..130
  bool muted = false;
  bool vod_paused = false;
  float playback_speed = 1.0f;
  bool fill_screen = false;
  UpscalingMode upscaling_mode = UpscalingMode::Hd;
  // Why the level started off without a saved choice (a software renderer); cleared by
  // the user's own choice.
  std::optional<std::string> upscaling_off_reason;
  // Why the players' deband filter is off (a software renderer, read at start); nothing
  // while it is on.
  std::optional<std::string> deband_off_reason;
  bool audio_pass_through = false;

  // What was last pushed to the media controls, and when.
  std::optional<NowPlaying> media_last_pushed;
  bool media_last_paused = false;
  std::optional<Instant> media_last_update_at;
};

}  // namespace reproducao
