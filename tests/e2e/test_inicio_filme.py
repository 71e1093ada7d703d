"""A film opened from the home page on a fresh data folder: the first highlight's details
card ("Aurora Boreal (2021)") is opened with the keys, "Assistir" is clicked, and the film
(a teal picture) must fill the window, though no films or series page was ever visited to
load the base's lists. The on-demand cache folder the run makes is private."""
import json
import os
import shutil
import stat
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import (CAPTURES, Player, Xvfb, click, data_service, grab_until,  # noqa: E402
                       grab_window, serve_films, stop_data_service, wait_allow_button, xdotool)

OUT = os.path.join(CAPTURES, "inicio")


def teal_share(img):
    """The share of sampled pixels near the films' teal (0, 128, 128)."""
    w, h, raw = img
    hits = total = 0
    for y in range(0, h, 8):
        for x in range(0, w, 8):
            i = (y * w + x) * 3
            total += 1
            hits += raw[i] < 60 and 90 <= raw[i + 1] <= 170 and 90 <= raw[i + 2] <= 170
    return hits / max(total, 1)


def served(base, path):
    with urllib.request.urlopen(base + "/__pedidos", timeout=10) as r:
        return any(e["caminho"] == path for e in json.load(r))


def wait_highlights(run, window, base, picture, timeout=30):
    """Until the highlights were served and the window, grabbed twice in a row, shows the
    same picture: the frame that applied them is drawn."""
    deadline = time.time() + timeout
    while not served(base, "/mirror/vod/destaques.txt"):
        if time.time() > deadline:
            raise AssertionError("the highlights were never asked for")
        time.sleep(0.2)
    last = None
    while time.time() < deadline:
        now = grab_window(run.env, window, picture)[2]
        # Sampled: a blinking caret or a ticking clock is not the page changing.
        if last is not None and sum(1 for i in range(0, len(now), 48) if now[i] != last[i]) < 50:
            return
        last = now
        time.sleep(0.3)
    raise AssertionError("the home page never settled")


class FilmFromHome(unittest.TestCase):
    def test_assistir_on_a_home_card_plays_on_a_fresh_start(self):
        os.makedirs(OUT, exist_ok=True)
        served = tempfile.mkdtemp(prefix="quorvex-e2e-inicio-")
        svc, base = data_service(served)
        x = Xvfb()
        run = None
        try:
            serve_films(served, base, seconds=30)
            appdata = tempfile.mkdtemp(prefix="quorvex-e2e-")
            config = os.path.join(appdata, "config.json")
            with open(config, "w") as f:
                json.dump({"servico_dados": base}, f)
            run = Player(x.display, appdata=appdata,
                         env={"QUORV_CONFIG": config, "QUORV_ABA": "inicio", "TMPDIR": appdata})
            window = run.window(timeout=30)
            wait_highlights(run, window, base, os.path.join(OUT, "inicio.png"))
            xdotool(run.env, "windowfocus", "--sync", window)
            xdotool(run.env, "key", "--delay", "400", "Down", "Return")
            button = wait_allow_button(x.display, os.path.join(OUT, "ficha.png"))
            self.assertIsNotNone(button, "no Assistir button on the details card")
            click(run.env, button[0], button[1])
            img = grab_until(run.env, window, os.path.join(OUT, "filme.png"),
                             lambda i: teal_share(i) > 0.4, timeout=30)
            self.assertGreater(teal_share(img), 0.4, "the film did not play (build/capturas/inicio/filme.png)")
            vod = os.path.join(run.data, "vod")
            self.assertEqual(stat.S_IMODE(os.stat(vod).st_mode), 0o700)
            self.assertEqual(run.close()[0], 0)
        finally:
            if run:
                run.cleanup()
            x.close()
            stop_data_service(svc)
            shutil.rmtree(served, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
