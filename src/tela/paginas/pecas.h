#pragma once
// Pieces shared by the details card, the series page and the person page (closing them is
// nucleo/ficha.h): the backdrop behind the card, the line of fact chips, version names and the
// scroll areas the three pages live in. GUI thread; the text helpers are pure.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogo/metadados.h"
#include "tela/base/camada.h"

namespace nucleo {
struct App;
}

namespace tela::paginas {

// The dark wash and, when given, the 1280 picture behind a details page.
void draw_details_backdrop(nucleo::App& app, ImVec2 min, ImVec2 max,
                           const std::optional<std::string>& address);

// One fact chip of the meta line.
struct MetaChip {
  std::string text;
  Cor colour;
  bool star = false;
};
// The chips in their order: rating ("7,3"), year, runtime, seasons, age rating.
std::vector<MetaChip> meta_chips(const catalogo::TitleMetadata& m, bool is_series);
Cor certification_colour(std::string_view certification);
// A wrapping row of the chips in the current top-down layout.
void show_meta_line(const catalogo::TitleMetadata& m, bool is_series);

// "Dublado", "Legendado", "Original" or the code in capitals.
std::string version_label(std::string_view code);

// A vertical scroll area over [min, max] running `body` in a top-down layout.
void show_page_scroll(std::string_view id, ImVec2 min, ImVec2 max,
                      const std::function<void()>& body);

// Text in the current layout, wrapped at `width` to at most `max_rows` rows.
void text_block(std::string_view text, Fonte f, Cor c, float width, size_t max_rows = SIZE_MAX);
// Letters spaced apart, as the kind labels are drawn.
void spaced_label(std::string_view text, Fonte f, Cor c, float spacing);

// The genres joined for the header lines.
std::string join_genres(const std::vector<std::string>& genres);

}  // namespace tela::paginas
