"""The settings page end to end: staged by screenshot mode with a credentialed M3U address
saved (the picture is kept under build/capturas/telas/ for review), and driven in the real
window with xdotool: the M3U editor left with Esc and with "Salvar", clearing the cache,
the speed row and full screen. Positions follow the page's layout at zoom 1 (a window
1280 points wide); the window is made tall enough that every row shows without
scrolling."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import (BIN, Xvfb, data_service, grab_until, grab_window, one_core, popen,  # noqa: E402
                       stop_data_service, wait_window)

SOURCE = os.environ.get("QUORVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
OUT = os.path.join(os.path.dirname(os.path.abspath(BIN)), "capturas", "telas")
CREDENTIALED = "http://joao:segredo123@tv.example:8080/get.php?username=joao&password=segredo123"
SCREEN = (1920, 1600)

# The page's layout, in points below the window's top.
TOP_BAR = 68
LIST_X = 64 + min(0.36 * (1280 - 128), 420) + 30
HEADING = 13  # one bold 13 line
ROW = 72


def app_row_top(index):
    """Top of the index-th row of the last section ("Aplicativo")."""
    return TOP_BAR + 30 + 34 + 4 * (HEADING + 4) + 3 * 18 + (5 + 1 + 3) * ROW + index * ROW


def speed_row_centre():
    return TOP_BAR + 30 + 34 + HEADING + 4 + 2 * ROW + ROW // 2


def decode(path):
    """(width, height, rgb bytes) of a picture, through ffmpeg."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "json", path], capture_output=True, text=True, check=True)
    s = json.loads(probe.stdout)["streams"][0]
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True).stdout
    return s["width"], s["height"], raw


