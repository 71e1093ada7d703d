#pragma once
// The grid pages: header with the title, count and search box, the filter bar (sort
// orders, the +18 page's bases, genres) and the grid of poster cards, which lays out only
// the rows in view. GUI thread; the geometry and texts are pure.
#include <cstddef>
#include <string>
#include <string_view>

#include <imgui.h>

#include "nucleo/estado_tela.h"

namespace nucleo {
struct App;
}

namespace tela::paginas {

// floor((width − 90) / 162), at least 1.
size_t grid_columns(float area_width);
// "Filmes de A a Z", "Séries: Drama", "Favoritos".
std::string grid_title(nucleo::Page page, std::string_view genre);
// What an empty grid says.
std::string_view grid_empty_message(nucleo::Page page, bool loading, std::string_view search,
                                    std::string_view genre);

// The whole grid page over [min, max], with its results applied.
void draw_grid_page(nucleo::App& app, ImVec2 min, ImVec2 max);

}  // namespace tela::paginas
