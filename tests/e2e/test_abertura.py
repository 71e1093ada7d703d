"""The opening video end to end: the real player under Xvfb with the opening on, watched
through stills read from the X server from before its window appears. The window first
shows the veil colour alone, then the clip's picture; the digit "1" pressed while the clip
plays skips it, the last channel ("B Segundo") starts once, right after the key, and the
digit is not typed (which would open channel 1, "A Primeiro", 1.2 s later)."""
import ctypes
import json
import os
import shutil
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import Player, Xvfb, data_service, serve_test_channels, stop_data_service, xdotool  # noqa: E402

SOURCE = os.environ.get("QUORVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
VEIL = (11, 15, 42)
SCREEN = (1920, 1080)
WINDOW = (320, 180, 1600, 900)  # where the window host centres its 1280x720 window
# The band of the window the clip's title crosses; the film keeps every 8th pixel of it.
BAND = (WINDOW[0] + 400, WINDOW[1] + 300, WINDOW[0] + 880, WINDOW[1] + 420)
STEP = 8


def is_veil(p, tol=8):
    return all(abs(a - b) <= tol for a, b in zip(p, VEIL))


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
                ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p)]


class Film:
    """Stills of a band of the window every 100 ms, read straight from the X server by a
    thread. (A continuous ffmpeg X11 grab of the window loads Xvfb so much that the
    opening's own pictures stop showing; one ffmpeg run per still is too slow to catch the
    veil.)"""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.POINTER(XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        assert self.dpy, "no X display"
        self.root = self.x11.XDefaultRootWindow(self.dpy)
        self.frames = []
        self.running = True
        self.reader = threading.Thread(target=self._take, daemon=True)
        self.reader.start()

    def _still(self):
        x0, y0, x1, y1 = BAND
        img = self.x11.XGetImage(self.dpy, self.root, x0, y0, x1 - x0, y1 - y0, 0xFFFFFFFF, 2)
        if not img:
            return None
        im = img.contents
        assert im.bits_per_pixel == 32, im.bits_per_pixel
        data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        pixels = []
        for y in range(0, im.height, STEP):
            row = data[y * im.bytes_per_line:y * im.bytes_per_line + im.width * 4]
            step = STEP * 4
            pixels += zip(row[2::step], row[1::step], row[0::step])  # B, G, R, X in memory
        self.x11.XDestroyImage(img)
        return pixels

    def _take(self):
        while self.running:
            still = self._still()
            if still:
                self.frames.append(still)
            time.sleep(0.1)

    def stop(self):
        if not self.running:
            return
        self.running = False
        self.reader.join(timeout=30)
        self.x11.XCloseDisplay(self.dpy)


class OpeningVideo(unittest.TestCase):
    def setUp(self):
        self.served = tempfile.mkdtemp(prefix="quorvex-e2e-abertura-")
        self.x = Xvfb(f"{SCREEN[0]}x{SCREEN[1]}x24")
        self.svc, self.base = data_service(self.served, "--ao-vivo", "/streams/")
        self.player = self.film = None

    def tearDown(self):
        if self.film:
            self.film.stop()
        if self.player:
            self.player.cleanup()
        stop_data_service(self.svc)
        self.x.close()
        shutil.rmtree(self.served, ignore_errors=True)

    def events(self):
        with urllib.request.urlopen(self.base + "/__pedidos", timeout=10) as r:
            log = json.loads(r.read())
        return [dict(json.loads(r["corpo"]), t=r["t"]) for r in log if r["caminho"] == "/tel/v1/event"]

    def test_veil_then_clip_then_a_key_skips_to_the_last_channel(self):
        # Channel 1 is "A Primeiro" in file and in name order, so a typed "1" would open it.
        serve_test_channels(self.served, self.base, ("A Primeiro", "B Segundo"))
        appdata = tempfile.mkdtemp(prefix="quorvex-e2e-abertura-app-")
        os.makedirs(os.path.join(appdata, "Quorvex"))
        with open(os.path.join(appdata, "Quorvex", "ultimo-canal.txt"), "w") as f:
            f.write("B Segundo")
        config = os.path.join(appdata, "config.json")
        with open(config, "w") as f:
            json.dump({"servico_dados": self.base, "telemetria": self.base + "/tel"}, f)

        self.film = Film(self.x.display)
        self.player = Player(self.x.display, appdata=appdata,
                             env={"QUORV_SEM_ABERTURA": None, "QUORV_SEM_TELEMETRIA": None,
                                  "QUORV_CONFIG": config, "QUORV_SEM_CONTROLE": "1"})
        window = self.player.window()
        geo = dict(kv.split("=") for kv in xdotool(self.player.env, "getwindowgeometry", "--shell",
                                                   window).split())
        self.assertEqual(tuple(int(geo[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")),
                         (WINDOW[0], WINDOW[1], WINDOW[2] - WINDOW[0], WINDOW[3] - WINDOW[1]))

        # The veil first; the key goes in as soon as the clip's picture has replaced it.
        deadline = time.time() + 20
        veil_at = None
        while time.time() < deadline:
            frames = list(self.film.frames)
            veil_at = next((i for i, f in enumerate(frames) if all(is_veil(p) for p in f)), None)
            if veil_at is not None and any(not all(is_veil(p) for p in f) for f in frames[veil_at:]):
                break
            time.sleep(0.02)
        else:
            self.fail("the veil never gave way to the clip")
        xdotool(self.player.env, "windowfocus", "--sync", window)
        key_at = time.time()
        xdotool(self.player.env, "key", "1")

        deadline = time.time() + 30
        started = []
        while time.time() < deadline and not started:
            started = [e for e in self.events() if e["type"] == "play_start"]
            time.sleep(0.1)
        self.assertTrue(started, "the last channel never started")
        self.assertGreater(started[0]["t"], key_at, "the opening ended before the key came")
        # The clip alone runs 4.6 s and fades for 0.73 s more; the key cut it short.
        self.assertLess(started[0]["t"] - key_at, 3.0)
        # Past the type-ahead's 1.2 s: a typed digit would have opened "A Primeiro" by now.
        while time.time() < key_at + 3.5:
            time.sleep(0.1)
        self.film.stop()
        events = self.events()
        self.assertEqual([e["title"] for e in events if e["type"] == "play_start"], ["B Segundo"],
                         events)

        # The first painted still is the veil alone, and the clip's dark picture (never the
        # navy channel or the bright screens that follow) covers it next. Its title is not
        # looked for: under a heavy load libmpv keeps showing the clip's first, black, frames.
        frames = self.film.frames
        first = next(i for i, f in enumerate(frames) if any(sum(p) > 0 for p in f))
        self.assertTrue(all(is_veil(p) for p in frames[first]), frames[first][:8])
        after = next(f for f in frames[first:] if not all(is_veil(p) for p in f))
        self.assertGreater(sum(1 for p in after if sum(p) < 90), len(after) // 2, after[:8])


if __name__ == "__main__":
    unittest.main()
