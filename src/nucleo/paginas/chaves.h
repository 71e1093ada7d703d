#pragma once
// What the page builders compute once instead of per title: the search list's folded
// names, years and name map (refreshed when the list changes), and the title sheets'
// look-ups by kind and name with one reused key text. GUI thread only.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogo/biblioteca.h"
#include "nucleo/paginas/estado.h"

namespace nucleo {

struct App;

// Recomputes the search list's keys when the list or the year bound changed.
const SearchListKeys& refresh_search_list_keys(App& app, int32_t year_bound);
// The bytes the keys hold (the precomputed keys' memory, for the benchmarks).
size_t search_list_keys_bytes(const SearchListKeys& keys);

// Sheet look-ups by (kind, name), then by the name without its year.
class SheetLookup {
 public:
  explicit SheetLookup(const catalogo::TitleSheetIndex& index) : index_(index) {}
  std::optional<std::string> cover(std::string_view name, bool is_series);
  // Empty when the sheet lists none; the views point into the index.
  std::vector<std::string_view> genres(std::string_view name, bool is_series);

 private:
  // The first found of `get` on the key, then on the key without the year.
  template <class Get>
  auto find(std::string_view name, bool is_series, Get get) -> decltype(get(std::string_view{}));
  const catalogo::TitleSheetIndex& index_;
  std::string key_;
};

// Whether the title's sheet lists the genre (empty genre: always).
bool sheet_lists_genre(SheetLookup& sheets, std::string_view name, bool is_series,
                       std::string_view genre);

}  // namespace nucleo
