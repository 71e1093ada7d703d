"""The row pages on screen: the real player in screenshot mode against the fixture
service with the demo's on-demand data (each title's poster in its own colour), seeded
progress and favourites, every page staged in turn by one launch. Pictures are kept under
build/capturas/paginas/ for review; each is checked for the area the expected posters'
colours cover, so a page whose rows lost their posters fails."""
import collections
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import test_paginas_ficha as ficha  # noqa: E402
from apoio_e2e import colour_at  # noqa: E402

PICTURES = {"Trilha Fria": "trilha.png"}  # the fixture's own series
MIN_AREA = 3000  # a poster at card size covers well over this; a stray pixel run does not

# (screen, posters that must show, posters shown dimmed)
ROW_PAGES = [
    ("inicio", ["Trilha Fria"], []),
    ("filmes", ["Maré Alta", "Estrada Vermelha", "Noite de Estreia", "O Último Farol"], []),
    ("series", ["Trilha Fria", "Fronteira Norte", "Doutores de Plantão", "Segredos da Vila"], []),
    ("animes", ["Robôs de Papel", "Ilha dos Dragões"], []),
    ("doramas", ["Amor de Primavera", "O Chef da Rua 9"], []),
    # The collage cards darken their posters under a tinted gradient: the films' and
    # the series' first pictures keep their hue well enough to be found.
    ("ondemand", ["Trilha Fria"], ["Maré Alta", "Fronteira Norte"]),
]


def colours(img):
    _, _, raw = img
    return collections.Counter(zip(raw[0::3], raw[1::3], raw[2::3]))


def area(counts, rgb, tol=10):
    return sum(n for c, n in counts.items() if all(abs(a - b) <= tol for a, b in zip(c, rgb)))


def dimmed_area(counts, rgb, tol=8):
    """Pixels of the colour darkened by a shade between 0.3 and 0.8 (collage cards)."""
    total = sum(rgb)
    n = 0
    for c, k in counts.items():
        f = sum(c) / total
        if 0.3 <= f <= 0.8 and all(abs(a - f * b) <= tol for a, b in zip(c, rgb)):
            n += k
    return n


def poster_colour(served, title):
    name = PICTURES.get(title) or ficha.demo_catalogo.picture_name(title)
    return colour_at(os.path.join(served, "imagens-filmes", name), 6, 6)


def check_pages(case, pictures, pages):
    """Each page's picture (from `pictures`, by screen) against its posters."""
    for name, shown, dimmed in pages:
        with case.subTest(name):
            counts = colours(pictures[name])
            for title in shown:
                got = area(counts, poster_colour(case.served, title))
                case.assertGreater(got, MIN_AREA, f"{name}: {title}")
            for title in dimmed:
                got = dimmed_area(counts, poster_colour(case.served, title))
                case.assertGreater(got, MIN_AREA, f"{name}: {title} (dimmed)")


class RowPages(ficha.PhotoHarness):
    def test_row_pages_draw_their_posters(self):
        check_pages(self, self.pages("linhas.png", [p[0] for p in ROW_PAGES], step=4), ROW_PAGES)


if __name__ == "__main__":
    unittest.main()
