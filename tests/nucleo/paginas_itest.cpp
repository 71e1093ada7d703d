// The pages' rows built from what the real on-demand loaders read from the local fixture
// service: the search list, the title sheets and the highlights.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "apoio/servico.h"
#include "base/configuracao.h"
#include "catalogo/sob_demanda.h"
#include "paginas_apoio.h"

namespace {

// The library starts empty, so the rows checked here can come only from the text files written
// below. Those files go through the HTTP service and the on-demand loaders before the page model
// sees them.
TEST(PageRowsFromTheService, HomeAndFilmsShowTheLoadedRows) {
  apoio::LibraryApp f(false);
  apoio::TempDir root;
  const auto vod = root.path() / "mirror" / "vod";
  std::string busca, fichas = "capa: http://img/\n";
  // Four titles date from 2026 or 2027, the smallest number that still makes the "Lançamentos"
  // row.
  const int years[] = {2011, 2012, 2013, 2014, 2026, 2026, 2027, 2027};
  for (int i = 1; i <= 8; ++i) {
    const std::string name = "Filme " + std::to_string(i);
    busca += name + "\tf\tA\t" + std::to_string(years[i - 1]) + "-05-01\n";
    // Films 1 to 6 carry "Ação" and all eight carry "Drama", so "Ação" has exactly the six titles
    // a genre row needs.
    fichas += "f\t" + name + "\t" + std::to_string(100 + i) + "\tc" + std::to_string(i) + ".jpg\t" +
              (i <= 6 ? "Drama, Ação" : "Drama") + "\n";
  }
  // The series has no sheet line, yet it still counts in the search list: eight films plus one
  // make the nine checked below.
  busca += "Série\ts\tA\t2020\n";
  apoio::write_all(vod / "indice.txt", "base: 0 http://m/\nA\t9\tx\n");
  apoio::write_all(vod / "busca.txt", busca);
  apoio::write_all(vod / "fichas.txt", fichas);
  apoio::write_all(vod / "destaques.txt",
                   "fila\tNovidades\nf\tFilme 1\tA\nf\tFilme 2\tA\ns\tSérie\tA\nf\tFilme 3\tA\n");
  apoio::FixtureService service(root.path());
  base::Config c;
  c.data_service = service.base();
  base::set_config_for_tests(c);

  auto& lib = f.a.library;
  catalogo::load_vod_index({[](auto) {}, [&](auto v) { lib.search_list = std::move(v); },
                            [&](auto v) { lib.vod_covers = std::move(v); }});
  lib.highlights = catalogo::load_highlights();
  // The configuration is global, so it is reset before the service goes away.
  base::set_config_for_tests(base::Config{});
  ++f.a.data_generation;
  ASSERT_EQ(lib.search_list.size(), 9u);

  f.a.ui.current_page = nucleo::Page::Home;
  EXPECT_EQ(f.row_titles(), std::vector<std::string>{"Novidades"});
  f.a.ui.current_page = nucleo::Page::Films;
  // Releases of 2026 and 2027 (the clock's year), then the genres in their fixed order.
  EXPECT_EQ(f.row_titles(), (std::vector<std::string>{"Lançamentos", "Ação", "Drama", "Explorar"}));
  const auto rows = nucleo::build_page_rows(f.a);
  // Film 7 leads because 2027 is the newest year and it precedes film 8 in the list. Its "c7.jpg"
  // is joined to the address on the "capa:" line.
  EXPECT_EQ((*rows)[0].cards[0].image, nucleo::CardImage(nucleo::ImageKey{"http://img/c7.jpg"}));
}

}  // namespace
