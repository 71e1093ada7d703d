#!/usr/bin/env python3
"""Memory over a long session of details cards: the real player (screenshot mode, private
Xvfb, the fixture service with the demo's on-demand data) on "filmes", where keys open a
card (Enter) and close it (Esc) again and again for a bounded number of minutes, between the
row's second and third titles. Prints the process's resident memory every few seconds and
the growth from the first reading after warm-up to the last; a level line is the goal.
Pictures of the rows, the first card and a card in the loop go to build/capturas/paginas/.

    bench/ficha_rss.py [--minutos 2] [--intervalo 10]
"""
import argparse
import os
import re
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import test_paginas_biblioteca as pages  # noqa: E402
import test_paginas_ficha as ficha  # noqa: E402
from apoio_e2e import grab_until, near, pixel, wait_window, xdotool  # noqa: E402
import pares  # noqa: E402

ROW_TITLES = ("Maré Alta", "Estrada Vermelha", "Noite de Estreia")


class Soak(ficha.PhotoHarness):
    @classmethod
    def prepare(cls):
        """The row's second and third films get facts with a backdrop each, so every card
        loads (and on closing frees) a large picture."""
        super().prepare()
        vod = os.path.join(cls.served, "mirror", "vod", "fichas.txt")
        with open(vod, encoding="utf-8") as f:
            sheets = f.read()
        for title, film_id, backdrop in (("Estrada Vermelha", 111, "/aurora.png"),
                                         ("Noite de Estreia", 112, "/trilha.png")):
            sheets = re.sub(rf"^f\t{title}\t\d*\t", f"f\t{title}\t{film_id}\t", sheets, flags=re.M)
            ficha.put(cls.served, f"3/movie/{film_id}.json", {
                "overview": "Para medir a memória.", "release_date": "2020-01-01", "runtime": 90,
                "genres": [{"name": "Drama"}], "backdrop_path": backdrop})
        with open(vod, "w", encoding="utf-8") as f:
            f.write(sheets)

    def runTest(self):  # unittest wants one; the runner calls soak() itself
        pass

    def soak(self, minutes, interval):
        readings, cycles = [], [0]
        first_row = [pages.poster_colour(self.served, t) for t in ROW_TITLES]
        second = pages.poster_colour(self.served, "Estrada Vermelha")

        def rows_shown(img):
            counts = pages.colours(img)
            return all(pages.area(counts, c) > pages.MIN_AREA for c in first_row)

        def drive(proc, env):
            window = wait_window(proc, env)
            grab_until(env, window, os.path.join(self.out, "ficha-rss.png"), rows_shown, 40)
            xdotool(env, "windowfocus", "--sync", window)
            xdotool(env, "key", "--delay", "300", "Down", "Right", "Return")
            opened = grab_until(env, window, os.path.join(self.out, "ficha-rss-aberta.png"),
                                lambda img: near(pixel(img, *ficha.LibraryPages.POSTER), second))
            if not near(pixel(opened, *ficha.LibraryPages.POSTER), second):
                raise SystemExit("the details card did not open")
            xdotool(env, "key", "Escape")
            start = time.time()
            end = start + minutes * 60
            next_reading = start
            step = "Right"
            while time.time() < end and proc.poll() is None:
                if time.time() >= next_reading and proc.poll() is None:
                    readings.append((time.time() - start, pares.rss_mib(proc.pid), cycles[0]))
                    print(f"  {readings[-1][0]:6.0f} s  {readings[-1][1]:7.1f} MiB  "
                          f"({cycles[0]} cards)", flush=True)
                    next_reading += interval
                xdotool(env, "key", "--delay", "150", step, "Return")
                time.sleep(1.2)  # the backdrop loads
                if cycles[0] == 10:  # a card in the loop, kept for review
                    grab_until(env, window, os.path.join(self.out, "ficha-rss-ciclo.png"),
                               lambda img: True, 5)
                xdotool(env, "key", "Escape")
                time.sleep(0.3)
                cycles[0] += 1
                # Between the row's second and third titles: past the first, Left leaves
                # the row for the menu.
                step = "Left" if step == "Right" else "Right"
            if proc.poll() is not None:
                print(f"  the player left by itself after {cycles[0]} cards", flush=True)
                return
            readings.append((time.time() - start, pares.rss_mib(proc.pid), cycles[0]))
            proc.send_signal(signal.SIGTERM)

        rc, _ = self.run_photo("ficha-rss-fim.png", "filmes", seed=self.seed(), before=3,
                               wait=int(minutes * 60) + 120, during=drive)
        if rc != 0:
            print(self.last_stderr[-3000:])
        return rc, readings


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutos", type=float, default=2.0)
    ap.add_argument("--intervalo", type=float, default=10.0)
    a = ap.parse_args()
    if not 0 < a.minutos <= 60:
        ap.error("--minutos: between 0 and 60")
    Soak.setUpClass()
    try:
        print(f"details cards opened and closed for {a.minutos:g} min, resident memory:")
        rc, readings = Soak().soak(a.minutos, a.intervalo)
    finally:
        Soak.tearDownClass()
    if len(readings) >= 3:
        # The first reading is taken before the first card of the loop: warm-up ends at the
        # second one.
        t0, m0, c0 = readings[1]
        t1, m1, c1 = readings[-1]
        print(f"growth after warm-up: {m1 - m0:+.1f} MiB over {c1 - c0} cards "
              f"({t1 - t0:.0f} s); exit code {rc}")
    return 0 if rc == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
