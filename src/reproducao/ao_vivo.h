#pragma once
// Live playback state: the live channel of each screen, the second screen of two-screen
// mode, the radio on the main player, and the best-source answer being waited for.
// Plain records held by the App and changed only on the GUI thread by the playback
// engine's operations (fonte_preferida, failover, multitela, controles, vigia).
//
// Channels are named by row (index into the live channel list) and by name: a list rebuild
// (catalogue refresh, M3U arrival, a disabled-server change) moves rows, and the name is
// what keeps a waiting answer or a running screen on the same channel
// (`relocate_live_rows`).
//
// How the App drives it: each frame, step 3, `watch_players` (vigia.h); when the
// best-source answer arrives, `take_best_source_answer`; after every rebuild of the live
// list, `relocate_live_rows` (fonte_preferida.h). Inputs call the operations of
// fonte_preferida.h, multitela.h and controles.h directly.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogo/canal.h"
#include "mpv/player.h"

namespace reproducao {

// The binding's types, as this engine names them.
using mpv::MpvPlayer;
using mpv::PlayerEvent;
using mpv::PlayerRef;
using mpv::UpscalingMode;

using Instant = std::chrono::steady_clock::time_point;

// What the live pace rule (`check_live_pace`, vigia.h) remembers of a started source
// between frames. A new open starts it afresh.
struct LivePace {
  // The last reading: when, and the position then.
  std::optional<Instant> read_at{};
  std::optional<double> position{};
  // A moment at which playback was keeping pace with the clock, and the position then: how
  // far playback fell behind since is how far it is from the broadcast's edge.
  std::optional<std::pair<Instant, double>> lag_mark{};
  // Since when the picture has not gone past `top`, the furthest position it reached;
  // the skips ahead tried during that time (how far, and when the first was).
  struct Stand {
    Instant since{};
    std::optional<double> top{};
    double skipped = 0.0;
    std::optional<Instant> skipped_at{};
  };
  std::optional<Stand> stand{};
  // Since when playback has kept losing time on the clock (wall time not shown as smooth
  // play), how much, and how long the cache was dry meanwhile. `checked_at` and
  // `lost_at_check` look back five seconds at a time: a stretch that kept pace ends it.
  struct Losing {
    Instant since{};
    double lost = 0.0;
    double starved = 0.0;
    Instant checked_at{};
    double lost_at_check = 0.0;
  };
  std::optional<Losing> losing{};
};

// The live channel shown on one screen.
struct LivePlayback {
  Instant opened_at{};           // last open of the current source (monotonic)
  uint64_t channel_row = 0;      // index into the live channel list
  std::string channel_name;      // the channel's identity across list rebuilds
  uint64_t source_index = 0;     // zero-based, within the channel's sources
  uint32_t reconnect_count = 0;  // reconnects made on the current source
  bool started = false;          // the player reported Started for this source
  bool second_pass = false;      // the failover started its second pass over the sources
  LivePace pace{};               // what the pace rule (vigia.h) has seen since the start
};

// Two-screen mode: the unfocused half's channel and player.
struct SecondScreen {
  std::optional<LivePlayback> live;  // absent while that half has no channel
  PlayerRef player;
};

// The radio playing on the main player.
struct RadioPlayback {
  std::string name;
  std::string url;
  std::optional<std::string> logo;
  Instant opened_at{};
  bool started = false;
};

// The channel a best-source worker is answering for.
struct BestSourceWait {
  uint64_t row = 0;
  std::string channel_name;
};

// The best-source worker's answer (carried to the GUI thread as a worker message).
struct BestSourceChosen {
  uint64_t row = 0;
  std::string channel_name;
  uint64_t source_index = 0;
};

// --- what the operations work on -------------------------------------------------------

// The App fields the live operations read and write, by reference (the App keeps its own
// fields; it builds this view for each call). GUI thread only.
struct LiveContext {
  PlayerRef& main_player;                      // the focused player
  PlayerRef& second_player;                    // spare kept after the second screen closed
  std::optional<SecondScreen>& second_screen;  // absent in one-screen mode
  uint8_t& audio_focus;                        // side of the main player; 0 with one screen
  std::optional<LivePlayback>& live_playback;  // the main screen's channel
  std::optional<BestSourceWait>& best_source_wait;
  const catalogo::ChannelRows& live_channels;
  uint64_t& selected_channel_row;
  std::optional<RadioPlayback>& current_radio;
  bool& last_channel_autoplayed;
  uint32_t& volume_percent;  // 0..130, every player
  bool& muted;               // the user's mute switch
  bool& vod_paused;
  float& playback_speed;
  bool& fill_screen;
  Instant& overlay_until;
  bool audio_pass_through;
  UpscalingMode upscaling_mode;
  const std::optional<std::string>& access_token;  // bearer token of the data service
  const std::optional<std::string>&
      data_service;  // its address, scheme included, no "/" at the end
};

// The phone link's side of playback: its HLS relay and where the sound plays.
class PhoneLinkHooks {
 public:
  virtual ~PhoneLinkHooks() = default;
  virtual bool phone_link_active() const = 0;
  virtual uint16_t phone_link_port() const = 0;
  // Live playlists go through the link's relay (only once the relay serves them).
  virtual bool relay_active() const { return false; }
  // The relay address that serves `url` to player `player_id` (the TV's request).
  virtual std::string relay_url(const std::string& host, const std::string& url,
                                const std::optional<std::string>& referrer,
                                const std::optional<std::string>& user_agent,
                                uint64_t player_id) const = 0;
  // "0" or "1" (the side the television plays) or "mute"; "0" when the link is off.
  virtual std::string tv_audio_state() const = 0;
  virtual void set_tv_audio_state(const std::string& state) = 0;
  virtual bool any_phone_takes_audio() const = 0;
};

// Placeholder until the phone link exists: never active, the television plays side 0.
class NoPhoneLink final : public PhoneLinkHooks {
 public:
  bool phone_link_active() const override { return false; }
  uint16_t phone_link_port() const override { return 0; }
  std::string relay_url(const std::string&, const std::string& url,
                        const std::optional<std::string>&, const std::optional<std::string>&,
                        uint64_t) const override {
    return url;
  }
  std::string tv_audio_state() const override { return "0"; }
  void set_tv_audio_state(const std::string&) override {}
  bool any_phone_takes_audio() const override { return false; }
};

// What the live operations need from the rest of the App. GUI thread only, except the
// sink handed out by `best_source_sink`, which workers call.
class LiveHost {
 public:
  virtual ~LiveHost() = default;

