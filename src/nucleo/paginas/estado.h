#pragma once
// The library pages' part of the App: the focused card's hero, the cached page rows and
// grid list with the exact inputs they were built from, and the search list's folded names
// and years, computed once per list arrival. GUI thread only.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "nucleo/paginas/paginas.h"

namespace nucleo {

// Everything the rows of a page depend on; rows are rebuilt when any of it changes.
struct PageRowsKey {
  Page page = Page::Live;
  uint64_t data_generation = 0;
  uint64_t progress_generation = 0;
  std::string search_text;
  std::vector<std::string> title_favourites;
  std::vector<std::string> channel_favourites;
  bool restricted = false;
  // Highlights, search list, live channels, radios, sports events, animes, doramas.
  std::array<uint64_t, 7> lengths{};
  uint64_t minute = 0;  // only on the pages whose cards show the time
  bool operator==(const PageRowsKey&) const = default;
};

struct PageRowsCache {
  std::optional<PageRowsKey> key;
  SharedPageRows rows;
};

struct GridListKey {
  Page page = Page::Live;
  uint64_t data_generation = 0;
  std::string search_text;
  std::string genre_filter;
  std::string base_key;
  bool restricted = false;
  uint8_t sort = 0;
  std::vector<std::string> title_favourites;
  std::array<uint64_t, 3> lengths{};  // search list, films, series
  bool operator==(const GridListKey&) const = default;
};

struct GridListCache {
  std::optional<GridListKey> key;
  SharedGridList list;
};

// Per entry of the search list, computed once per list arrival: the folded name, the
// year (0: none), whether the name has text and whether it starts oddly (not a letter or
// digit); and the last entry of each name.
struct SearchListKeys {
  bool valid = false;
  uint64_t data_generation = 0;
  const void* list_data = nullptr;
  uint64_t length = 0;
  int32_t year_bound = 0;
  std::vector<std::string> folded_names;
  std::vector<uint32_t> years;
  std::vector<uint8_t> has_name;
  std::vector<uint8_t> odd_start;
  std::unordered_map<std::string_view, uint32_t> by_name;  // views into the search list
  uint64_t films = 0, series = 0;
};

struct PagesState {
  // What the hero shows: the focused or hovered card's, none when no card has the focus.
  std::optional<HeroSource> focused_hero;
  PageRowsCache rows_cache;
  GridListCache grid_cache;
  SearchListKeys search_keys;
};

}  // namespace nucleo
