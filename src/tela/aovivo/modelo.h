#pragma once
// The live screens' decisions that need no window: the channel list's rows, sections and
// search, the player screen's panel choice and texts, the guide's programme rows and the
// menus' labels. The drawing files (lista, player, guia, menus, sobreposicao) call these.
// GUI thread only (they read the App); the text helpers are pure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "epg/programa.h"
#include "nucleo/app.h"
#include "nucleo/portas_telas.h"

namespace nucleo {
class ScreenServices;
}

namespace tela::aovivo {

// ---- channel list ----

struct ChannelSection {
  std::string name;
  size_t heading_index = 0;  // in the item list
};
// A section heading (section ≥ 0) or a channel (its row in the live list).
struct ChannelListItem {
  int32_t section = -1;
  uint64_t row = 0;
  bool heading() const { return section >= 0; }
};
struct ChannelItems {
  std::vector<ChannelListItem> items;
  std::vector<ChannelSection> sections;
  size_t count = 0;  // channels, headings excluded
};

// What the list derives from each channel, kept while the channel stays the same: the
// folded name and category for the search, and the category label. Checked against the
// live list every time it is used, so a rebuilt or re-sorted list is never read stale.
class ChannelRowCache {
 public:
  // Rows (ascending) matching the search text: every row when its trimmed, folded form is
  // empty. The answer lives until the next call.
  const std::vector<uint64_t>& matching_rows(const nucleo::App& app, std::string_view search);
  // The category label of a row (valid after `matching_rows`).
  const std::string& category(uint64_t row) const { return categories_[category_ids_[row]]; }
  // Whether a row's channel is a favourite (valid after `matching_rows`).
  bool favourite(uint64_t row) const { return favourite_[row] != 0; }
  // The item list of the rows matching the search, kept until the list, the favourites or
  // the search change.
  const ChannelItems& items(const nucleo::App& app, std::string_view search);

 private:
  void refresh(const nucleo::App& app);
  std::vector<std::string> names_;
  std::vector<std::optional<std::string>> own_categories_;
  std::vector<std::string> folded_names_;
  std::vector<uint32_t> category_ids_;
  std::vector<std::string> categories_, folded_categories_;
  std::vector<uint8_t> favourite_;
  std::vector<std::string> favourites_seen_;
  uint64_t generation_seen_ = UINT64_MAX;
  const void* data_seen_ = nullptr;
  uint64_t version_ = 0;
  ChannelItems items_;
  uint64_t items_version_ = UINT64_MAX;
  std::string items_search_;
  // Last answer.
  std::vector<uint64_t> rows_;
  std::string rows_search_;
  uint64_t rows_version_ = UINT64_MAX;
  bool rows_all_ = false;
};

// The section of a row: "Favoritos" for a favourite, else its category.
bool is_favourite(const nucleo::App& app, std::string_view name);
// Builds the item list: one heading before each run of rows of the same section.
ChannelItems build_channel_items(const nucleo::App& app, ChannelRowCache& cache,
                                 const std::vector<uint64_t>& rows);
// The section of the selected row when it is inside the list.
std::optional<std::string> current_section(const nucleo::App& app, ChannelRowCache& cache);

// The playing row of the main screen when it is inside the list.
std::optional<uint64_t> playing_row(const nucleo::App& app);

// Clicks collected while the rows were drawn.
struct ListClicks {
  std::optional<std::string> toggle_favourite;  // channel name
  std::optional<uint64_t> open_row;
};
// Applies them: the toggle first, then the open of the row that was clicked (found again
// by name when the toggle moved it).
void apply_list_clicks(nucleo::App& app, const ListClicks& clicks);

// ---- player screen ----

enum class PlayerPanel : uint8_t { NoPlayer, RenderError, Radio, Empty, Nothing, Overlay };
// The demo channel (row 1) counts as playing when QUORV_DEMO is set and nothing plays.
bool apply_demo_mode(nucleo::App& app, bool demo_set);
// What the screen shows over the video this frame (the overlay's own rule applies after).
PlayerPanel decide_player_panel(const nucleo::App& app, bool demo, bool render_error);

enum class LibmpvCase : uint8_t { Zip, Present, Missing };
// The program runs from a zip's temporary copy; the library file exists; neither.
// A path names an existing file; a bare name is looked up as the system's loader would.
bool libmpv_present(const std::string& path);
LibmpvCase libmpv_case(const std::string& exe_dir, bool library_present);
struct ErrorPanelText {
  std::string title;
  std::string body;
  std::string detail;  // empty: no detail line
};
ErrorPanelText error_panel_text(LibmpvCase c, const std::string& exe_dir,
                                const std::optional<std::string>& creation_error);

std::string build_stream_host_label(std::string_view url);
std::optional<std::string> build_player_info_line(const nucleo::App& app,
                                                  nucleo::ScreenServices& sv);
// (now − start) / d clamped to 0..1, d = stop − start when at least 2, else 1.
float programme_progress(int64_t now, int64_t start, int64_t stop);
// The overlay's time line.
std::string overlay_time_line(const epg::ProgrammeNow& p, int64_t now);

// ---- guide ----

std::string format_time_range(int64_t start, int64_t stop);
// The channel's stored programmes without placeholder titles.
std::vector<epg::ProgrammeEntry> guide_programmes(std::string_view channel);
struct GuideRow {
  const epg::ProgrammeEntry* entry = nullptr;
  bool on_air = false;
  float height = 74;
};
// The rows drawn at `now`: ended programmes skipped; on air when start ≤ now < stop.
std::vector<GuideRow> guide_rows(const std::vector<epg::ProgrammeEntry>& list, int64_t now);
// "N de M canais com guia".
std::string guide_coverage_text(size_t with_guide, size_t channels);
// The empty state: nothing when the list has entries.
std::optional<std::string> guide_empty_text(size_t programmes, size_t guide_channels);
// The channel column's width rule: S = L + clamp((R − L)·0.42, 320, 520).
float guide_split(float left, float right);
// (now − start) / max(stop − start, 1) clamped to 0..1.
float guide_progress(int64_t now, int64_t start, int64_t stop);

// ---- menus ----

// "Sincronia original" at 0, else "+1,5 s" / "-0,5 s".
std::string subtitle_delay_label(double delay);
// Number of sources and the index playing (nothing when there's no menu to show).
struct SourceChoice {
  size_t count = 0;
  size_t current = 0;
};
std::optional<SourceChoice> source_choice(const nucleo::App& app);
std::string source_entry_label(const nucleo::App& app, size_t index);

// Track lists read once per file: again only when the player, what it plays or the
// track count changes.
struct TrackLists {
  std::vector<nucleo::TrackItem> video, audio, sub;
};
class TrackListCache {
 public:
  const TrackLists& get(const nucleo::App& app, nucleo::ScreenServices& sv);
  int reads() const { return reads_; }
  // A choice changes the selection flags: read again next time.
  void invalidate() { valid_ = false; }

 private:
  bool valid_ = false;
  const void* player_ = nullptr;
  std::string playing_;
  uint64_t count_ = 0;
  TrackLists lists_;
  int reads_ = 0;
};

}  // namespace tela::aovivo
