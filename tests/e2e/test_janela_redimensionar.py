"""Resizing the real window: the player, fed by the fixture service, is resized three times
with xdotool and taken in and out of full screen with F11, with and without a window
manager. After every step text and panel fills must be drawn (both come from the font
texture; icons alone leave a few light pixels on black), and the top bar's words at the
window's top: a picture laid out for another size or place than the window's loses them.
Full screen covers the screen and F11 again gives the window back, a window manager or
not; the resident memory after the last step stays within 20 MB of what it was before the
first."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import Player, Xvfb, serve_test_channels, xdotool  # noqa: E402

SOURCE = os.environ.get("QUORVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
SCREEN = (1920, 1080)


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def grab(env, x, y, w, h):
    """The screen's rectangle (cut to the screen) as (w, h, rgb bytes), through ffmpeg's X11
    grabber."""
    x0, y0 = max(x, 0), max(y, 0)
    w, h = min(x + w, SCREEN[0]) - x0, min(y + h, SCREEN[1]) - y0
    x, y = x0, y0
    raw = subprocess.run(["ffmpeg", "-v", "error", "-f", "x11grab", "-video_size", f"{w}x{h}", "-i",
                          f"{env['DISPLAY']}+{x},{y}", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24",
                          "-"], env=env, capture_output=True, check=True, timeout=30).stdout
    return w, h, raw


def ink_and_fill(img):
    """(text pixels, panel pixels): light ink, and the dark grey of panel fills. When the
    font texture is lost both vanish and only the icons' few pixels stay on black."""
    w, h, raw = img
    ink = fill = 0
    for i in range(0, w * h * 3, 3):
        top = max(raw[i], raw[i + 1], raw[i + 2])
        if raw[i] + raw[i + 1] + raw[i + 2] > 450:
            ink += 1
        elif 10 <= top <= 70:
            fill += 1
    return ink, fill


def geometry(env, wid):
    out = xdotool(env, "getwindowgeometry", "--shell", wid)
    g = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


class ResizeKeepsText(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.served = tempfile.mkdtemp(prefix="quorvex-e2e-tamanho-")
        cls.svc = subprocess.Popen([sys.executable, os.path.join(SOURCE, "tools", "servico_dados.py"), "--raiz",
                                    cls.served, "--porta", "0"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = cls.svc.stdout.readline().strip()
        assert line.startswith("porta="), line
        cls.base = "http://127.0.0.1:" + line.split("=", 1)[1]
        serve_test_channels(cls.served, cls.base, ["Canal Um", "Canal Dois", "Canal Três"])

    @classmethod
    def tearDownClass(cls):
        cls.svc.terminate()
        cls.svc.wait(timeout=10)
        cls.svc.stdout.close()
        shutil.rmtree(cls.served, ignore_errors=True)

    def run_steps(self, window_manager):
        x = Xvfb(f"{SCREEN[0]}x{SCREEN[1]}x24")
        wm = None
        player = None
        config = tempfile.mktemp(prefix="quorvex-e2e-cfg-", suffix=".json")
        try:
            if window_manager:
                wm = subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=x.display),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(1)
            with open(config, "w") as f:
                f.write('{"servico_dados": "%s"}' % self.base)
            player = Player(x.display, env={"QUORV_CONFIG": config})
            env = player.env
            wid = player.window()

            def legible(what, top_bar):
                """Waits (a loaded machine draws late) until text, panels and, when asked, the
                top bar's words are on screen; fails with what was last seen."""
                deadline = time.time() + 15
                while True:
                    wx, wy, ww, wh = geometry(env, wid)
                    top_ink, _ = ink_and_fill(grab(env, wx, wy, ww, min(wh, 80)))
                    ink, fill = ink_and_fill(grab(env, wx, wy, ww, wh))
                    if ink > 1500 and fill > 20000 and (not top_bar or top_ink > 500):
                        return
                    if time.time() > deadline:
                        self.fail(f"{what}: text {ink} px, panels {fill} px, top bar {top_ink} px")
                    time.sleep(0.5)

            # The top bar (the window's first 50 points) carries its words while windowed.
            legible("at start", True)
            rss_before = rss_kb(player.proc.pid)
            seen = [rss_before]
            sizes = [geometry(env, wid)[2:]]
            steps = [("windowsize", "900", "600"), ("windowsize", "1600", "1000"), ("windowsize", "1100", "700"),
                     ("key", "F11"), ("key", "F11")]
            for i, step in enumerate(steps):
                if step[0] == "key":
                    xdotool(env, "windowfocus", "--sync", wid)
                    xdotool(env, "mousemove", "--window", wid, "600", "400")
                    # Down first: the channel search field may hold the keyboard, and it lets go on Down.
                    xdotool(env, "key", "--delay", "200", "Down", step[1])
                    # The first F11 fills the screen, the second brings back the windowed size.
                    wanted = SCREEN if i == 3 else sizes[3]
                else:
                    xdotool(env, "windowsize", "--sync", wid, *step[1:])
                    wanted = (int(step[1]), int(step[2]))
                # Until the window has the size the step asks for (the checks below say
                # which size it kept when it never does).
                deadline = time.time() + 10
                while geometry(env, wid)[2:] != wanted and time.time() < deadline:
                    self.assertIsNone(player.proc.poll(), f"the player is still running after {step}")
                    time.sleep(0.2)
                self.assertIsNone(player.proc.poll(), f"the player is still running after {step}")
                sizes.append(geometry(env, wid)[2:])
                legible(f"after {step}", True)
                self.assertIsNone(player.proc.poll(), f"the player is still running after {step}")
                if i == len(steps) - 1:
                    time.sleep(2)  # memory freed by the last step settles before the reading
                seen.append(rss_kb(player.proc.pid))
            rss_after = seen[-1]
            self.assertEqual(sizes[4], SCREEN, f"full screen with F11; sizes {sizes}")
            self.assertEqual(sizes[5], sizes[3], f"F11 again restores the window; sizes {sizes}")
            self.assertLess(abs(rss_after - rss_before), 20 * 1024, f"RSS in kB, step by step: {seen}")
        finally:
            if player:
                player.cleanup()
            if os.path.exists(config):
                os.remove(config)
            if wm:
                wm.terminate()
                wm.wait(timeout=10)
            x.close()

    def test_without_window_manager(self):
        self.run_steps(False)

    def test_with_window_manager(self):
        self.run_steps(True)


if __name__ == "__main__":
    unittest.main()
