/*
 * Fills the per-entry keys of the search list on the App in one pass and answers a reference to
 * them, so page builders can read folded names and years by index. The stored generation, list
 * address, length and year bound decide whether the keys still hold. The name map keeps views into
 * the list's own strings, so the keys are usable only while that list stays in place.
 */
#include "nucleo/paginas/chaves.h"

#include <utf8proc.h>

#include <algorithm>

#include "base/texto.h"
#include "catalogo/titulo.h"
#include "nucleo/app.h"

namespace nucleo {
namespace {

// Empty, or the first character is not a letter or digit of any script.
bool starts_oddly(std::string_view name) {
  if (name.empty()) return true;
  utf8proc_int32_t cp = -1;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
                                  static_cast<utf8proc_ssize_t>(name.size()), &cp);
  return n <= 0 || !base::is_letter_or_number(static_cast<char32_t>(cp));
}

}  // namespace

const SearchListKeys& refresh_search_list_keys(App& app, int32_t year_bound) {
  SearchListKeys& k = app.pages.search_keys;
  const auto& list = app.library.search_list;
  if (k.valid && k.data_generation == app.data_generation && k.list_data == list.data() &&
      k.length == list.size() && k.year_bound == year_bound)
    return k;
  // A fresh object empties the vectors, the name map and both counters together, so no view into
  // the former list is left.
  k = SearchListKeys{};
  k.valid = true;
  k.data_generation = app.data_generation;
  k.list_data = list.data();
  k.length = list.size();
  k.year_bound = year_bound;
  k.folded_names.reserve(list.size());
  k.years.reserve(list.size());
  k.has_name.reserve(list.size());
  k.odd_start.reserve(list.size());
  k.by_name.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& e = list[i];
    k.folded_names.push_back(base::fold_text(e.name));
    k.years.push_back(catalogo::parse_year_from_title(e.name, e.release_date, year_bound));
    k.has_name.push_back(catalogo::title_has_name_text(e.name));
    k.odd_start.push_back(starts_oddly(e.name));
    k.by_name[e.name] = static_cast<uint32_t>(i);  // a later entry of the same name wins
    (e.is_series ? k.series : k.films) += 1;
  }
  return k;
}

size_t search_list_keys_bytes(const SearchListKeys& k) {
  size_t bytes = sizeof k;
  // Strings with a capacity of up to 15 are counted as held inside the object; longer ones add
  // their buffer and terminator, so a capacity of 31 adds 32 bytes.
  for (const auto& s : k.folded_names)
    bytes += sizeof s + (s.capacity() > 15 ? s.capacity() + 1 : 0);
  bytes += k.years.capacity() * sizeof(uint32_t) + k.has_name.capacity() + k.odd_start.capacity();
  // Buckets plus one node per name (view, index, next pointer, cached hash).
  bytes += k.by_name.bucket_count() * sizeof(void*) +
           k.by_name.size() * (sizeof(std::string_view) + sizeof(uint32_t) + 2 * sizeof(void*));
  return bytes;
}

}  // namespace nucleo
