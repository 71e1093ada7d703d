#pragma once
// The one look-up of a title in the title sheets: by kind and name, then by the name
// without its trailing year. `SheetLookup` reuses one key text, for the pages that look up
// many titles in a row; the free functions make one for a single look-up. GUI thread in
// practice; a lookup only reads the index.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogo/fichas.h"

namespace catalogo {

class SheetLookup {
 public:
  explicit SheetLookup(const TitleSheetIndex& index) : index_(index) {}
  std::optional<uint32_t> id(std::string_view name, bool is_series);
  std::optional<std::string> cover(std::string_view name, bool is_series);
  // Empty when the sheet lists none; the views point into the index.
  std::vector<std::string_view> genres(std::string_view name, bool is_series);

 private:
  // The first found of `get` on the key, then on the key without the year.
  template <class Get>
  auto find(std::string_view name, bool is_series, Get get) -> decltype(get(std::string_view{}));
  const TitleSheetIndex& index_;
  std::string key_;
};

std::optional<uint32_t> lookup_title_metadata_id(const TitleSheetIndex& index,
                                                 std::string_view name, bool is_series);
std::optional<std::string> lookup_title_cover(const TitleSheetIndex& index, std::string_view name,
                                              bool is_series);
// Whether the title's sheet lists the genre (an empty genre: always).
bool title_sheet_index_contains(SheetLookup& sheets, std::string_view name, bool is_series,
                                std::string_view genre);
bool title_sheet_index_contains(const TitleSheetIndex& index, std::string_view name, bool is_series,
                                std::string_view genre);

}  // namespace catalogo
