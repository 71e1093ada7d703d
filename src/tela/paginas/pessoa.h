#pragma once
// The person page: photo, name, summary and a short biography, then the person's titles
// that this catalogue holds, as a grid of posters. It reports `Close` or `OpenTitle` for
// the dispatcher to apply. GUI thread; the text helpers are pure.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogo/metadados.h"
#include "tela/paginas/ficha.h"

namespace nucleo {
struct App;
}

namespace tela::paginas {

// At most 420 code points, then "…"; never cut inside a character.
std::string cut_biography(std::string_view text);
// "Procurando no acervo…", "1 título no acervo", "{n} títulos no acervo".
std::string person_count_line(bool loading, size_t titles);
// "{name} ({year})" with the year read from the title or its date; the name alone without.
std::string person_title_label(const catalogo::SearchEntry& e);
size_t person_columns(float width);

struct PersonPageInput {
  std::string name;  // from the cast strip
  const catalogo::PersonDetails* details = nullptr;

  std::optional<std::string> small_photo;  // the cast strip's (185)
  const std::vector<catalogo::PersonTitle>* titles = nullptr;
};
// Draws the page in the current top-down layout.
std::optional<DetailsAction> draw_person_page(nucleo::App& app, const PersonPageInput& in);

}  // namespace tela::paginas
