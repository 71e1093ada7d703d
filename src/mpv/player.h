#pragma once
// The playback engine's player: one libmpv instance loaded at run time (dlopen), its
// event thread, and thin wrappers for properties, commands and tracks.
//
// Threads: players are created, driven and painted on the GUI thread (the render context
// needs the GUI's OpenGL context current). Property reads and writes may come from any
// thread (libmpv allows it). Each player's event thread is the only caller of
// mpv_wait_event on its handle; it turns libmpv events into one-byte `PlayerEvent` codes
// on the player's own channel, which the GUI thread drains without blocking.
// Ownership: `create_mpv_player` hands out a shared reference; the tear-down runs when the
// last one goes. On the GUI thread it frees the render context at once; anywhere else the
// player's libmpv core is handed to a GUI-thread queue (`release_pending_players`).
// Errors: creation and the render context report Portuguese texts; the other wrappers
// don't look at libmpv's codes (failures show up as `Failed` or a start that never comes).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

struct mpv_handle;
struct mpv_render_context;

namespace mpv {

// One byte on a player's status channel.
enum class PlayerEvent : uint8_t {
  Started = 0,  // a file was loaded, or playback (re)started (also after every seek)
  Failed = 1,   // the current file ended with an error (or its address was refused)
  Ended = 2,    // the current file reached its end
  // The current file ended because no sound output opened: a picture plays out alone and
  // ends here, a sound-only stream ends at once. Taken as an end by whatever has a picture.
  EndedWithoutSound = 3,
};

// 0 off, 1 hd, 2 ultra; any value above 2 is treated as ultra.
enum class UpscalingMode : uint8_t { Off = 0, Hd = 1, Ultra = 2 };

struct TrackInfo {
  std::string id;     // libmpv's track id
  std::string label;  // what the tracks menu shows
  bool selected = false;
};

struct MpvLibrary;  // the loaded library and its entry points (shared with the event thread)
struct MpvHandle;   // the raw handle and the stop flag (shared with the event thread)

// Unbounded FIFO of event codes: many senders, one receiver, never blocks. Each code
// carries the libmpv playlist entry it concerns (0: not known, always taken as current).
class StatusChannel {
 public:
  struct Tagged {
    PlayerEvent event;
    int64_t entry = 0;
  };
  void send(PlayerEvent e, int64_t entry = 0);
  std::optional<Tagged> try_receive();

 private:
  std::mutex mutex_;
  std::deque<Tagged> queue_;
};

class MpvPlayer {
 public:
  MpvPlayer(const MpvPlayer&) = delete;
  MpvPlayer& operator=(const MpvPlayer&) = delete;
  ~MpvPlayer();

  uint64_t player_id() const { return player_id_; }

  // GUI thread, once per frame: every waiting event code, oldest first. Codes of a file
  // that a later load replaced are dropped: a late "started" of the channel left behind
  // must never count as the start of the title opened after it.
  std::vector<PlayerEvent> drain_events();
  std::optional<PlayerEvent> try_receive_event();
  // The playlist entry of the latest load; codes of older entries are stale. Set by the
  // loads on the GUI thread.
  void set_current_entry(int64_t entry) { current_entry_.store(entry); }
  int64_t current_entry() const { return current_entry_.load(); }
  // A sending end of the player's channel.
  StatusChannel& status_channel() { return *status_; }

  // The message of the last failed render-context creation (empty after a success).
  std::optional<std::string> last_render_error() const;

  // Internal state, public for the module's own files (options, render, tests).
  struct Core;
  Core& core() { return *core_; }
  const Core& core() const { return *core_; }

  explicit MpvPlayer(std::unique_ptr<Core> core, std::shared_ptr<StatusChannel> status,
                     uint64_t id);

