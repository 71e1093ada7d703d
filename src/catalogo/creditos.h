#pragma once
// Which catalogue titles a person's credits name: the film database gives ids, the title
// sheets give each id a title name, and the search list holds the names the catalogue
// plays. The two lists write years differently ("Duna" beside "Duna (2021)"), so names
// are compared with a trailing year set aside. Pure; GUI thread in practice.
#include <cstddef>
#include <optional>
#include <vector>

#include "catalogo/biblioteca.h"
#include "catalogo/fichas.h"
#include "catalogo/metadados.h"

namespace catalogo {

// For each credit, in order, the index of the search-list entry it names, or none. The
// entry of the sheet's own name wins; otherwise the first entry of the same kind whose
// name is the same once a trailing year is set aside, whose year (when both carry one)
// is the same, and whose own sheet gives no other id.
std::vector<std::optional<size_t>> catalogue_entries_of_credits(
    const std::vector<PersonCredit>& credits, const std::vector<SearchEntry>& search_list,
    const TitleSheetIndex& sheets);

}  // namespace catalogo
