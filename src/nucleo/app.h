#pragma once
// The application state, owned by the GUI thread: built on the first frame by AppShell
// (`create_app_state`), changed by the frame (`run_frame`) and the message pump
// (`drain_worker_messages`). No other thread touches it; workers report through the
// worker channel. Its state is split into parts, one per subsystem, so a subsystem or a
// screen can work on its own part without the whole App.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalogo/estado_biblioteca.h"
#include "connect/estado.h"
#include "epg/estado_agenda.h"
#include "nucleo/abertura.h"
#include "nucleo/canal_trabalho.h"
#include "nucleo/entrada.h"
#include "nucleo/estado_tela.h"
#include "nucleo/paginas/estado.h"
#include "nucleo/portas.h"
#include "reproducao/estado.h"

namespace nucleo {

class ScreenServices;

struct App {
  // Ports to the other subsystems and the GUI toolkit.
  Services services;
  // What the live screens need beyond the ports (portas_telas.h); a default set when null.
  std::shared_ptr<ScreenServices> screen_services;

  // Channels from other threads.
  WorkerReceiver worker_receiver;
  WorkerSender worker_sender;

  // The parts, one per subsystem; each is defined in its subsystem's folder.
  reproducao::LiveState live;          // channel lists, the channel of each screen, radio
  reproducao::PlaybackState playback;  // players, the title on screen, playback settings
  catalogo::LibraryState library;      // on-demand lists, details pages, images
  epg::SportsState sports;             // the sports agenda
  UiState ui;                          // page, panels, cursor, status line
  connect::PhoneState phone;           // the phone link's events and pairing requests
  PagesState pages;                    // the library pages' hero and caches

  // The core's own.
  OpeningVideo opening_video;
  // The last channel was looked for in the list in hand when the opening ended (once).
  bool autoplay_after_opening_done = false;
  uint64_t data_generation = 0;
  Instant last_update_check{};
  Instant last_progress_save{};
  // The input of the current frame (the shell fills it; the pump may append).
  FrameInput input;

  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;
};

// Builds the App: the start-up sequence, in its fixed order (GUI thread, first frame).
std::unique_ptr<App> create_app_state(Services services);

// Applies every waiting worker message, then the periodic duties (GUI thread). True when
// a message was applied.
bool drain_worker_messages(App& app);

// One frame of the App (GUI thread): `poll_frame`, then `draw_frame`.
void run_frame(App& app);
// The frame's polling steps (worker messages, players and watchdogs, phone, media keys).
// True when one of them changed something a drawn frame shows, or when input waits.
bool poll_frame(App& app);
// The rest of the frame: input, images, zoom and the drawing. Only when a frame is built.
void draw_frame(App& app);

// Sets the status line to `text` as of now.
void set_status_line(App& app, std::string text);
// The same for a line that stays until the user acts, or `kLastingStatusLineShown`.
void set_lasting_status_line(App& app, std::string text);

// The start page named by a QUORV_ABA value (byte for byte), or nothing.
std::optional<Page> start_page_from(std::string_view value);

// Settings files, read as the settings page writes them.
UpscalingMode upscaling_from_setting(const std::optional<std::string>& whole_file);
// The saved choice ("off", "hd", "4k" or "ultra"), or nothing when none was saved.
std::optional<UpscalingMode> saved_upscaling_choice(const std::optional<std::string>& whole_file);
// Without a saved choice: hd, or off on a software OpenGL renderer (named by `renderer`),
// where the scalers and the shader cost more than a frame and playback falls behind
// real time. The second value is why the level is off, for the settings row.
std::pair<UpscalingMode, std::optional<std::string>> starting_upscaling(
    const std::optional<std::string>& whole_file, std::string_view renderer);
// The settings row's text when the players' deband filter is off (a software renderer, as
// `mpv::deband_options` decides); nothing on a GPU, where it is on.
std::optional<std::string> deband_off_reason(std::string_view renderer);
bool pass_through_from_setting(const std::optional<std::string>& whole_file);

// The zoom for a window: width in unscaled pixels / 1280, clamped to 0.9..1.6, rounded to
// a multiple of 0.05.
float automatic_zoom(float pixels_per_point, float screen_width_points,
                     float native_pixels_per_point);

// The now-playing record of the frame (no record when nothing plays).
std::optional<NowPlaying> now_playing_record(App& app, bool* cover_from_cache);

}  // namespace nucleo
