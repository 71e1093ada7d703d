"""The grid, favourites, search, radios and events pages on screen, read by their
pictures' colours; the pages of one seeding are staged in turn by one launch."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import test_paginas_biblioteca as pages  # noqa: E402
import test_paginas_ficha as ficha  # noqa: E402
from apoio_e2e import colour_at  # noqa: E402

ALL_TITLES = [t[0] for t in ficha.demo_catalogo.FILMS + ficha.demo_catalogo.SERIES]
FAVOURITES = ("Trilha Fria", "Maré Alta", "Vale Escuro", "Casa Cheia")

# (screen, posters that must show, posters shown dimmed)
OTHER_PAGES = [
    ("explorar", ["Estrada Vermelha", "Maré Alta", "Passos na Neve", "Rota de Fuga"], []),
    ("favoritos", ["Maré Alta", "Vale Escuro", "Casa Cheia"], []),
    ("buscar", ["Amor em Lisboa", "Amores de Verão"], []),
]
# The events page's first two rows ("Ao vivo agora", "Começa em breve") hold one match
# each; the third ("Amanhã") is below the fold.
SHOWN_MATCHES = ficha.demo_catalogo.MATCHES[:2]
LIVE_RED = (255, 77, 79)
LOGO_AREA = 1500  # a team's logo at match card size is some 70 × 70


class OtherPages(ficha.PhotoHarness):
    def logo_colour(self, name):
        return colour_at(os.path.join(self.served, "logos", name), 6, 6)

    def test_grid_favourites_search_radios_and_events(self):
        got = self.pages("outras.png", [p[0] for p in OTHER_PAGES] + ["radios", "eventos"],
                         {"QUORV_FOTO_BUSCA": "amor"}, favourites=FAVOURITES, step=4)
        pages.check_pages(self, got, OTHER_PAGES)
        with self.subTest("radios"):
            counts = pages.colours(got["radios"])
            self.assertGreater(pages.area(counts, self.logo_colour("radio-demo-fm.png")), 500)
        with self.subTest("eventos"):
            counts = pages.colours(got["eventos"])
            for home, away, *_ in SHOWN_MATCHES:
                for team in (home, away):
                    colour = self.logo_colour(ficha.demo_catalogo.team_logo_name(team))
                    self.assertGreater(pages.area(counts, colour), LOGO_AREA, team)
            # The live match's "AO VIVO" badge is filled with the live marker's red.
            self.assertGreater(pages.area(counts, LIVE_RED), 500)

    def test_empty_favourites_and_short_search_show_no_poster(self):
        got = self.pages("vazias.png", ["favoritos-vazio", "buscar"], {"QUORV_FOTO_BUSCA": " a "},
                         favourites=())
        for name, img in got.items():
            with self.subTest(name):
                counts = pages.colours(img)
                for title in ALL_TITLES:
                    found = pages.area(counts, pages.poster_colour(self.served, title))
                    self.assertLess(found, pages.MIN_AREA, f"{name}: {title}")


if __name__ == "__main__":
    unittest.main()
