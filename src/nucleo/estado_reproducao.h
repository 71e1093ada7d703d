#pragma once
// Playback state records held by the App. The playback engine fills them; the core reads
// them (repaint cadence, now-playing record, the pump's staleness checks). GUI thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reproducao/ao_vivo.h"
#include "mpv/player.h"
#include "nucleo/mensagem.h"

namespace nucleo {

using Instant = std::chrono::steady_clock::time_point;

// The playback engine's records, as the App holds them.
using PlayerRef = mpv::PlayerRef;            // a player, shared by reference count
using UpscalingMode = mpv::UpscalingMode;    // 0 off, 1 hd, 2 ultra
using LivePlayback = reproducao::LivePlayback;      // the live channel of a screen
using SecondScreen = reproducao::SecondScreen;      // two-screen mode's other half
using RadioPlayback = reproducao::RadioPlayback;    // the radio on the main player
using BestSourceWait = reproducao::BestSourceWait;  // the channel whose best source is awaited

enum class Page : uint8_t {
  Live = 0, Home = 1, Films = 2, Series = 3, Animes = 4, Doramas = 5, Favourites = 6,
  Adult = 7, Events = 8, OnDemand = 9, Radios = 10, Search = 11, Settings = 12,
};

struct EpisodeContext {
  std::string series_name;
  std::string version;
  std::vector<SeasonEpisodeEntry> season_entries;
  uint32_t season = 0, episode = 0;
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
  std::vector<IntroMarker> intro_markers;
  double position = 0, duration = 0;
  bool started = false;
  std::optional<Instant> countdown_started_at;
  bool next_prompt_dismissed = false;
};

struct OpeningVideo {
  uint8_t phase = 255;  // 255 none, 0 playing, 1 ending, 2 finished
  bool position_seen = false;
  Instant phase_time{};
  PlayerRef player;
};
inline constexpr uint8_t kOpeningNone = 255, kOpeningPlaying = 0, kOpeningEnding = 1, kOpeningFinished = 2;

}  // namespace nucleo
