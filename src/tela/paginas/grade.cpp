/*
 * Works out the grid's column count and the wording of its title and empty state from plain
 * arguments.
 */
#include "tela/paginas/grade.h"

#include <algorithm>
#include <cmath>

#include "base/texto.h"

namespace tela::paginas {

using nucleo::Page;

// Each column takes a 152 card plus a 10 gap, inside 100 of margins; the added 10 cancels the last
// column's gap. A width of 1000 gives 910 / 162, so 5.
size_t grid_columns(float w) {
  const float n = std::floor((w - 100 + 10) / 162);
  return n < 1 ? 1 : static_cast<size_t>(n);
}

std::string grid_title(Page page, std::string_view genre) {
  std::string word;
  switch (page) {
    case Page::Series:
      word = "Séries";
      break;
    case Page::Animes:
      word = "Animes";
      break;
    case Page::Doramas:
      word = "Doramas";
      break;
    case Page::Favourites:
      return "Favoritos";
    case Page::Adult:
      return "+18";
    default:
      word = "Filmes";
  }
  return genre.empty() ? word + " de A a Z" : word + ": " + std::string(genre);
}

// The order matters: loading hides every other reason, and a search is blamed before a genre.
// Blank searches count as none.
std::string_view grid_empty_message(Page page, bool loading, std::string_view search,
                                    std::string_view genre) {
  if (loading) return "Carregando…";
  if (page == Page::Favourites)
    return "Nenhum favorito ainda. Marque com S, com o botão direito ou na ficha.";
  if (page == Page::Adult) return "Nenhum título extra nesta letra.";
  if (!base::trim(search).empty()) return "Nenhum título com esse nome.";
  if (!genre.empty()) return "Nenhum título desse gênero.";
  return "Acervo a caminho…";
}

}  // namespace tela::paginas
