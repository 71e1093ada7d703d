#pragma once
// The narrow interfaces through which the core reaches the other subsystems and the GUI
// toolkit. The App holds one of each (`Services`); `montagem.cpp` builds the real ones,
// tests build fakes (tests/apoio). The ports of the second group may be left empty (null)
// and the core skips them: on-demand playback, the library pages' data, the periphery
// steps (update checks, watch progress, stall reports, the opening video), the phone link
// and the desktop media controls. All calls are made on the GUI thread, except
// `GuiPort::wake`.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "catalogo/imagens.h"
#include "connect/estado.h"
#include "epg/eventos.h"
#include "nucleo/canal_trabalho.h"
#include "nucleo/estado_tela.h"
#include "nucleo/mensagem.h"
#include "reproducao/ao_vivo.h"

namespace nucleo {

struct App;

// A texture uploaded to the GUI; dropping the last reference frees it.
using TextureHandle = catalogo::TextureHandle;

// The GUI toolkit as the core uses it.
class GuiPort {
 public:
  virtual ~GuiPort() = default;
  // A callable that any thread may run, even after the App is gone, to get a frame soon.
  virtual std::function<void()> waker() = 0;
  virtual void request_repaint_after(std::chrono::milliseconds after) = 0;
  virtual void install_fonts_and_theme() = 0;
  // The OpenGL renderer's name (GL_RENDERER) of the window's context; empty when unknown.
  virtual std::string gl_renderer() { return {}; }
  // Linear filtering both ways, clamped edges, no mipmaps.
  virtual TextureHandle upload_texture(const std::string& key, const DecodedImage& image) = 0;
  // Makes the toolkit see a key pressed in this frame and released in the next.
  virtual void inject_key(Key key) = 0;
  virtual void inject_text(const std::string& text) = 0;
  // A text field holds the keyboard focus.
  virtual bool text_field_focused() = 0;
  virtual void clear_focus() = 0;
  // Zoom inputs: the GUI's pixels per point, the screen width in points, the window's
  // native pixels per point (0 when the window reports none).
  virtual float pixels_per_point() = 0;
  virtual float screen_width_points() = 0;
  virtual float native_pixels_per_point() = 0;
  virtual float zoom() = 0;
  virtual void set_zoom(float zoom) = 0;
  // Compact window: dragging with the primary button where no widget is.
  virtual void set_window_drag(bool allowed) = 0;
  virtual void hide_pointer_this_frame() = 0;
  // Asks the desktop for the user's attention (the task bar flashes until focused).
  virtual void request_attention() {}
};

// Subsystem 2: the playback engine.
class PlaybackPort {
 public:
  virtual ~PlaybackPort() = default;
  virtual std::string resolve_libmpv_path() = 0;
  virtual tl::expected<PlayerRef, std::string> create_player(const std::string& libmpv_path,
                                                             UpscalingMode mode,
                                                             bool pass_through) = 0;
  virtual void set_property_string(const PlayerRef& p, const std::string& name,
                                   const std::string& value) = 0;
  virtual void loadfile(const PlayerRef& p, const std::string& path) = 0;
  virtual void run_command(const PlayerRef& p, const std::vector<std::string>& args) = 0;
  virtual void set_sub_delay(const PlayerRef& p, double seconds) = 0;
  virtual void start_disabled_server_poller(WorkerSender s) = 0;
  virtual void open_live_channel(App& app, uint64_t row, uint64_t source_index, bool probe) = 0;
  // A best-source answer: taken only while that channel's answer is awaited.
  virtual void take_best_source_answer(App& app, const BestSourceChosen& answer) = 0;
  virtual void autoplay_last_channel(App& app) = 0;
  virtual void toggle_pause(App& app) = 0;
  // Frame steps of the players: events, watchdogs, second screen, position (frame step 3),
  // and the video paint callbacks (drawing). The first is true when a player reported
  // something or a watchdog acted.
  virtual bool player_events_and_watchdogs(App& app) = 0;
  virtual void paint_video(App& app) = 0;
};

// Subsystem 2: on-demand playback (films and episodes).
class OnDemandPort {
 public:
  virtual ~OnDemandPort() = default;
  virtual void play_pending_vod_request(App& app) = 0;
  virtual void play_vod_source(App& app, const std::string& key, std::vector<std::string> sources,
                               size_t index, bool announce) = 0;
  virtual void start_resolved_film(App& app, const std::string& name,
                                   std::vector<std::string> addresses) = 0;
  virtual void play_series_episode(App& app, const std::string& series,
                                   const SeasonEpisodeEntry& entry,
                                   const std::vector<SeasonEpisodeEntry>& season,
                                   std::vector<std::string> addresses) = 0;
  virtual void report_vod_sources_exhausted(App& app, const std::string& key, size_t sources) = 0;
  virtual void start_subtitle_download(App& app, const SubtitleOffer& offer) = 0;
  // What the pages, the player screen and the keys start.
  virtual void play_film(App& app, const std::string& name, std::vector<std::string> sources) = 0;
  virtual void play_episode_with_preferred_source(App& app, const std::string& series,
                                                  const SeasonEpisodeEntry& entry,
                                                  std::vector<SeasonEpisodeEntry> season) = 0;
  virtual void play_selected_episode(App& app) = 0;
  virtual bool play_next_episode(App& app) = 0;
  virtual void open_saved_title(App& app, const SavedTitleRef& ref) = 0;
  // Frame step 3 while a title is current: a main player code, the start watchdog, and,
  // after the repaint request, the position read with the next-episode countdown. The last
  // two are true when they changed what the screen shows.
  virtual void player_event(App& app, PlayerEvent event) = 0;
  virtual bool start_watchdog(App& app, Instant now) = 0;
  virtual bool position_step(App& app) = 0;
};

// Subsystem 3: the on-demand library's data (index, section lists, title sheets).
class LibraryPort {
 public:
  virtual ~LibraryPort() = default;
  virtual void start_vod_index(WorkerSender s) = 0;
  virtual void build_section_title_index(App& app, std::vector<SectionRecord> records) = 0;
  virtual std::optional<std::string> lookup_title_cover(const TitleSheetIndex& index,
                                                        const std::string& name,
                                                        bool is_series) = 0;
  // The film database's facts of a title, from the cache: its logo and its cover.
  virtual std::optional<std::string> cached_title_field(const std::string& name,
                                                        bool is_series) = 0;
  virtual std::optional<std::string> cached_title_poster(const std::string& name,
                                                         bool is_series) = 0;
  // Fetches a title's facts once per run into the cache (when the title sheets know it).
  virtual void request_title_details(App& app, const std::string& name, bool is_series) = 0;
  // Fetches a title's facts into the cache ahead of need (a title starting to play); it
  // does not count as the title's one request, so a failed prefetch leaves that request.
  virtual void prefetch_title_metadata(App& app, const std::string& name, bool is_series) = 0;
  // A season's episode descriptions when cached, else null after starting its one fetch.
  virtual std::shared_ptr<const std::vector<catalogo::EpisodeInfo>> request_season_episodes(
      App& app, const std::string& series_name, uint32_t season) = 0;
  // The intro markers of an episode starting to play, when the series has a database id;
  // they arrive as IntroMarkersLoaded under `title_key`.
  virtual void start_intro_markers(App& app, const std::string& series_name,
                                   const std::string& title_key, uint32_t season,
                                   uint32_t episode) = 0;
  virtual std::optional<std::string> find_title_image_by_name(App& app, const std::string& name,
                                                              bool is_series) = 0;
  // Opens the details card of a title (cached facts at once, else one fetch).
  virtual void open_title_details(App& app, const std::string& name, bool is_series,
                                  catalogo::DetailsOrigin origin) = 0;
  // The person page, with its credits and details fetched by two workers.
  virtual void open_person_page(App& app, uint32_t id, const std::string& name,
                                std::optional<std::string> photo) = 0;
};

// Subsystem 3: catalogue, channel lists, radios, images.
class CataloguePort {
 public:
  virtual ~CataloguePort() = default;
  virtual std::vector<ChannelEntry> load_catalogue_file(const std::string& name) = 0;
  virtual void start_catalogue_refresh(WorkerSender s, const catalogo::CatalogueFileRow& row) = 0;
  virtual void start_custom_m3u(WorkerSender s) = 0;
  virtual std::vector<RadioEntry> collect_radio_entries(std::string_view text) = 0;
  virtual void rebuild_channel_list(App& app) = 0;
  // A catalogue list arrived: replaces that input and rebuilds.
  virtual void apply_channel_list(App& app, std::vector<ChannelEntry> channels,
                                  bool restricted) = 0;
  // An extra list arrived: a non-empty one replaces its origin's list and rebuilds (true).
  virtual bool apply_extra_channels(App& app, ExtraChannelsLoaded message) = 0;
  virtual std::string channel_category_name(const ChannelEntry& c) = 0;
  virtual std::string strip_year_suffix(const std::string& name) = 0;
  // Six loaders sharing the App's image queue.
  virtual void start_image_loaders(App& app, WorkerSender s) = 0;
  // Hands the frame's image requests to the loaders (leaves them empty); requests that
  // fall off the full queue come back as ImageRequestDropped.
  virtual void flush_image_requests(App& app) = 0;
};

// Subsystem 7: programme guide and sports agenda.
using SportsAgendaInput = epg::EventChannelRef;
class GuidePort {
 public:
  virtual ~GuidePort() = default;
  virtual void refresh_programme_guide(App& app) = 0;
  virtual void start_sports_events_load(WorkerSender s, std::vector<SportsAgendaInput> input) = 0;
  virtual std::optional<std::string> current_programme_title(const std::string& channel) = 0;
};

// The web remote as the settings page shows it.
struct WebRemoteSummary {
  std::optional<std::string> address;        // the page's address, once published
  std::optional<uint16_t> unavailable_port;  // the port it could not listen on
  size_t approved_browsers = 0;
  std::string unavailable_reason;  // the system's reason; empty when another program holds it
};

// Subsystem 8: remote control.
class RemotePort {
 public:
  virtual ~RemotePort() = default;
  virtual void typeahead_push_char(App& app, char c) = 0;
  virtual void handle_key_action(App& app, Key key, uint8_t modifiers) = 0;
  // The web remote server, started once per process; it sends keys and digits on `s`.
  virtual void start_web_remote_server_once(WorkerSender s) = 0;
  // One message of an approved phone ("t" and the whole object); ignored by default.
  virtual void execute_phone_command(App&, const std::string&, const nlohmann::json&) {}
  // Every frame: a phone's play request waiting for its title; nothing by default.
  virtual void resolve_pending_remote_play(App&) {}
  // What phones mirror of the television; null when there is no remote control.
  virtual nlohmann::json build_tv_state(App&) { return nullptr; }
  // The web remote as the settings page shows it, and forgetting its approved browsers.
  virtual WebRemoteSummary web_remote_summary() { return {}; }
  virtual void forget_web_remote_browsers() {}
};

// The running phone link as the settings page shows it.
struct PhoneLinkSummary {
  uint16_t port = 0;
  std::optional<std::string> lan_ipv4;  // the computer's local network address
  size_t paired_phones = 0;             // read under the paired list's lock
};

// Subsystem 9: the phone link. Every call but the start does nothing (or gives the empty
// answer) while the link is not running.
class PhoneLinkPort {
 public:
  virtual ~PhoneLinkPort() = default;
  // Running, or (port, the system's description) when listening failed. `wake` asks the
  // GUI for a frame; the link calls it from its own threads.
  virtual tl::expected<void, std::pair<uint16_t, std::string>> start_phone_link(
      PhoneEvents events, std::function<void()> wake) = 0;
  virtual bool running() = 0;
  // The user's answer to the permission window.
  virtual void answer_pairing_request(uint64_t connection_id, bool allow) = 0;
  // What each phone chose to hear, in the order they chose.
  virtual std::vector<connect::PhoneAudioChoice> phone_audio_choices() = 0;
  virtual void set_playing_players(std::vector<connect::PlayingPlayer> players) = 0;
  virtual void offer_text_request(std::optional<connect::TextRequest> request) = 0;
  // Pushes the phone state to the approved phones (unchanged states only when forced).
  // The television's last state, kept for the next pushes.
  virtual void store_tv_state(nlohmann::json) {}
  virtual void push_phone_state(bool forced) = 0;
  virtual bool any_phone_approved() = 0;
  // Playback's view of the link: sound routing and the relay.
  virtual reproducao::PhoneLinkHooks& hooks() = 0;
  // Nothing while the link is not running.
  virtual std::optional<PhoneLinkSummary> summary() { return std::nullopt; }
  // Empties the paired list and shuts every phone's connection down both ways (the caller
  // deletes the paired-phones file).
  virtual void forget_paired_phones() {}
};

// The desktop media controls (media keys and the now-playing display).
class MediaControlsPort {
 public:
  virtual ~MediaControlsPort() = default;
  virtual bool has_controls() = 0;
  virtual std::optional<MediaKeyCommand> next_media_key() = 0;
  virtual void update(const std::optional<NowPlaying>& record, bool paused) = 0;
};

// Subsystems 4-6: what the frame draws.
class ScreensPort {
 public:
  virtual ~ScreensPort() = default;
  virtual void paint_app_background(App& app) = 0;
  virtual void show_top_bar(App& app, bool over_video) = 0;
  virtual void draw_page_content(App& app) = 0;
  virtual void draw_guide_window(App& app) = 0;
  virtual void draw_channel_list_panel(App& app) = 0;
  virtual void show_player_screen(App& app) = 0;
};

// The core's own steps that reach the window: screen switching, channel-number commit,
// status line and windows, screenshot mode.
class CoreStepsPort {
 public:
  virtual ~CoreStepsPort() = default;
  virtual void set_screen(App& app, Page page) = 0;
  virtual void channel_number_commit(App& app) = 0;
  virtual void screenshot_step(App& app) = 0;
  virtual void draw_status_line(App& app) = 0;
  virtual void draw_shortcuts_window(App& app) = 0;
  virtual void draw_update_notice(App& app) = 0;
  virtual void draw_phone_permission_window(App& app) = 0;
  // The web remote's permission request on screen, if any (drawn only while no phone's is).
  virtual void draw_web_remote_permission_window(App&) {}
};

// The periphery of the frame: update check, watch progress, stall reports and the
// opening video's own frames.
class PeripheryPort {
 public:
  virtual ~PeripheryPort() = default;
  // The user's check (UpdateAvailable or NoUpdateAvailable) and the start and hourly one
  // (UpdateAvailable only).
  virtual void start_update_check(WorkerSender s) = 0;
  virtual void start_background_update_check(WorkerSender s) = 0;
  virtual void stall_and_search_miss(App& app) = 0;
  virtual void save_watch_progress_tick(App& app, bool force) = 0;
  // Advances the opening video (while its phase is not none).
  virtual void opening_video_step(App& app) = 0;
  virtual void paint_opening_only(App& app) = 0;
  virtual void draw_opening_veil(App& app) = 0;
};

// The first group is always present; the second may be null (not built yet).
struct Services {
  std::unique_ptr<GuiPort> gui;
  std::unique_ptr<PlaybackPort> playback;
  std::unique_ptr<CataloguePort> catalogue;
  std::unique_ptr<GuidePort> guide;
  std::unique_ptr<RemotePort> remote;
  std::unique_ptr<ScreensPort> screens;
  std::unique_ptr<CoreStepsPort> core;

  std::unique_ptr<OnDemandPort> on_demand;
  std::unique_ptr<LibraryPort> library;
  std::unique_ptr<PeripheryPort> periphery;
  std::unique_ptr<PhoneLinkPort> phone;
  std::unique_ptr<MediaControlsPort> media;
};

}  // namespace nucleo
