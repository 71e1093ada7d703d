"""The keys on "filmes" (screenshot mode hides the pointer; keys still reach the pages): Down,
Right and Enter open the details card of the first row's second title, Esc closes it again."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import test_paginas_biblioteca as pages  # noqa: E402
import test_paginas_ficha as ficha  # noqa: E402
from apoio_e2e import xdotool  # noqa: E402


class PageKeys(ficha.PhotoHarness):
    def keys(self, *names):
        def send(proc, env):
            window = ""
            deadline = time.time() + 30
            while time.time() < deadline and not window:
                window = (xdotool(env, "search", "--onlyvisible", "--pid", str(proc.pid))
                          .split() or [""])[0]
                time.sleep(0.2)
            self.assertTrue(window, "the window did not appear")
            time.sleep(8)  # staged after 3 s; the lists and posters arrive meanwhile
            xdotool(env, "windowfocus", "--sync", window)
            xdotool(env, "key", "--delay", "400", *names)
        return send

    def test_keys_open_and_close_the_details_card(self):
        env = {"QUORV_FOTO_ANTES": "3"}
        # Down and Right land on a row's second card: "Estrada Vermelha" in both rows.
        second = pages.poster_colour(self.served, "Estrada Vermelha")
        spot = ficha.LibraryPages.POSTER
        opened = self.photo("filmes-teclas-ficha.png", "filmes", env, wait=16,
                            during=self.keys("Down", "Right", "Return"))
        self.assertTrue(ficha.near(ficha.pixel(opened, *spot), second), ficha.pixel(opened, *spot))
        closed = self.photo("filmes-teclas-esc.png", "filmes", env, wait=16,
                            during=self.keys("Down", "Right", "Return", "Escape"))
        self.assertFalse(ficha.near(ficha.pixel(closed, *spot), second))
        counts = pages.colours(closed)
        for title in ("Maré Alta", "Estrada Vermelha", "Noite de Estreia"):
            self.assertGreater(pages.area(counts, pages.poster_colour(self.served, title)),
                               pages.MIN_AREA, title)



if __name__ == "__main__":
    unittest.main()