  // status_line := (text, now).
  virtual void set_status_line(std::string text) = 0;
  // A status line that stays until the user acts (or a long time): what the user must not
  // miss by looking away.
  virtual void set_lasting_status_line(std::string text) = 0;

  // What a player made here calls, from any thread, to get a frame soon.
  virtual std::function<void()> waker() { return {}; }

  // Telemetry events (kind "live" here).
  virtual void report_play_start(std::string_view kind, const std::string& title,
                                 const std::string& url, uint64_t source_number, bool announce) = 0;
  virtual void report_play_ok(std::string_view kind, const std::string& title,
                              const std::string& url, uint64_t source_number,
                              uint64_t startup_millis) = 0;
  virtual void report_source_fail(std::string_view kind, const std::string& title,
                                  const std::string& url, uint64_t source_number,
                                  const std::string& reason) = 0;
  virtual void report_channel_down(std::string_view kind, const std::string& title,
                                   uint64_t sources) = 0;
  virtual void report_play_stop() = 0;
  virtual void report_error_event(const std::string& text) = 0;

  // Where a best-source answer goes; callable from any thread, any number of times, also
  // after the App is gone (the send is then dropped).
  virtual std::function<void(BestSourceChosen)> best_source_sink() = 0;

  // Rows of the live list that the channel search text lets through, in list order.
  virtual std::vector<uint64_t> visible_channel_rows() = 0;

  // Two-screen mode opened: the live page directly (no page switch), the channel list
  // shown, the guide window closed.
  virtual void show_channel_list_for_second_screen() = 0;
  // Leaving other media for live TV: forget the remembered channel and switch to the live
  // page when elsewhere (the page switch of the core).
  virtual void go_to_live_page() = 0;
  // The opening video is absent or finished.
  virtual bool opening_video_done() = 0;

  // The on-demand side (played titles live in the on-demand module).
  virtual bool vod_current() = 0;
  // A title is current and has reported its start.
  virtual bool vod_started() = 0;
  // Ends the current title for live TV: progress saved now, title cleared, episodes panel
  // closed, "play_stop" reported. The player is left to the next open.
  virtual void end_vod_for_live() = 0;
  // A live channel is being opened: drop a waiting stream resolution and the series'
  // preferred-source memory.
  virtual void clear_vod_requests() = 0;
  // Main player codes and the start watchdog while a title is current.
  virtual void vod_player_event(PlayerEvent event) = 0;
  // True when the watchdog acted (the title failed over to another source).
  virtual bool vod_watchdog(Instant now) = 0;
  // The sources menu on a title: replay it from that source.
  virtual void play_vod_source_index(uint64_t index) = 0;

  virtual PhoneLinkHooks& phone_link() = 0;
};

}  // namespace reproducao