def grab(display, x, y, w, h):
    """Raw RGB of a rectangle of the display."""
    return subprocess.run(["ffmpeg", "-v", "error", "-f", "x11grab", "-video_size", f"{w}x{h}", "-i",
                           f"{display}+{x},{y}", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          capture_output=True, check=True, timeout=30).stdout


def record(display, x, y, w, h, seconds):
    """Starts filming a rectangle of the display (ten raw RGB frames a second); returns the
    process and its first frame, read once the filming runs. A notice lasts a few seconds,
    less than one grab takes to start on a loaded machine."""
    proc = subprocess.Popen(["ffmpeg", "-v", "error", "-f", "x11grab", "-framerate", "10", "-video_size",
                             f"{w}x{h}", "-i", f"{display}+{x},{y}", "-t", str(seconds), "-f", "rawvideo",
                             "-pix_fmt", "rgb24", "-"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return proc, proc.stdout.read(w * h * 3)


def count_near(img, box, colour, tolerance=40):
    w, _, raw = img
    x0, y0, x1, y1 = box
    n = 0
    for y in range(y0, y1):
        for x in range(x0, x1):
            i = (y * w + x) * 3
            if all(abs(raw[i + k] - colour[k]) <= tolerance for k in range(3)):
                n += 1
    return n


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=30).stdout.strip()


def place_window(env, proc):
    """The player's window once it shows, made 1280x1500 at the screen's top left and given the
    keyboard, where the positions above hold. What the window needs first (a window manager,
    one core) and the wait for the page after stay with each test."""
    win = wait_window(proc, env, 30)
    xdotool(env, "windowsize", "--sync", win, "1280", "1500")
    xdotool(env, "windowmove", "--sync", win, "0", "0")
    xdotool(env, "windowfocus", "--sync", win)
    return win


def until(done, timeout=10):
    """Polls `done` until it holds or the time is up; its last answer."""
    deadline = time.time() + timeout
    while not (ok := done()) and time.time() < deadline:
        time.sleep(0.1)
    return ok


class SettingsPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OUT, exist_ok=True)
        cls.served = tempfile.mkdtemp(prefix="quorvex-e2e-ajustes-")
        cls.x = Xvfb(f"{SCREEN[0]}x{SCREEN[1]}x24")
        cls.svc, cls.base = data_service(cls.served)

    @classmethod
    def tearDownClass(cls):
        stop_data_service(cls.svc)
        cls.x.close()
        shutil.rmtree(cls.served, ignore_errors=True)

    def start(self, files, env):
        """The player with a fresh data folder holding `files`; returns (process, root, data)."""
        root = tempfile.mkdtemp(prefix="quorvex-e2e-ajustes-")
        self.addCleanup(shutil.rmtree, root, True)
        config = os.path.join(root, "config.json")
        with open(config, "w") as f:
            json.dump({"servico_dados": self.base}, f)
        data = os.path.join(root, "Quorvex")
        for name, text in files.items():
            path = os.path.join(data, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        e = dict(os.environ)
        for k in ("QUORV_ABA", "QUORV_DEMO", "QUORV_MPV", "QUORV_FOTO", "QUORVEX_CONNECT_PORTA"):
            e.pop(k, None)
        e.update({"DISPLAY": self.x.display, "APPDATA": root, "XDG_CONFIG_HOME": os.path.join(root, "cfg"),
                  "TMPDIR": root, "QUORV_CONFIG": config, "QUORV_SEM_ABERTURA": "1",
                  "QUORV_SEM_TELEMETRIA": "1", "QUORVEX_SEM_CONNECT": "1", "QUORV_SEM_CONTROLE": "1",
                  "QUORV_REMOTO_PORTA": "nenhuma"})
        e.update(env)
        return e, root, data

    def test_screenshot_shows_the_page_without_credentials(self):
        out = os.path.join(OUT, "ajustes.png")
        if os.path.exists(out):
            os.remove(out)
        env, _, data = self.start({"m3u-personalizada.txt": CREDENTIALED},
                                  {"QUORV_FOTO": out, "QUORV_FOTO_TELA": "ajustes", "QUORV_FOTO_ANTES": "1",
                                   "QUORV_FOTO_ESPERA": "6"})
        proc = popen([BIN], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # Tall enough for every row: the picture shows the whole page.
        deadline, win = time.time() + 30, ""
        while time.time() < deadline and not win:
            r = subprocess.run(["xdotool", "search", "--pid", str(proc.pid)], env=env, capture_output=True,
                               text=True, timeout=30)
            win = (r.stdout.split() or [""])[-1]
            time.sleep(0.2)
        self.assertTrue(win, "the window did not appear")
        subprocess.run(["xdotool", "windowsize", "--sync", win, "1280", "1500"], env=env, timeout=30)
        stdout, stderr = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 0, stderr)
        img = decode(out)
        self.assertEqual(img[:2], (1280, 1500))
        # "Ajustes" in white at 48 in the about column; the section headings in the accent
        # colour at the list's left edge.
        title_top = TOP_BAR + 30 + 40
        self.assertGreater(count_near(img, (64, title_top, 260, title_top + 48), (255, 255, 255)), 300)
        first_heading = TOP_BAR + 30 + 34
        self.assertGreater(count_near(img, (int(LIST_X), first_heading, int(LIST_X) + 100, first_heading + HEADING + 4),
                                      (79, 227, 208)), 30)
        # Nothing of the credentials reaches the output or the files the page writes.
        for text in (stdout, stderr):
            self.assertNotIn("segredo123", text)
        with open(os.path.join(data, "m3u-personalizada.txt"), encoding="utf-8") as f:
            self.assertEqual(f.read(), CREDENTIALED)

    def test_window_editor_cache_speed_and_full_screen(self):
        old = "http://velho.example/a.m3u"
        env, _, data = self.start({"m3u-personalizada.txt": old, "guia.json": "{}", "vod/a.json": "1",
                                   "vod/b.json": "2", "catalogo-extra.txt": "fica"}, {"QUORV_ABA": "ajustes"})
        # Full screen needs a window manager to honour the request.
        wm = popen(["openbox"], env=dict(env), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (wm.terminate(), wm.wait(timeout=10)))
        time.sleep(1)
        proc = popen([BIN], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())

        def xdo(*args):
            return xdotool(env, *args)

        win = place_window(env, proc)
        time.sleep(1.5)

        def click(x, y, settle=0.8):
            xdo("mousemove", "--window", win, str(int(x)), str(int(y)))
            time.sleep(0.3)
            xdo("click", "1")
            time.sleep(settle)

        def text_of(path):
            with open(path, encoding="utf-8") as f:
                return f.read()

        m3u_file = os.path.join(data, "m3u-personalizada.txt")
        m3u_row = app_row_top(2) + ROW // 2
        field_top = app_row_top(2) + 10 + 16 + 8
        editor_buttons = field_top + 44 + 12 + 22

        def field_focused():
            """The editor's field wears the accent outline once it holds the keyboard. Keys
            sent before that would reach the page, or the frame the field takes the focus in,
            which ignores them."""
            img = grab_window(env, win, os.path.join(OUT, "ajustes-campo.png"))
            # The outline's top and bottom edges, right of the row's icon and above the buttons.
            box = (int(LIST_X) + 100, field_top - 30, int(LIST_X) + 400, field_top + 30)
            return count_near(img, box, (79, 227, 208)) > 300

        # Typed into, then Esc: nothing saved.
        click(LIST_X + 200, m3u_row)
        self.assertTrue(until(field_focused), "the M3U field did not take the keyboard")
        xdo("type", "--delay", "40", "xyz")
        time.sleep(0.3)
        xdo("key", "Escape")
        time.sleep(0.8)
        with open(m3u_file, encoding="utf-8") as f:
            self.assertEqual(f.read(), old)

        # Replaced with spaces around, then "Salvar": the trimmed address, private.
        click(LIST_X + 200, m3u_row)
        self.assertTrue(until(field_focused), "the M3U field did not take the keyboard")
        xdo("key", "ctrl+a", "BackSpace")
        xdo("type", "--delay", "40", "  http://novo.example/lista.m3u  ")
        time.sleep(0.3)
        filming, bottom = record(self.x.display, 440, 1500 - 120, 400, 100, seconds=5)
        click(LIST_X + 40, editor_buttons, settle=0)
        until(lambda: text_of(m3u_file) == "http://novo.example/lista.m3u")
        self.assertEqual(text_of(m3u_file), "http://novo.example/lista.m3u")
        self.assertEqual(os.stat(m3u_file).st_mode & 0o777, 0o600)
        # The status notice rises at the bottom centre.
        film = filming.communicate(timeout=60)[0]
        frames = [film[i:i + len(bottom)] for i in range(0, len(film), len(bottom))]
        self.assertTrue(any(f != bottom for f in frames if len(f) == len(bottom)), "no notice showed")

        # "Limpar cache": the lists and what "vod" held go; other files stay.
        click(LIST_X + 200, app_row_top(1) + ROW // 2, settle=0)
        # Removed one file after another, the lists first: wait for the last of them.
        until(lambda: not os.path.exists(os.path.join(data, "guia.json"))
              and not os.listdir(os.path.join(data, "vod")))
        self.assertFalse(os.path.exists(os.path.join(data, "guia.json")))
        self.assertEqual(os.listdir(os.path.join(data, "vod")), [])
        self.assertTrue(os.path.exists(os.path.join(data, "catalogo-extra.txt")))

        # The speed row's subtitle changes ("1×" to "1.25×").
        # Read in the window (the window manager's title bar moves it down the screen).
        speed = speed_row_centre()

        def speed_subtitle():
            w, _, raw = grab_window(env, win, os.path.join(OUT, "ajustes-velocidade.png"))
            x = int(LIST_X) + 60
            return [raw[(y * w + x) * 3:(y * w + x + 300) * 3] for y in range(speed - 30, speed + 30)]

        before = speed_subtitle()
        click(LIST_X + 200, speed)
        xdo("mousemove", "--window", win, "20", "1400")  # off the row: no hover fill
        time.sleep(0.8)  # a fixed wait: the hover fill fading would pass for a change
        self.assertNotEqual(speed_subtitle(), before)

        # "Tela cheia": the window covers the screen.
        click(LIST_X + 200, app_row_top(4) + ROW // 2, settle=0)
        deadline, geometry = time.time() + 10, ""
        while time.time() < deadline:
            geometry = xdo("getwindowgeometry", win)
            if f"Geometry: {SCREEN[0]}x{SCREEN[1]}" in geometry:
                break
            time.sleep(0.2)
        self.assertIn(f"Geometry: {SCREEN[0]}x{SCREEN[1]}", geometry)

        proc.terminate()
        proc.wait(timeout=20)

    def test_keys_right_after_a_click_and_hover_after_warps(self):
        """Keys sent at once after the click that opens the M3U editor belong to its field;
        Esc there cancels and stays, saving nothing; ten BackSpaces a millisecond apart
        remove ten characters; the hover look follows a pointer moved by absolute warps."""
        old = "http://velho.example/uma-lista-antiga.m3u"
        env, _, data = self.start({"m3u-personalizada.txt": old}, {"QUORV_ABA": "ajustes"})
        # On one core a frame takes long enough that the click and the keys after it come in
        # one wake-up, as on a loaded machine.
        proc = popen(["taskset", "-c", one_core(), BIN], env=env, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())

        def xdo(*args):
            return xdotool(env, *args)

        def saved():
            with open(m3u_file, encoding="utf-8") as f:
                return f.read()

        win = place_window(env, proc)
        m3u_file = os.path.join(data, "m3u-personalizada.txt")
        m3u_row = app_row_top(2) + ROW // 2
        editor_buttons = app_row_top(2) + 10 + 16 + 8 + 44 + 12 + 22
        title_top = TOP_BAR + 30 + 40

        def shot():
            return grab_window(env, win, os.path.join(OUT, "ajustes-teclas.png"))

        def on_settings(img):
            return count_near(img, (64, title_top, 260, title_top + 48), (255, 255, 255)) > 300

        self.assertTrue(until(lambda: on_settings(shot()), timeout=60), "the settings page did not show")

        # Hover by absolute warps only: the speed row fills white under the pointer and goes
        # back when it leaves.
        speed = speed_row_centre()

        def row_brightness(img):
            w, _, raw = img
            xs = range(int(LIST_X) + 300, int(LIST_X) + 600)
            return sum(raw[(speed * w + x) * 3] for x in xs) / len(xs)

        xdo("mousemove", "--window", win, "20", "1400")
        self.assertTrue(until(lambda: row_brightness(shot()) < 200), "the row is lit with no pointer on it")
        xdo("mousemove", "--window", win, str(int(LIST_X) + 450), str(speed))
        self.assertTrue(until(lambda: row_brightness(shot()) > 235), "the row under the pointer shows no hover")
        xdo("mousemove", "--window", win, "20", "1400")
        self.assertTrue(until(lambda: row_brightness(shot()) < 200), "the hover stayed where the pointer was")

        def open_editor(*then):
            """A click on the M3U row and, in the same xdotool run, the commands `then`."""
            xdo("mousemove", "--window", win, str(int(LIST_X) + 200), str(m3u_row))
            xdo("click", "1", *then)

        # Click, then at once Ctrl+A, BackSpace, Esc: the field was emptied and the edit
        # cancelled, still on the page, the file untouched and no notice.
        bottom = grab(self.x.display, 440, 1500 - 120, 400, 100)
        written = os.stat(m3u_file).st_mtime_ns
        open_editor("key", "--delay", "1", "ctrl+a", "BackSpace", "Escape")
        time.sleep(1.0)  # a notice would have risen by now; an absence has no event to wait on
        img = shot()
        self.assertTrue(on_settings(img), "Esc in the editor left the settings page")
        self.assertEqual(grab(self.x.display, 440, 1500 - 120, 400, 100), bottom, "a notice showed")
        self.assertEqual(os.stat(m3u_file).st_mtime_ns, written)

        # Click, then at once ten BackSpaces a millisecond apart, then "Salvar".
        open_editor("key", "--delay", "1", *["BackSpace"] * 10)
        xdo("mousemove", "--window", win, str(int(LIST_X) + 40), str(editor_buttons))
        xdo("click", "1")
        self.assertTrue(until(lambda: saved() == old[:-10]), saved())

        # Click, then at once Ctrl+A, BackSpace and a new address typed: nothing of the old one.
        new = "http://novo.example/l.m3u"
        open_editor("key", "--delay", "1", "ctrl+a", "BackSpace", "type", "--delay", "1", new)
        xdo("mousemove", "--window", win, str(int(LIST_X) + 40), str(editor_buttons))
        xdo("click", "1")
        self.assertTrue(until(lambda: saved() == new), saved())

        proc.terminate()
        proc.wait(timeout=20)

    def test_esc_in_the_editor_on_a_busy_core(self):
        """On one core shared with two busy loops, each time: the M3U row clicked, a click into
        its field, Ctrl+A and BackSpace, then Esc. The Esc belongs to the field: the edit is
        cancelled (the file untouched) and the page stays, every time."""
        old = "http://velho.example/uma-lista-antiga.m3u"
        env, _, data = self.start({"m3u-personalizada.txt": old}, {"QUORV_ABA": "ajustes"})
        for _ in range(2):
            loop = popen(["taskset", "-c", one_core(), sys.executable, "-c", "while True: pass"])
            self.addCleanup(lambda p=loop: (p.kill(), p.wait()))
        proc = popen(["taskset", "-c", one_core(), BIN], env=env, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())

        def xdo(*args):
            return xdotool(env, *args)

        win = place_window(env, proc)
        m3u_file = os.path.join(data, "m3u-personalizada.txt")
        written = os.stat(m3u_file).st_mtime_ns
        m3u_row = app_row_top(2) + ROW // 2
        field_middle = app_row_top(2) + 10 + 16 + 8 + 44 // 2
        title_top = TOP_BAR + 30 + 40

        def shot():
            return grab_window(env, win, os.path.join(OUT, "ajustes-esc-ocupado.png"))

        def on_settings(img):
            return count_near(img, (64, title_top, 260, title_top + 48), (255, 255, 255)) > 300

        def editor_open(img):
            """The field's accent outline, right of the row's icon."""
            box = (int(LIST_X) + 100, field_middle - 30, int(LIST_X) + 400, field_middle - 14)
            return count_near(img, box, (79, 227, 208)) > 150

        self.assertTrue(until(lambda: on_settings(shot()), timeout=60), "the settings page did not show")
        for attempt in range(10):
            xdo("mousemove", "--window", win, str(int(LIST_X) + 200), str(m3u_row))
            xdo("click", "1")
            time.sleep(1.0)
            xdo("mousemove", "--window", win, str(int(LIST_X) + 200), str(field_middle))
            xdo("click", "1")
            time.sleep(0.3)
            xdo("key", "ctrl+a", "BackSpace")
            time.sleep(0.3)
            xdo("key", "Escape")
            img = grab_until(env, win, os.path.join(OUT, "ajustes-esc-ocupado.png"),
                             lambda i: not editor_open(i), timeout=20)
            self.assertFalse(editor_open(img), f"try {attempt + 1}: the editor stayed open")
            self.assertTrue(on_settings(img), f"try {attempt + 1}: Esc in the editor left the settings page")
            self.assertEqual(os.stat(m3u_file).st_mtime_ns, written, f"try {attempt + 1}")

        proc.terminate()
        proc.wait(timeout=20)


if __name__ == "__main__":
    unittest.main()
