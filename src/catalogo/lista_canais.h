#pragma once
// The live channel list every live screen shows: rebuilt from the catalogue, the
// restricted catalogue, the catalogue's extra channels and the user's own M3U playlist,
// always ordered favourites first, then by category rank, then by folded name. Also the
// channel categories, the user's M3U worker and the channel search filter.
//
// Threads: `LiveChannelList` belongs to the GUI thread (it lives in the App); only
// `load_custom_m3u_thread` runs on a worker, and it reports through its sink. The
// search filter caches its last result per (folded search text, list generation), so
// every caller in a frame shares one scan.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogo/canal.h"
#include "catalogo/catalogo_arquivo.h"

namespace catalogo {

// Category labels in sorting order (rank 0..9); any other text ranks 10.
inline constexpr std::array<std::string_view, 10> kCategoryOrder{
    "TV Aberta",     "Filmes e Séries", "Esportes", "Notícias",   "Infantil",
    "Documentários", "Pluto TV",        "24 Horas", "Variedades", "Adulto"};
inline constexpr uint8_t kUnknownCategoryRank = 10;

// The channel's own category when present and not empty (whatever it says), else the
// label its lower-cased name earns from the keyword table, else "Variedades". The view
// lives as long as the channel or is a fixed label.
std::string_view channel_category_name(const ChannelEntry& channel);
uint8_t category_rank(std::string_view category);
// The category an M3U group title stands for ("Variedades" when none fits).
std::string_view m3u_group_category(std::string_view group);

// Strict weak order: favourites first (only when there are favourites), category rank,
// then folded names byte by byte.
bool channel_sort_less(const std::vector<std::string>& favourites, const ChannelEntry& a,
                       const ChannelEntry& b);

// Removes sources on switched-off servers and channels left without sources. The
// playback engine provides it; an empty function keeps every source.
using SourceFilter = std::function<ChannelList(ChannelList)>;

// The channel lists of the App and the live list built from them. Inputs are replaced
// by the apply functions below; outputs change only in `rebuild_channel_list`.
struct LiveChannelList {
  // Inputs.
  ChannelList catalogue;
  ChannelList restricted;
  ChannelList extra;                    // "catalogo-extra.txt"
  ChannelList user_list;                // the user's M3U playlist; merged after `extra`
  std::vector<std::string> favourites;  // lines of "favoritos.txt", exact names
  bool restricted_enabled = false;      // off at every start; toggled by the hidden code

  // Output: the live channel list; rows index it. Its rows point into the inputs above:
  // change an input only through the apply functions below, or rebuild right after.
  ChannelRows channels;
  // Per row, computed once per rebuild: the folded name (in one block of text, each name
  // followed by a NUL; row i starts at folded_offsets[i], and one more offset ends the
  // last row), and the index of the row's folded category text in `folded_categories`.
  std::string folded_text;
  std::vector<uint32_t> folded_offsets;
  std::vector<uint32_t> category_ids;
  std::vector<std::string> folded_categories;
  // The channel list's keyboard cursor (also moved by the guide, remote and zapping).
  size_t selected_row = 0;
  // Bumped by every rebuild; keys the search cache.
  uint64_t generation = 0;

  // Search cache (GUI thread only).
  struct SearchCache {
    bool valid = false;
    uint64_t generation = 0;
    std::string folded;
    std::shared_ptr<const std::vector<size_t>> rows;
  };
  mutable SearchCache search_cache;

  std::string_view folded_name(size_t row) const {
    return std::string_view(folded_text)
        .substr(folded_offsets[row], folded_offsets[row + 1] - folded_offsets[row] - 1);
  }
};

// Start-up: the catalogue, restricted and extra lists from their protected caches (then
// rebuild once). Any list whose cache is missing or unreadable starts empty.
void load_cached_channel_lists(LiveChannelList& list);

// Recomputes the live list. `playing_row` points at the main screen's live row while a
// live channel plays (nullptr otherwise): it follows its channel by exact name, and is
// left as it was when the channel is gone. The selected row is clamped to the new list.
void rebuild_channel_list(LiveChannelList& list, const SourceFilter& filter, size_t* playing_row);

// A catalogue list arrived (`restricted` = from "restritos.txt"): replaces that input and
// rebuilds. The caller then refreshes the programme guide and tries the last channel.
void apply_channel_list(LiveChannelList& list, ChannelList channels, bool restricted,
                        const SourceFilter& filter, size_t* playing_row);
// An extra list arrived: a non-empty one replaces the list of its origin and rebuilds
// (returns true); an empty one changes nothing.
bool apply_extra_channels(LiveChannelList& list, ExtraChannelsLoaded message,
                          const SourceFilter& filter, size_t* playing_row);

// The rows (ascending) whose folded name, or else folded category, contains the
// trimmed, folded search text; every row when that text is empty.
std::shared_ptr<const std::vector<size_t>> filter_channels_by_search(const LiveChannelList& list,
                                                                     std::string_view search_text);
// The per-row test, on folded texts.
bool match_channel_search(std::string_view folded_search, std::string_view folded_name,
                          std::string_view folded_category);

// ---- the user's M3U playlist ----

// The file in the data folder holding the playlist's address. The address often carries
// an account password: it never goes into a log, a status line or a report.
inline constexpr std::string_view kCustomM3uFile = "m3u-personalizada.txt";

// Channels of an M3U playlist, in playlist order (one source each; groups mapped to
// categories). One pass over views of the text.
ChannelList parse_m3u_playlist(std::string_view text);

// Worker body: reads the address, downloads and parses the playlist; sends the channels
// (origin UserPlaylist) when there is at least one, else nothing.
void load_custom_m3u_thread(const std::function<void(ExtraChannelsLoaded)>& send);
void start_custom_m3u_loader(std::function<void(ExtraChannelsLoaded)> send);

}  // namespace catalogo
