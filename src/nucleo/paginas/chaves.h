#pragma once
// What the page builders compute once instead of per title: the search list's folded
// names, years and name map (refreshed when the list changes). GUI thread only.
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

}  // namespace nucleo
