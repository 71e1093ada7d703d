"""The events page and the clock agree on a computer in UTC: the real player in screenshot
mode (TZ=UTC) shows one match starting exactly a day after the minute of the picture, so
its card reads "amanhã HH:MM" with the very digits of the top bar's clock. There is no
OCR: the clock's glyphs, cut from the picture, are the templates the card's time is read
against. The picture is kept under build/capturas/eventos/ for review."""
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import PhotoService, wait_window, xdotool  # noqa: E402

INK = 140  # a text pixel: every channel at least this bright


def ink_columns(img, x0, x1, y0, y1):
    w, _, raw = img
    cols = []
    for x in range(x0, x1):
        cols.append(any(min(raw[(y * w + x) * 3:(y * w + x) * 3 + 3]) >= INK for y in range(y0, y1)))
    return cols


def glyphs_in(img, x0, x1, y0, y1):
    """The glyphs of a strip, left to right: (x0, x1, y0, y1) of each run of inked columns."""
    w, _, raw = img
    cols = ink_columns(img, x0, x1, y0, y1)
    out, start = [], None
    for i, c in enumerate(cols + [False]):
        if c and start is None:
            start = i
        elif not c and start is not None:
            gx0, gx1 = x0 + start, x0 + i
            ys = [y for y in range(y0, y1) for x in range(gx0, gx1)
                  if min(raw[(y * w + x) * 3:(y * w + x) * 3 + 3]) >= INK]
            out.append((gx0, gx1, min(ys), max(ys) + 1))
            start = None
    return out


def shape(img, g, size=(10, 14)):
    """A glyph scaled to a fixed grid of ink fractions."""
    w, _, raw = img
    gx0, gx1, gy0, gy1 = g
    sw, sh = size
    cells = []
    for j in range(sh):
        for i in range(sw):
            xa = gx0 + (gx1 - gx0) * i // sw
            xb = max(xa + 1, gx0 + (gx1 - gx0) * (i + 1) // sw)
            ya = gy0 + (gy1 - gy0) * j // sh
            yb = max(ya + 1, gy0 + (gy1 - gy0) * (j + 1) // sh)
            n = sum(1 for y in range(ya, yb) for x in range(xa, xb)
                    if min(raw[(y * w + x) * 3:(y * w + x) * 3 + 3]) >= INK)
            cells.append(n / ((yb - ya) * (xb - xa)))
    return cells, (gx1 - gx0) / max(1, gy1 - gy0)


def distance(a, b):
    (ca, ra), (cb, rb) = a, b
    return sum(abs(x - y) for x, y in zip(ca, cb)) / len(ca) + abs(ra - rb)


def text_lines(img, x0, x1, y0, y1):
    """Lines of text in a region: bands of inked rows, each split into groups of glyphs
    (a gap wider than half the band's height starts a new group)."""
    w, _, raw = img
    rows = [any(min(raw[(y * w + x) * 3:(y * w + x) * 3 + 3]) >= INK for x in range(x0, x1))
            for y in range(y0, y1)]
    bands, start = [], None
    for i, r in enumerate(rows + [False]):
        if r and start is None:
            start = i
        elif not r and start is not None:
            bands.append((y0 + start, y0 + i))
            start = None
    lines = []
    for by0, by1 in bands:
        if by1 - by0 < 6:
            continue
        group = []
        for g in glyphs_in(img, x0, x1, by0, by1):
            if group and g[0] - group[-1][1] > (by1 - by0) / 2:
                lines.append(group)
                group = []
            group.append(g)
        if group:
            lines.append(group)
    return lines


class EventsClock(PhotoService):
    FOLDER = "eventos"

    def write_match(self, start):
        """The demo's tomorrow match alone, starting at `start` (Unix seconds)."""
        path = os.path.join(self.served, "mirror", "runtime", "eventos.json")
        with open(path, encoding="utf-8") as f:
            events = json.load(f)
        match = dict(events[-1])
        match["time_start"] = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(start))
        with open(path, "w", encoding="utf-8") as f:
            json.dump([match], f, ensure_ascii=False)

    def test_card_time_has_the_clocks_digits_in_utc(self):
        # The picture is taken some 12 s after the start: start so that it falls in the
        # middle of a minute, and put the match a day after that minute.
        now = time.time()
        start_at = now + (10 - now % 60) % 60
        time.sleep(max(0.0, start_at - time.time()))
        minute = int(start_at // 60) * 60
        self.write_match(minute + 86400)
        def full_screen(proc, env):  # zoom 1.5: the card's small time gets readable glyphs
            xdotool(env, "windowsize", wait_window(proc, env), "1920", "1080")

        img = self.photo("relogio-utc.png", "eventos", env={"TZ": "UTC"}, before=1, wait=12,
                         during=full_screen)
        w, h, _ = img
        self.assertLess(time.time() - minute, 60 + 25, "the run took too long to compare minutes")

        top = int(h * 0.075)  # the top bar
        clock_lines = text_lines(img, int(w * 0.85), w, 0, top)
        self.assertTrue(clock_lines, "no clock in the top bar")
        clock = clock_lines[-1]
        self.assertEqual(len(clock), 5, f"the clock is not HH:MM: {clock}")
        templates = [shape(img, g) for g in clock]

        def reads_as_clock(line):
            """Each of the line's last five glyphs is nearest to the clock's glyph in its place
            (the card's text is smaller: shapes are compared scaled to one grid)."""
            if len(line) < 5:
                return False
            for i, g in enumerate(line[-5:]):
                d = [distance(shape(img, g), tpl) for tpl in templates]
                if d[i] > min(d) + 1e-9 or d[i] > 0.5:
                    return False
            return True

        lines = text_lines(img, 0, w, top, h)
        matches = [ln for ln in lines if reads_as_clock(ln)]
        # The card's badge and the page hero both show the match's time.
        self.assertTrue(matches, "no time on the events page reads as the clock")


if __name__ == "__main__":
    unittest.main()
