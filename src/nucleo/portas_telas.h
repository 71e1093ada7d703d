#pragma once
// What the live screens, screen switching and the channel-number commit need from the
// playback engine, the catalogue loaders and the window that the core's ports don't carry.
// Every operation has a default that works on the App's own fields, so the screens run
// before the engine's adapter exists; the engine and the window override them.
// GUI thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogo/biblioteca.h"
#include "nucleo/estado_tela.h"

namespace nucleo {

struct App;

// One track of the playing file.
struct TrackItem {
  std::string id;
  std::string label;
  bool selected = false;
};

class ScreenServices {
 public:
  virtual ~ScreenServices() = default;

  // ---- playback engine ----
  // The main player's last render error (read under the player's lock).
  virtual std::optional<std::string> render_error(const App&) { return std::nullopt; }
  // A text property of the main player ("video-params/h").
  virtual std::optional<std::string> main_property(const App&, std::string_view) {
    return std::nullopt;
  }
  // "track-list/count" of the main player.
  virtual uint64_t track_count(const App&) { return 0; }
  // Tracks of one kind ("video", "audio", "sub") of the main player.
  virtual std::vector<TrackItem> list_tracks(const App&, std::string_view) { return {}; }
  // No id: automatic video, subtitles off.
  virtual void select_track(App&, std::string_view, const std::optional<std::string>&) {}

  // Telemetry's "play_stop" for what the page switch ends.
  virtual void report_play_stop(App& app);

  // ---- catalogue loaders ----
  // Makes `key` the on-demand base and reloads its lists (unless already loaded).
  virtual void switch_vod_base(App& app, std::string key);
  // Opens the series page of `series` (its episodes from the cache or its season file).
  virtual void open_series(App& app, catalogo::SeriesEntry series);
  // Starts the loaders; each returns whether it started one (the caller sets the flag).
  virtual bool start_highlights_load(App&) { return false; }
  virtual bool start_section_list_load(App&, Page) { return false; }
  virtual bool start_radios_load(App&) { return false; }
  virtual void load_section_lists(App&) {}

  // ---- window ----
  virtual void set_window_on_top(bool) {}
  virtual void set_window_decorated(bool) {}
  virtual void set_window_inner_size(int, int) {}
  // Nothing when the window doesn't say.
  virtual std::optional<bool> window_fullscreen() { return std::nullopt; }
  virtual void set_window_fullscreen(bool) {}
};

}  // namespace nucleo
