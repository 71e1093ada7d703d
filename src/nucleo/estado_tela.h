#pragma once
// The screens' part of the App: the page on screen, the panels and windows open, the
// cursor of the library pages, the status line and the overlay's timer. The screens read
// it and the core changes it. GUI thread only.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace nucleo {

using Instant = std::chrono::steady_clock::time_point;

enum class Page : uint8_t {
  Live = 0,
  Home = 1,
  Films = 2,
  Series = 3,
  Animes = 4,
  Doramas = 5,
  Favourites = 6,
  Adult = 7,
  Events = 8,
  OnDemand = 9,
  Radios = 10,
  Search = 11,
  Settings = 12,
};

// The status line stays on screen this long.
inline constexpr auto kStatusLineShown = std::chrono::milliseconds(3200);
// A lasting line (what the user must not miss by looking away) stays this long, unless the
// user acts first.
inline constexpr auto kLastingStatusLineShown = std::chrono::milliseconds(60000);

struct StatusLine {
  std::string text;
  Instant set_at{};
  std::chrono::milliseconds shown_for = kStatusLineShown;
};

// An update the data service announced.
struct UpdateInfo {
  std::string version;
  bool expired = false;
  std::optional<uint64_t> window_seconds_left;  // absent unless a whole number of seconds
  std::string download_address;
  std::string notes;
};

// The row pages' hero backdrop: the last two picture keys and when the newer one came,
// for the cross-fade between them.
struct HeroBackdropState {
  std::optional<std::string> current, previous;
  double changed_at = 0;  // GUI clock, seconds
};

struct UiState {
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

  std::optional<StatusLine> status_line;
  Instant overlay_until{};
  std::optional<std::pair<float, float>> last_pointer_pos;
  uint32_t frame_counter = 0;
  HeroBackdropState hero_backdrop;
};

}  // namespace nucleo
