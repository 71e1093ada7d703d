"""A click anywhere on a search box gives its field the keyboard, through the real window
against the fixture service with the demo's data. On each box (Buscar, the channel list's
"Buscar canal", the favourites grid's) "Solmar" is typed, then the magnifier is clicked,
then Ctrl+A, BackSpace and "Sol": the field must read "Sol" (its picture is compared with
the same field given "Sol" through a click on its text), and the letters must not have acted
as the page's shortcuts (S favourites, P shrinks the window). Pictures are kept under
build/capturas/caixas-busca/ for review."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import PhotoService, Player, differing, grab_window, region, xdotool  # noqa: E402

# Each box in window points (zoom 1 at 1280 wide): (left, top, right, bottom).
BOXES = {
    "buscar": (56, 94, 760, 150),  # the Buscar page's box, under the top bar
    "canais": (16, 128, 386, 170),  # "Buscar canal" at the top of the live channel list
    "favoritos": (844, 86, 1224, 130),  # the favourites grid's box, right of its title
}
FAVOURITES_TAB = (632, 34)


class SearchBoxes(PhotoService):
    FOLDER = "caixas-busca"

    def check_box(self, name, page=None, tab=None):
        config = os.path.join(self.out, f"{name}-config.json")
        with open(config, "w") as f:
            f.write('{"servico_dados": "%s"}' % self.base)
        env = {"QUORV_CONFIG": config, "QUORV_SEM_CONTROLE": "1"}
        if page:
            env["QUORV_ABA"] = page
        run = Player(self.x.display, env=env)
        try:
            window = run.window(timeout=30)
            xdotool(run.env, "windowfocus", "--sync", window)
            time.sleep(3)  # the lists arrive and the page settles

            def click(x, y):
                # A warp makes no raw motion, which SDL waits for before it reads the pointer
                # again: a small relative move after it makes one.
                xdotool(run.env, "mousemove", "--window", window, str(x - 1), str(y - 1))
                xdotool(run.env, "mousemove_relative", "--", "1", "1")
                time.sleep(0.4)
                xdotool(run.env, "click", "1")
                time.sleep(0.6)

            def keys(*names):
                xdotool(run.env, "key", "--delay", "150", *names)
                time.sleep(0.6)

            def typed(text):
                xdotool(run.env, "type", "--delay", "150", text)
                time.sleep(0.8)

            def geometry():
                out = xdotool(run.env, "getwindowgeometry", "--shell", window)
                return {k: v for k, v in (x.split("=", 1) for x in out.splitlines()) if k in ("WIDTH", "HEIGHT")}

            left, top, right, bottom = BOXES[name]
            cy = (top + bottom) // 2
            # The text line of the field, inside the box's border.
            line = (left + 38, top + 4, right - 14, bottom - 4)

            def field(picture):
                # The pointer rests on the box's right margin, off the text line: the grab
                # shows it.
                xdotool(run.env, "mousemove", "--window", window, str(right - 5), str(cy))
                time.sleep(0.4)
                return region(grab_window(run.env, window, os.path.join(self.out, f"{name}-{picture}.png")), *line)

            if tab:
                click(*tab)
                time.sleep(2)
            size = geometry()
            click(left + 60, cy)  # on the field's own line: this always worked
            typed("Solmar")
            solmar = field("solmar")
            click(left + 20, cy)  # on the magnifier
            keys("ctrl+a", "BackSpace")
            typed("Sol")
            after = field("lupa")
            self.assertEqual(geometry(), size, "P acted as the shortcut that shrinks the window")
            for file in ("favoritos.txt", "favoritos-vod.txt"):
                self.assertFalse(os.path.exists(os.path.join(run.data, file)), f"S added a favourite ({file})")
            # The same field given "Sol" through its text line.
            click(left + 60, cy)
            keys("ctrl+a", "BackSpace")
            typed("Sol")
            sol = field("sol")
            self.assertGreater(differing(sol, solmar), 40, "the pictures cannot tell Sol from Solmar")
            self.assertLess(differing(after, sol), differing(sol, solmar) // 3,
                            "after a click on the magnifier the field does not read Sol")
            self.assertEqual(run.close()[0], 0)
        finally:
            run.cleanup()
            os.remove(config)

    def test_buscar(self):
        self.check_box("buscar", page="buscar")

    def test_channel_list(self):
        self.check_box("canais")

    def test_favourites_grid(self):
        self.check_box("favoritos", tab=FAVOURITES_TAB)


if __name__ == "__main__":
    unittest.main()
