/*
 * Answers id, cover and genre questions about one title by writing a key from its kind and name
 * and asking the index with it, at most twice. The three public methods differ only in the index
 * call they hand to the shared template. The key buffer belongs to the object and each look-up
 * overwrites it, so two threads can't share one object.
 */
#include "catalogo/consulta_fichas.h"

#include <algorithm>

#include "catalogo/titulo.h"

namespace catalogo {

template <class Get>
auto SheetLookup::find(std::string_view name, bool is_series, Get get)
    -> decltype(get(std::string_view{})) {
  if (index_.empty()) return {};
  key_.assign(is_series ? "s|" : "f|");
  key_.append(name);
  // Found means other than a default-made result. A sheet that exists but has no cover, or an
  // empty genre list, therefore also goes on to the yearless key.
  if (auto found = get(key_); found != decltype(found){}) return found;
  const std::string stripped = strip_year_suffix(name);
  if (stripped.size() == name.size()) return {};
  // Keeps the kind letter and the bar: "f|Duna (2021)" is cut to "f|", then becomes "f|Duna".
  key_.resize(2);
  key_.append(stripped);
  return get(key_);
}

std::optional<uint32_t> SheetLookup::id(std::string_view name, bool is_series) {
  return find(name, is_series, [&](std::string_view key) { return index_.id(key); });
}

std::optional<std::string> SheetLookup::cover(std::string_view name, bool is_series) {
  return find(name, is_series, [&](std::string_view key) { return index_.cover(key); });
}

std::vector<std::string_view> SheetLookup::genres(std::string_view name, bool is_series) {
  return find(name, is_series, [&](std::string_view key) { return index_.genres_of(key); });
}

std::optional<uint32_t> lookup_title_metadata_id(const TitleSheetIndex& index,
                                                 std::string_view name, bool is_series) {
  return SheetLookup(index).id(name, is_series);
}

std::optional<std::string> lookup_title_cover(const TitleSheetIndex& index, std::string_view name,
                                              bool is_series) {
  return SheetLookup(index).cover(name, is_series);
}

bool title_sheet_index_contains(SheetLookup& sheets, std::string_view name, bool is_series,
                                std::string_view genre) {
  if (genre.empty()) return true;
  const auto genres = sheets.genres(name, is_series);
  return std::find(genres.begin(), genres.end(), genre) != genres.end();
}

bool title_sheet_index_contains(const TitleSheetIndex& index, std::string_view name, bool is_series,
                                std::string_view genre) {
  SheetLookup sheets(index);
  return title_sheet_index_contains(sheets, name, is_series, genre);
}

}  // namespace catalogo
