"""The row pages' header follows the page shown, through the real window against the
fixture service with the demo's on-demand data. The header of "Eventos" is read first;
on "On Demand" the pointer goes over a title's card, and the header shows that title;
Esc (live TV) and Tab lead back to "Eventos", whose header must be its own again, not
the card's. Pictures are kept under build/capturas/cabecalho/ for review."""
import json
import os
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import PhotoService, Player, differing, grab_window, region, xdotool  # noqa: E402

# The header's title and the lines below it, in window points (zoom 1 at 1280 wide): the
# page area starts below the 68-point top bar.
HEADER = (56, 68 + 12, 760, 68 + 110)
# What names the page: the title and the description, without the count line between them,
# which follows the page's data (the agenda's games arrive, a game starts).
NAMING = [(56, 68 + 12, 760, 68 + 56), (56, 68 + 82, 760, 68 + 110)]


class PageHeader(PhotoService):
    FOLDER = "cabecalho"

    def was_requested(self, path):
        with urllib.request.urlopen(self.base + "/__pedidos", timeout=10) as r:
            return any(e["caminho"] == path for e in json.load(r))

    def test_header_after_a_hover_shows_the_page_entered(self):
        config = os.path.join(tempfile.mkdtemp(prefix="quorvex-e2e-cfg-"), "config.json")
        with open(config, "w") as f:
            json.dump(self.config(), f)
        run = Player(self.x.display, env={"QUORV_CONFIG": config, "QUORV_ABA": "eventos"})
        try:
            window = run.window(timeout=30)
            xdotool(run.env, "windowfocus", "--sync", window)
            # The pointer rests on the top bar, where no card is.
            xdotool(run.env, "mousemove", "--window", window, "700", "4")
            xdotool(run.env, "mousemove_relative", "--", "0", "2")

            def header(name, boxes=(HEADER,)):
                img = grab_window(run.env, window, os.path.join(self.out, name))
                return b"".join(region(img, *box) for box in boxes)

            def header_until(name, done, timeout=15, boxes=(HEADER,)):
                """The header grabbed until `done(header, the one before or None)` or the time is up."""
                deadline, last = time.time() + timeout, None
                while True:
                    now = header(name, boxes)
                    if done(now, last) or time.time() > deadline:
                        return now
                    last = now
                    time.sleep(0.3)

            # Settled: two grabs in a row alike.
            events = header_until("eventos.png", lambda now, last: last is not None and differing(now, last) < 50,
                                  boxes=NAMING)
            xdotool(run.env, "key", "Tab")  # events → on demand
            # The lists and the collage arrive: the highlights are served, then the header
            # holds still over three grabs.
            deadline = time.time() + 30
            while not self.was_requested("/mirror/vod/destaques.txt") and time.time() < deadline:
                time.sleep(0.2)
            alike = [0]  # grabs in a row alike

            def holds(now, last):
                alike[0] = alike[0] + 1 if last is not None and differing(now, last) < 50 else 0
                return alike[0] >= 2

            on_demand = header_until("ondemand.png", holds)
            # The first title of the row under the collage ("Em destaque"). A warp of the
            # pointer makes no raw motion, which SDL waits for before it reads the pointer
            # again: a small relative move after it makes one.
            xdotool(run.env, "mousemove", "--window", window, "120", "640")
            xdotool(run.env, "mousemove_relative", "--", "4", "4")
            hovered = header_until("ondemand-cartao.png", lambda now, _: differing(on_demand, now) > 200)
            self.assertGreater(differing(on_demand, hovered), 200, "no card took the header")

            xdotool(run.env, "key", "--delay", "400", "Escape", "Tab")  # live TV, then events
            again = header_until("eventos-de-novo.png", lambda now, _: differing(events, now) < 50, boxes=NAMING)
            self.assertLess(differing(events, again), 50, "the header of Eventos shows another page")
            self.assertEqual(run.close()[0], 0)
        finally:
            run.cleanup()
            os.remove(config)
            os.rmdir(os.path.dirname(config))


if __name__ == "__main__":
    unittest.main()
