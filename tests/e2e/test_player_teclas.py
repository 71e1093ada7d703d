"""The on-demand player's keys through the real window. A paired phone asks for the first
episode of a series served by the fixture service (two short generated episodes, an intro
marker over the start and the credits' marker a few seconds later); xdotool presses the
keys; the phone's state and window grabs show what happened. In one launch:
- over the intro, the skip button shows and Enter jumps to the intro's end;
- at the credits the next-episode card counts down, and Escape dismisses it while the
  episode plays on in the player;
- the episode asked for again just before the credits and paused once the card is up (a
  paused card never runs out, so only the key can start the next episode, however slowly a
  loaded machine plays): Enter on the card starts episode 2, whose title block reads "T1 E2".
Every wait follows what the player reports to the phone (the episode, its position, whether
it plays), not a wall-clock window sized for an idle machine.
Pictures are kept under build/capturas/player-teclas/ for review."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apoio"))
from apoio_e2e import CAPTURES, Player, Xvfb, allow_button, data_service, grab_until, region, stop_data_service, xdotool  # noqa: E402
from apoio_rede import connect_phone, free_port  # noqa: E402

OUT = os.path.join(CAPTURES, "player-teclas")
SERIES = "Vale Escuro"  # the demo's series, film-database id 201
INTRO_END, CREDITS = 15.0, 17.0  # the markers, in seconds
OPENING = 14.0  # seconds of each episode's opening colour
# Each episode shows one colour over its opening (the first 14 s) and another after it,
# so the picture tells which episode plays and whether the opening is over.
COLOURS = {1: ("teal", "navy"), 2: ("purple", "olive")}
RGB = {"teal": (0, 128, 128), "navy": (0, 0, 128), "purple": (128, 0, 128), "olive": (128, 128, 0)}


def serve_series(served, base):
    """The demo's on-demand lists, the series' first two episodes (30 s each, two plain
    colours and a tone: nothing white for the button search to trip on) and their markers."""
    import demo_catalogo
    demo_catalogo.write_vod(os.path.join(served, "mirror", "vod"), base)
    out = os.path.join(served, "vod-streams")
    os.makedirs(out, exist_ok=True)
    for e, (opening, rest) in COLOURS.items():
        name = f"vale-1-{e}"
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"color=c={opening}:s=160x90:r=25:d=14",
                        "-f", "lavfi", "-i", f"color=c={rest}:s=160x90:r=25:d=16",
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=30",
                        "-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0[v]", "-map", "[v]", "-map", "2:a",
                        "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p",
                        "-c:a", "aac", "-b:a", "64k", "-f", "hls", "-hls_time", "2", "-hls_list_size", "0",
                        "-hls_segment_filename", os.path.join(out, f"{name}-%03d.ts"),
                        os.path.join(out, f"{name}.m3u8")], check=True, timeout=60)
        path = os.path.join(served, "v3", "media", f"201-1-{e}.json")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            json.dump({"intro": [{"start_ms": 0, "end_ms": int(INTRO_END * 1000)}],
                       "credits": [{"start_ms": int(CREDITS * 1000)}]}, f)


def colour_name(img, x, y):
    """The episode colour nearest to the pixel at (x, y)."""
    w, _, raw = img
    i = (y * w + x) * 3
    p = raw[i:i + 3]
    return min(RGB, key=lambda n: sum((a - b) ** 2 for a, b in zip(RGB[n], p)))


def showing(img):
    """The episode colour in the middle of the picture and at its left (where the channel
    list would be), or None when they differ. Above the middle: the pointer rests there."""
    w, h, _ = img
    a, b = colour_name(img, w // 2, h // 4), colour_name(img, w // 10, h // 4)
    return a if a == b else None


class StateWatch:
    """The phone's last "state" message, read on a thread of its own."""

    def __init__(self, phone):
        self.phone = phone
        self.last = {}
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        self.phone.s.settimeout(None)
        while True:
            try:
                f = self.phone.frame()
            except OSError:
                return
            if f is None:
                return
            if f[0] == 1:
                m = json.loads(f[1])
                if m.get("t") == "state":
                    with self.lock:
                        self.last = m

    def vod(self):
        with self.lock:
            m = self.last
        return m.get("vod") if m.get("mode") == "vod" else None

    def wait_state(self, wanted, timeout, what):
        """The first state message `wanted` accepts; fails after `timeout` seconds."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self.lock:
                m = self.last
            if m and wanted(m):
                return m
            time.sleep(0.05)
        raise AssertionError(f"{what}; last state: {self.last}")

    def wait(self, wanted, timeout, what):
        """The on-demand part of the first state `wanted` accepts."""
        return self.wait_state(lambda m: m.get("mode") == "vod" and m.get("vod") and wanted(m["vod"]),
                               timeout, what)["vod"]


def episode(n):
    return lambda v: v.get("title") == SERIES and v.get("subtitle") == f"Temporada 1 · Episódio {n}"


def corner_button(img):
    """The primary (white) button in the bottom-right quarter, where the skip button and
    the next-episode card sit: (left, top, width), or None."""
    w, h, raw = img
    x0, y0 = w // 2, h // 2
    quarter = bytearray()
    for y in range(y0, h):
        quarter += raw[(y * w + x0) * 3:(y * w + w) * 3]
    found = allow_button((w - x0, h - y0, bytes(quarter)))
    if found is None:
        return None
    cx, cy, width = found
    left = cx - width // 2
    # The button's top, along a column inside its padding: past the rounded corner, before
    # the icon and the label.
    column = left + 12

    def white(y):
        i = (y * (w - x0) + column) * 3
        return min(quarter[i:i + 3]) >= 215
    top = cy
    while top > 0 and white(top - 1):
        top -= 1
    return x0 + left, y0 + top, width


def skip_button(img):
    """The skip button: a white button against the right edge."""
    b = corner_button(img)
    return b if b and b[0] >= img[0] - 400 else None


def prompt_button(img):
    """The next-episode card's "Assistir agora": a white button at the card's left, far from
    the right edge."""
    b = corner_button(img)
    return b if b and b[0] < img[0] - 400 else None


class PlayerKeys(unittest.TestCase):
    def test_skip_dismiss_and_next_episode_by_keys(self):
        os.makedirs(OUT, exist_ok=True)
        served = tempfile.mkdtemp(prefix="quorvex-e2e-teclas-")
        svc, base = data_service(served)
        x = Xvfb("1280x720x24")
        run = phone = None
        try:
            serve_series(served, base)
            appdata = tempfile.mkdtemp(prefix="quorvex-e2e-")
            data = os.path.join(appdata, "Quorvex")
            os.makedirs(data)
            with open(os.path.join(data, "connect-celulares.txt"), "w") as f:
                f.write("e2e-teclas\t127.0.0.1")
            with open(os.path.join(data, "super-resolucao.txt"), "w") as f:
                f.write("off")  # the light scaler: Xvfb renders in software
            config = os.path.join(appdata, "config.json")
            with open(config, "w") as f:
                json.dump({"servico_dados": base, "pasta_secoes": "secoes", "hwdec": "no",
                           "marcadores_api": base + "/v3/media"}, f)
            port = free_port()
            # The series page loads the series list the phone's request is looked up in.
            run = Player(x.display, appdata=appdata,
                         env={"QUORVEX_SEM_CONNECT": None, "QUORVEX_CONNECT_PORTA": str(port),
                              "QUORVEX_CONNECT_ENDERECO": "127.0.0.1", "QUORV_CONFIG": config,
                              "QUORV_SEM_CONTROLE": "1", "QUORV_ABA": "series", "TMPDIR": appdata})
            window = run.window(timeout=30)
            phone = connect_phone(port)
            phone.send({"t": "hello", "cid": "e2e-teclas", "name": "Teclas"})
            state = StateWatch(phone)

            def keys(*names):
                xdotool(run.env, "windowfocus", "--sync", window)
                xdotool(run.env, "key", "--delay", "100", *names)

            def grab(name, done, timeout):
                return grab_until(run.env, window, os.path.join(OUT, name), done, timeout)

            # 1. Over the opening the skip button shows, and Enter jumps past the opening: its
            # colour gives way sooner than playing on could bring it (media never plays faster
            # than the clock, so from the position the player reported before the key that
            # takes at least the opening's remaining seconds).
            phone.send({"t": "playVod", "key": f"quorvex|s|A|{SERIES}", "temporada": 1, "episodio": 1})
            state.wait(lambda v: episode(1)(v) and v.get("dur", 0) > 0, 40, "episode 1 did not start")
            img = grab("abertura.png", lambda i: skip_button(i) and showing(i) == "teal", 15)
            self.assertIsNotNone(skip_button(img), "no skip button over the opening")
            self.assertEqual(showing(img), "teal")
            at = state.vod()["pos"] / 1000
            # Timed from here, before the key goes out: however long xdotool takes, the
            # opening plays on meanwhile.
            pressed = time.time()
            self.assertLess(at, OPENING - 6, "the opening was nearly over before Enter")
            keys("Return")
            # A state is up to half a second old when read: one second of slack on the position.
            natural = OPENING - (at + 1)
            img = grab("pulada.png", lambda i: showing(i) == "navy", natural - 0.5)
            self.assertEqual(showing(img), "navy", "Enter did not skip the opening")
            self.assertLess(time.time() - pressed, natural, "the opening ran out on its own")

            # 2. At the credits the card counts down; Escape dismisses it, and the episode
            # plays on in the player.
            img = grab("proximo-1.png", prompt_button, 15)
            found = prompt_button(img)
            self.assertIsNotNone(found, "no next-episode card at the credits")
            # "Próximo episódio em N s" starts 210 right of the card's left edge and 18 below
            # its top; the row of buttons starts 18 inside the left edge, 88 below the top.
            left, top = found[0] - 18, found[1] - 88
            line = (left + 210, top + 14, min(left + 520, img[0]), top + 38)
            first = region(img, *line)
            # The same card in the same place, with another number: the overlay coming or
            # going would move the card.
            counted = lambda i: prompt_button(i) == found and region(i, *line) != first  # noqa: E731
            self.assertTrue(counted(grab("proximo-2.png", counted, 5)), "the countdown stood still")
            keys("Escape")
            img = grab("dispensado.png", lambda i: prompt_button(i) is None, 5)
            self.assertIsNone(prompt_button(img), "Escape left the next-episode card up")
            self.assertEqual(showing(img), "navy", "the player gave way to another screen")
            self.assertTrue(episode(1)(state.vod() or {}), state.last)

            # 3. The same episode again from just before the credits. Once the player reports
            # the credits' position the card is up; pausing there holds its countdown (it never
            # runs out while paused), so episode 2 can only come from the key.
            phone.send({"t": "playVod", "key": f"quorvex|s|A|{SERIES}", "temporada": 1, "episodio": 1,
                        "startTime": CREDITS - 1})
            state.wait(lambda v: episode(1)(v) and 0 < v.get("pos", 0) < CREDITS * 1000, 30,
                       "episode 1 did not start again before the credits")
            state.wait(lambda v: episode(1)(v) and v.get("pos", 0) >= CREDITS * 1000, 30,
                       "episode 1 did not reach the credits")
            phone.send({"t": "playPause"})
            state.wait_state(lambda m: m.get("playing") is False, 10, "the player did not pause")
            self.assertTrue(episode(1)(state.vod() or {}), f"the card ran out before the pause: {state.last}")
            img = grab("proximo-3.png", prompt_button, 15)
            self.assertIsNotNone(prompt_button(img), "no next-episode card the second time")
            keys("Return")
            state.wait(episode(2), 30, "Enter did not start episode 2")
            img = grab("episodio-2.png", lambda i: showing(i) == "purple", 15)
            self.assertEqual(showing(img), "purple", "episode 2 is not on screen")
            # The title block shows with the overlay, which a move of the mouse brings.
            xdotool(run.env, "mousemove", "--window", window, "640", "300")
            xdotool(run.env, "mousemove", "--window", window, "660", "320")
            title = (20, 20, 600, 110)
            img = grab("episodio-2-titulo.png", lambda i: any(
                min(t) > 200 for t in zip(*[iter(region(i, *title))] * 3)), 5)
            self.assertTrue(any(min(t) > 200 for t in zip(*[iter(region(img, *title))] * 3)),
                            "no title block over episode 2")
            self.assertEqual(run.close()[0], 0)
        finally:
            if phone:
                phone.s.close()
            if run:
                run.cleanup()
            x.close()
            stop_data_service(svc)
            shutil.rmtree(served, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
