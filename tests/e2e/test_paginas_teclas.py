"""The keys on "filmes" (screenshot mode hides the pointer; keys still reach the pages): Down,
Right and Enter open the details card of the first row's second title, Esc closes it again.
One launch: the window is read back from the X server after each step."""
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import test_paginas_biblioteca as pages  # noqa: E402
import test_paginas_ficha as ficha  # noqa: E402
from apoio_e2e import grab_until, near, pixel, wait_window, xdotool  # noqa: E402

ROW_TITLES = ("Maré Alta", "Estrada Vermelha", "Noite de Estreia")


class PageKeys(ficha.PhotoHarness):
    def test_keys_open_and_close_the_details_card(self):
        # Down and Right land on a row's second card: "Estrada Vermelha" in both rows.
        second = pages.poster_colour(self.served, "Estrada Vermelha")
        first_row = [pages.poster_colour(self.served, t) for t in ROW_TITLES]
        spot = ficha.LibraryPages.POSTER

        def rows_shown(img):
            counts = pages.colours(img)
            return all(pages.area(counts, c) > pages.MIN_AREA for c in first_row)

        got = {}

        def drive(proc, env):
            window = wait_window(proc, env)
            got["rows"] = grab_until(env, window, os.path.join(self.out, "filmes-teclas.png"), rows_shown, 40)
            xdotool(env, "windowfocus", "--sync", window)
            xdotool(env, "key", "--delay", "300", "Down", "Right", "Return")
            got["opened"] = grab_until(env, window, os.path.join(self.out, "filmes-teclas-ficha.png"),
                                            lambda img: near(pixel(img, *spot), second))
            xdotool(env, "key", "Escape")
            got["closed"] = grab_until(
                env, window, os.path.join(self.out, "filmes-teclas-esc.png"),
                lambda img: not near(pixel(img, *spot), second) and rows_shown(img))
            proc.send_signal(signal.SIGTERM)  # a normal close, before the program's own picture

        rc, _ = self.run_photo("filmes-teclas-fim.png", "filmes", seed=self.seed(), before=3, wait=110,
                               during=drive)
        self.assertEqual(rc, 0, self.last_stderr[-2000:])
        self.assertTrue(rows_shown(got["rows"]), "the rows showed before the keys")
        opened, closed = got["opened"], got["closed"]
        self.assertTrue(near(pixel(opened, *spot), second), pixel(opened, *spot))
        self.assertFalse(near(pixel(closed, *spot), second))
        counts = pages.colours(closed)
        for title in ROW_TITLES:
            self.assertGreater(pages.area(counts, pages.poster_colour(self.served, title)),
                               pages.MIN_AREA, title)


if __name__ == "__main__":
    unittest.main()
