#pragma once
// What the player's own files share: the loaded library with its entry points, the handle
// box shared with the event thread, and the player's core state. Not for other modules.
#include <mpv/client.h>
#include <mpv/render_gl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "mpv/entradas.h"
#include "mpv/player.h"
#include "mpv/vigiadas.h"

namespace mpv {

// The loaded library: one module reference per player, released with the last holder.
struct MpvLibrary {
  void* module = nullptr;
  decltype(&::mpv_create) create = nullptr;
  decltype(&::mpv_initialize) initialize = nullptr;
  decltype(&::mpv_set_option_string) set_option_string = nullptr;
  decltype(&::mpv_set_property_string) set_property_string = nullptr;
  decltype(&::mpv_get_property_string) get_property_string = nullptr;
  decltype(&::mpv_free) free = nullptr;
  decltype(&::mpv_command) command = nullptr;
  decltype(&::mpv_wait_event) wait_event = nullptr;
  decltype(&::mpv_wakeup) wakeup = nullptr;
  decltype(&::mpv_terminate_destroy) terminate_destroy = nullptr;
  decltype(&::mpv_render_context_create) render_context_create = nullptr;
  decltype(&::mpv_render_context_render) render_context_render = nullptr;
  decltype(&::mpv_render_context_free) render_context_free = nullptr;
  decltype(&::mpv_render_context_set_update_callback) render_context_set_update_callback = nullptr;
  decltype(&::mpv_render_context_update) render_context_update = nullptr;
  // Optional: without them a picture is drawn as soon as libmpv has it, and libmpv's render
  // call waits for the picture's display time on the GUI thread.
  decltype(&::mpv_render_context_get_info) render_context_get_info = nullptr;
  decltype(&::mpv_get_time_us) get_time_us = nullptr;
  // Optional: libmpv's own log, printed by the event thread under the media-noise switch.
  decltype(&::mpv_request_log_messages) request_log_messages = nullptr;
  // Optional: the "on_load" hook that steers entries of lists libmpv expands by itself
  // (`entradas.h`); libmpv has them since long before the oldest version this runs on.
  decltype(&::mpv_hook_add) hook_add = nullptr;
  decltype(&::mpv_hook_continue) hook_continue = nullptr;
  // Optional: without it every read asks libmpv directly (`vigiadas.h`).
  decltype(&::mpv_observe_property) observe_property = nullptr;

  MpvLibrary() = default;
  MpvLibrary(const MpvLibrary&) = delete;
  MpvLibrary& operator=(const MpvLibrary&) = delete;
  ~MpvLibrary();
};

// Loads the file and looks up the fifteen entry points.
tl::expected<std::shared_ptr<MpvLibrary>, std::string> load_mpv_library(
    const std::filesystem::path& path);

// The latest load's road, written by the loads (GUI thread), read by the event thread's
// "on_load" hook.
struct RoadBox {
  std::mutex mutex;
  LoadRoad road;  // guarded by mutex
};

// Releasing the box never destroys the instance; the player's tear-down does.
struct MpvHandle {
  mpv_handle* raw = nullptr;
  std::atomic<bool> stop_requested{false};
};

struct MpvPlayer::Core {
  std::shared_ptr<MpvLibrary> library;
  std::shared_ptr<MpvHandle> handle;

  // Render lock first, then error lock, when both are held.
  std::mutex render_mutex;
  mpv_render_context* render = nullptr;  // guarded by render_mutex
  std::thread::id render_thread;         // where the render context was made (the GL thread)
  uint64_t frames_rendered = 0;          // guarded by render_mutex
  bool frame_waiting = false;  // guarded by render_mutex: libmpv said "new frame", not drawn yet
  // guarded by render_mutex: when the waiting frame is to be shown, on libmpv's clock (µs);
  // 0: at once.
  int64_t frame_due_us = 0;
  // guarded by render_mutex: libmpv has handed over a real picture (not a redraw of none).
  bool had_picture = false;

  mutable std::mutex error_mutex;
  std::optional<std::string> last_render_error;  // guarded by error_mutex

  std::thread event_thread;
  // Asks the GUI for a frame soon; any thread. Empty: nobody to wake.
  std::function<void()> wake;
  // libmpv 0.35 takes `loadfile <url> <flags> <options>`; later versions put an index
  // before the options. Read from "command-list" once at creation.
  bool loadfile_takes_index = false;
  std::shared_ptr<RoadBox> road = std::make_shared<RoadBox>();
  // Written by the event thread, read anywhere (`watched_property`).
  std::shared_ptr<WatchedValues> watched = std::make_shared<WatchedValues>();
};

// Frees the render context, stops the event thread, destroys the instance.
// Needs the OpenGL context current when a render context exists.
void tear_down(MpvPlayer::Core& core);

// True when the player has a render context and libmpv has no picture that `render_frame`
// has not drawn yet and that is due (it asks libmpv and keeps a "new frame" for
// `render_frame`). A picture that is not due yet leaves it true and sets `due_in` to the
// time until it is. GUI thread.
bool picture_is_current(MpvPlayer& player, std::optional<std::chrono::microseconds>& due_in);

// GL_RENDERER of the OpenGL context current on this thread; empty without one.
std::string current_gl_renderer();

// Diagnostics for libmpv refusals that would otherwise pass silently; printed on standard
// error only when QUORV_DEBUG is set.
void log_debug(const std::string& line);

// libmpv ended the file because no sound output opened: the source itself is fine.
inline bool ended_without_sound(const mpv_event_end_file& end) {
  return end.reason == MPV_END_FILE_REASON_ERROR && end.error == MPV_ERROR_AO_INIT_FAILED;
}

// libmpv takes NUL-terminated texts: a text with an embedded NUL can't be passed.
inline bool has_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

}  // namespace mpv
