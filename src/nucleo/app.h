#pragma once
// The application state, owned by the GUI thread: built on the first frame by AppShell
// (`create_app_state`), changed by the frame (`run_frame`) and the message pump
// (`drain_worker_messages`). No other thread touches it; workers report through the
// worker channel. Fields are grouped as the core uses them.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalogo/lista_canais.h"
#include "nucleo/canal_trabalho.h"
#include "nucleo/entrada.h"
#include "nucleo/estado_reproducao.h"
#include "nucleo/portas.h"

namespace nucleo {

class ScreenServices;

struct StatusLine {
  std::string text;
  Instant set_at{};
};
// The status line stays on screen this long.
inline constexpr auto kStatusLineShown = std::chrono::milliseconds(3200);

struct LoadingFlags {
  bool vod_list_loading = false;
  bool highlights_loading = false;
  bool details_loading = false;
  bool person_credits_loading = false;
  bool events_loaded = false;
  bool events_failed = false;
  bool events_loading = false;
  bool radios_loading = false;
  bool section_lists_requested = false;
};

struct TypeAhead {
  std::string text;
  Instant at{};
};

struct SeriesPage {
  std::string key;
  uint32_t scroll_row = 0;
};

struct App {
  // Ports to the other subsystems and the GUI toolkit.
  Services services;
  // What the live screens need beyond the ports (servicos_telas.h); a default set when null.
  std::shared_ptr<ScreenServices> screen_services;

  // Channels to and from other threads.
  WorkerReceiver worker_receiver;
  WorkerSender worker_sender;
  PhoneEvents phone_events;

  // Players.
  PlayerRef main_player;
  std::optional<std::string> player_error;
  PlayerRef second_player;
  OpeningVideo opening_video;

  // Live channel lists: the catalogue, restricted and extra inputs, the favourites, the
  // restricted switch, the shown list (`channels`) and its selected row.
  catalogo::LiveChannelList channel_lists;
  // The same lists under their usual names (views into `channel_lists`, never copies).
  const std::vector<ChannelEntry>& live_channels() const { return channel_lists.channels; }
  std::vector<std::string>& favourite_channels = channel_lists.favourites;
  bool& restricted_unlocked = channel_lists.restricted_enabled;
  uint64_t& selected_channel_row = channel_lists.selected_row;
  std::string channel_search_text;
  TypeAhead typeahead;
  std::optional<std::string> remembered_channel_name;

  // On-demand lists.
  std::vector<VodIndexEntry> vod_index;
  std::string vod_base_key = "A";
  std::vector<FilmEntry> films;
  std::vector<SeriesEntry> series_list;
  std::optional<std::vector<SeriesEntry>> saved_series_list;
  std::map<uint8_t, std::vector<SectionRecord>> section_lists;
  std::vector<HighlightRow> highlights;
  TitleSheetIndex vod_covers;
  std::vector<SearchEntry> search_list;
  std::vector<std::string> favourite_titles;
  std::optional<SeriesPage> open_series_key;
  std::vector<SeasonEpisodeEntry> season_episodes;
  uint32_t selected_season = 0;
  std::optional<std::string> pending_vod_request;
  std::vector<RadioEntry> radios;
  std::vector<EventRecord> sports_events;
  std::optional<Instant> last_events_load;

  // Details and person pages.
  std::optional<std::pair<std::string, uint8_t>> details_key;  // key and kind
  std::optional<TitleMetadata> details;
  std::optional<SearchEntry> details_context;
  std::optional<std::pair<uint32_t, std::string>> person_id;   // id and name
  std::optional<PersonDetails> person_details;
  std::optional<std::string> person_photo;
  std::vector<PersonTitle> person_titles;

  // Caches and image loading.
  // The texture cache (`cache`: a null handle is the pending mark), the requests of the
  // frame being drawn (`frame_requests`), the 342-pixel poster keys (`poster_keys`) and the
  // queue shared with the six image loaders (`queue`).
  catalogo::Images images;
  std::map<std::string, std::vector<SeasonEpisodeEntry>> episodes_cache;
  std::set<std::string> metadata_requests;
  std::set<std::pair<std::string, uint32_t>> season_requests;
  uint64_t data_generation = 0;

  // Live playback.
  std::optional<LivePlayback> live_playback;
  std::optional<BestSourceWait> best_source_wait;
  std::optional<std::string> access_token;
  std::optional<SecondScreen> second_screen;
  uint8_t audio_focus = 0;
  std::optional<RadioPlayback> current_radio;
  bool last_channel_autoplayed = false;
  std::optional<Instant> last_seek_seen;
  uint32_t frame_counter = 0;

  // On-demand playback.
  std::optional<CurrentVod> current_vod;
  std::optional<std::string> pending_resolution_key;
  std::optional<std::pair<std::string, double>> remote_start_position;

  // Playback settings.
  uint32_t volume_percent = 100;  // 0..130
  bool muted = false;
  bool vod_paused = false;
  float playback_speed = 1.0f;
  bool fill_screen = false;
  UpscalingMode upscaling_mode = UpscalingMode::Hd;
  bool audio_pass_through = false;

  // Screens, panels and cursor.
  Page current_page = Page::Live;
  bool channel_list_shown = true;
  bool guide_open = false;
  bool shortcuts_open = false;
  bool episodes_panel_open = false;
  bool compact_window = false;
  bool m3u_editor_open = false;
  std::string m3u_editor_text;
  uint64_t selected_row = 0;
  uint64_t selected_index = 0;
  uint64_t grid_columns = 5;
  bool grid_mode = false;
  uint8_t grid_sort = 0;
  std::string genre_filter;
  std::string library_search_text;
  bool focus_search = false;
  // Ctrl+F: the channel list's search field takes the keyboard on its next frame.
  bool focus_channel_search = false;
  std::optional<UpdateInfo> update_info;
  std::deque<PairingRequest> pairing_requests;

  // Status line, overlay and timers.
  std::optional<StatusLine> status_line;
  Instant overlay_until{};
  std::optional<std::pair<float, float>> last_pointer_pos;
  Instant last_update_check{};
  Instant last_progress_save{};
  Instant last_phone_state_push{};

  LoadingFlags loading_flags;

  // The input of the current frame (the shell fills it; the pump may append).
  FrameInput input;

  // What was last pushed to the media controls, and when.
  std::optional<NowPlaying> media_last_pushed;
  bool media_last_paused = false;
  std::optional<Instant> media_last_update_at;

  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;
};

// Builds the App: the start-up sequence, in its fixed order (GUI thread, first frame).
std::unique_ptr<App> create_app_state(Services services);

// Applies every waiting worker message, then the periodic duties (GUI thread).
void drain_worker_messages(App& app);

// One frame of the App (GUI thread).
void run_frame(App& app);

// Sets the status line to `text` as of now.
void set_status_line(App& app, std::string text);
// Whether the status line is on screen now.
bool status_line_shown(const App& app);

// The start page named by a QUORV_ABA value (byte for byte), or nothing.
std::optional<Page> start_page_from(std::string_view value);

// Settings files, read as the settings page writes them.
UpscalingMode upscaling_from_setting(const std::optional<std::string>& whole_file);
bool pass_through_from_setting(const std::optional<std::string>& whole_file);

// The zoom for a window: width in unscaled pixels / 1280, clamped to 0.9..1.6, rounded to
// a multiple of 0.05.
float automatic_zoom(float pixels_per_point, float screen_width_points, float native_pixels_per_point);

// The now-playing record of the frame (no record when nothing plays).
std::optional<NowPlaying> now_playing_record(App& app, bool* cover_from_cache);

}  // namespace nucleo
