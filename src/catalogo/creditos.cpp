/*
 * Goes from a credit's id to its sheet title, and from that title to the search-list entries of
 * the same kind and yearless name. The keys the credits want are gathered first, so one pass over
 * the long list keeps only entries that some credit can use. Titles and results stay parallel to
 * the credits, and a credit without a sheet title or a match keeps an empty result.
 */
#include "catalogo/creditos.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/texto.h"
#include "catalogo/sob_demanda.h"
#include "catalogo/titulo.h"

namespace catalogo {
namespace {

std::string kind_key(bool is_series, std::string_view name) {
  std::string key = is_series ? "s|" : "f|";
  key += strip_year_suffix(name);
  return key;
}

// The four digits of a trailing "(dddd)", or empty.
std::string_view year_suffix(std::string_view name) {
  const std::string_view trimmed = base::trim_unicode_end(name);
  if (strip_year_suffix(name).size() == trimmed.size()) return {};
  // The suffix is six bytes, so the digits start five from the end: "Duna (2021)" has 11 bytes and
  // the cut starts at 6.
  return trimmed.substr(trimmed.size() - 5, 4);
}

}  // namespace

std::vector<std::optional<size_t>> catalogue_entries_of_credits(
    const std::vector<PersonCredit>& credits, const std::vector<SearchEntry>& search_list,
    const TitleSheetIndex& sheets) {
  std::vector<std::optional<std::string_view>> titles;
  titles.reserve(credits.size());
  std::unordered_set<std::string> wanted;
  for (const auto& c : credits) {
    // Films and series are numbered apart and may share a number, so a series is asked for under
    // the negated id, as the index files it.
    const int64_t signed_id = c.is_tv ? -static_cast<int64_t>(c.id) : c.id;
    titles.push_back(sheets.title_of(signed_id));
    if (titles.back()) wanted.insert(kind_key(c.is_tv, *titles.back()));
  }
  // Only the names the credits ask for are kept, in list order.
  std::unordered_map<std::string, std::vector<size_t>> candidates;
  if (!wanted.empty())
    for (size_t i = 0; i < search_list.size(); ++i) {
      std::string key = kind_key(search_list[i].is_series, search_list[i].name);
      if (wanted.count(key)) candidates[std::move(key)].push_back(i);
    }

  std::vector<std::optional<size_t>> out(credits.size());
  for (size_t k = 0; k < credits.size(); ++k) {
    if (!titles[k]) continue;
    const std::string_view title = *titles[k];
    auto it = candidates.find(kind_key(credits[k].is_tv, title));
    if (it == candidates.end()) continue;
    for (size_t i : it->second)
      if (search_list[i].name == title) {
        out[k] = i;
        break;
      }
    if (out[k]) continue;
    const std::string_view year = year_suffix(title);
    for (size_t i : it->second) {
      const SearchEntry& e = search_list[i];
      const std::string_view own_year = year_suffix(e.name);
      // Only two differing years rule an entry out: for "Duna (2021)", "Duna (1984)" is passed
      // over but a plain "Duna" may stand.
      if (!year.empty() && !own_year.empty() && own_year != year) continue;
      // A remake with a sheet of its own is another title.
      const auto own_id = lookup_title_metadata_id(sheets, e.name, e.is_series);
      // An entry whose sheet gives no id is not ruled out.
      if (own_id && *own_id != credits[k].id) continue;
      out[k] = i;
      break;
    }
  }
  return out;
}

}  // namespace catalogo
