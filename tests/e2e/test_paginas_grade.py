"""The grid, favourites, radios and search pages on screen, read by their posters' colours."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import test_paginas_biblioteca as pages  # noqa: E402
import test_paginas_ficha as ficha  # noqa: E402

ALL_TITLES = [t[0] for t in ficha.demo_catalogo.FILMS + ficha.demo_catalogo.SERIES]

# (capture, screen, switches, favourites, posters that must show, posters shown dimmed)
OTHER_PAGES = [
    ("explorar", "explorar", {}, ("Trilha Fria",),
     ["Estrada Vermelha", "Maré Alta", "Passos na Neve", "Rota de Fuga"], []),
    ("favoritos", "favoritos", {}, ("Maré Alta", "Vale Escuro", "Casa Cheia"),
     ["Maré Alta", "Vale Escuro", "Casa Cheia"], []),
    ("buscar-amor", "buscar", {"QUORV_FOTO_BUSCA": "amor"}, ("Trilha Fria",),
     ["Amor em Lisboa", "Amores de Verão"], []),
]
# Pages that must show no title poster at all.
NO_POSTERS = [
    ("favoritos-vazio", "favoritos-vazio", {}, ()),
    ("buscar-a", "buscar", {"QUORV_FOTO_BUSCA": " a "}, ("Trilha Fria",)),
]


class OtherPages(ficha.PhotoHarness):
    def test_grid_favourites_and_search_draw_their_posters(self):
        pages.check_pages(self, OTHER_PAGES)

    def test_empty_favourites_and_short_search_show_no_poster(self):
        for name, screen, env, favourites in NO_POSTERS:
            with self.subTest(name):
                counts = pages.colours(self.photo(f"{name}.png", screen, env,
                                                  favourites=favourites))
                for title in ALL_TITLES:
                    got = pages.area(counts, pages.poster_colour(self.served, title))
                    self.assertLess(got, pages.MIN_AREA, f"{name}: {title}")

    def test_radio_logos(self):
        logo = os.path.join(self.served, "logos", "radio-demo-fm.png")
        radio = ficha.pixel(ficha.decode(logo), 6, 6)
        counts = pages.colours(self.photo("radios.png", "radios"))
        self.assertGreater(pages.area(counts, radio), 500)


if __name__ == "__main__":
    unittest.main()