 private:
  std::shared_ptr<StatusChannel> status_;
  std::unique_ptr<Core> core_;
  uint64_t player_id_ = 0;
  std::atomic<int64_t> current_entry_{0};
};

using PlayerRef = std::shared_ptr<MpvPlayer>;

// --- library ---------------------------------------------------------------------------

// QUORV_MPV when set; else "libmpv.so.2" beside the executable when that file exists;
// else the bare name, left to the system's library search.
std::filesystem::path resolve_libmpv_path();

// Creates, configures and initialises a player and starts its event thread. When called
// on a thread with a current OpenGL context (the GUI thread), the render context is made
// right away too (libmpv ends any file loaded before it exists).
// Errors: "não achei o mpv (<path>): <why>", "mpv sem <function>: <why>",
// "mpv_create falhou", "mpv_initialize falhou".
tl::expected<PlayerRef, std::string> create_mpv_player(const std::filesystem::path& path,
                                                       UpscalingMode upscaling_mode,
                                                       bool pass_through,
                                                       std::function<void()> wake = {});

// GUI thread, with the OpenGL context current: finishes the tear-down of players whose
// last reference went on another thread. Cheap when there is nothing to do.
void release_pending_players();

// --- wrappers --------------------------------------------------------------------------

void set_property_string(MpvPlayer& player, std::string_view name, std::string_view value);
std::optional<std::string> get_property_string(const MpvPlayer& player, std::string_view name);
// For reads on every frame: a watched name (`vigiadas.h`: pause, time-pos, cache state...)
// gives the value libmpv last reported, without waiting for its core; others read directly.
std::optional<std::string> watched_property(const MpvPlayer& player, std::string_view name);
void run_command(MpvPlayer& player, const std::vector<std::string>& arguments);

// Loads an address that came from outside (catalogue, playlist, add-on). Only network
// schemes are opened; anything else is refused and reported as `Failed`. `inspected_url`
// decides the ".txt" playlist hint; `extra_option` is one per-file option text.
// A referrer or user agent holding control characters counts as absent. The load may open
// only the protocols its scheme needs (`protocol_whitelist`), nested opens included.
void loadfile_with_options(MpvPlayer& player, std::string_view url, std::string_view inspected_url,
                           const std::optional<std::string>& referrer,
                           const std::optional<std::string>& user_agent,
                           const std::optional<std::filesystem::path>& subtitle_path,
                           const std::optional<std::string>& extra_option);
// The program's own files (the opening clip): no scheme check.
void load_trusted_file(MpvPlayer& player, const std::filesystem::path& file);

void seek_absolute(MpvPlayer& player, double seconds);
std::optional<std::pair<double, double>> get_position_and_duration(const MpvPlayer& player);
void set_volume(MpvPlayer& player, int32_t percent);
void set_sub_delay(MpvPlayer& player, double seconds);
// kind "sub" / "video" / "audio"; no id: subtitles off, video and audio automatic.
void select_track(MpvPlayer& player, std::string_view kind, const std::optional<std::string>& id);
std::vector<TrackInfo> list_tracks(const MpvPlayer& player, std::string_view kind);

// --- options (options.cpp) -------------------------------------------------------------

// Applies the upscaling pairs of `mode` to a running player. Errors:
// "nao consegui criar a pasta do upscaling: …", "nao consegui preparar o shader de
// upscaling: …", "opcao invalida: …", "valor invalido para …", "o mpv recusou … (…)".
tl::expected<void, std::string> apply_upscaling_mode(MpvPlayer& player, UpscalingMode mode);

// --- rendering (render.cpp); GUI thread with the OpenGL context current ----------------

// Makes the player's render context once. Error: "mpv_render_context_create falhou (<code>)",
// also kept as `last_render_error`.
tl::expected<void, std::string> ensure_render_context(MpvPlayer& player);
// Renders the current frame into `framebuffer` (vertically flipped, as GL rows run up) when
// libmpv has a new picture for it that is due, or whatever it has when `always`. True when
// it drew. A new picture that is not due yet is left for a later call, and `due_in` (when
// given) tells how long until it is: the GUI thread never waits inside libmpv for it.
bool render_frame(MpvPlayer& player, int framebuffer, int width, int height, bool always,
                  std::optional<std::chrono::microseconds>* due_in = nullptr);
// Whether libmpv has handed over a picture of the file yet: until then a render shows only
// black, which must not stand for the video (the opening keeps its veil meanwhile).
bool has_picture(MpvPlayer& player);
// How many pictures libmpv has drawn for this player (diagnostics and tests).
uint64_t frames_rendered(MpvPlayer& player);
// Puts the GL state into the form libmpv expects before it renders.
void reset_gl_state_for_mpv();

}  // namespace mpv
