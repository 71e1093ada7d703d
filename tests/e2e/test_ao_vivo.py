"""Live TV end to end: the real player, its data service pointed at the fixture service,
live HLS channels made by the stream maker; the last channel starts by itself and the
window's video area is read back from the X display."""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import Player, Xvfb, popen  # noqa: E402

ROOT = os.environ.get("QUORVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def start_service(root):
    p = popen([sys.executable, os.path.join(ROOT, "tools", "servico_dados.py"), "--raiz", root,
                          "--ao-vivo", "/streams/"], stdout=subprocess.PIPE, text=True)
    line = p.stdout.readline().strip()
    assert line.startswith("porta="), line
    return p, f"http://127.0.0.1:{line.split('=')[1]}"


def grab(display, size=(1280, 720)):
    """The screen as rows of (r, g, b), through ffmpeg's X11 grabber."""
    w, h = size
    out = subprocess.run(["ffmpeg", "-v", "error", "-f", "x11grab", "-video_size", f"{w}x{h}", "-i", f"{display}+0,0",
                          "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, timeout=30).stdout
    return out, w, h


def share(img, colour_test, box):
    """Fraction of the pixels of `box` (x0, y0, x1, y1) that pass `colour_test`."""
    data, w, _ = img
    x0, y0, x1, y1 = box
    hits = total = 0
    for y in range(y0, y1, 4):
        for x in range(x0, x1, 4):
            i = (y * w + x) * 3
            hits += colour_test(data[i], data[i + 1], data[i + 2])
            total += 1
    return hits / max(total, 1)


def red(r, g, b):
    return r > 150 and g < 90 and b < 90


def blue(r, g, b):
    return b > 150 and r < 90 and g < 90


class LiveTv(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.media = tempfile.mkdtemp(prefix="quorvex-e2e-aovivo-")
        streams = os.path.join(cls.media, "streams")
        for name, colour in (("vermelho", "red"), ("azul", "blue")):
            subprocess.run([sys.executable, os.path.join(ROOT, "tools", "gerar_stream.py"), "--saida", streams,
                            "--nome", name, "--cor", colour, "--segundos", "60"], check=True)
        cls.svc, cls.base = start_service(cls.media)
        cls.x = Xvfb("1280x720x24")

    @classmethod
    def tearDownClass(cls):
        cls.x.close()
        cls.svc.terminate()
        cls.svc.wait(timeout=10)

    def play(self, catalogue, last_channel):
        mirror = os.path.join(self.media, "mirror")
        os.makedirs(mirror, exist_ok=True)
        with open(os.path.join(mirror, "catalogo.txt"), "w", encoding="utf-8") as f:
            f.write(catalogue)
        appdata = tempfile.mkdtemp(prefix="quorvex-e2e-")
        os.makedirs(os.path.join(appdata, "Quorvex"))
        with open(os.path.join(appdata, "Quorvex", "ultimo-canal.txt"), "w", encoding="utf-8") as f:
            f.write(last_channel)
        config = os.path.join(appdata, "config.json")
        with open(config, "w") as f:
            json.dump({"servico_dados": self.base, "hwdec": "no"}, f)
        p = Player(self.x.display, appdata=appdata, env={"QUORV_CONFIG": config})
        self.addCleanup(p.cleanup)
        p.window()
        return p

    def control(self, path, body):
        req = urllib.request.Request(self.base + path, data=json.dumps(body).encode(), method="POST")
        urllib.request.urlopen(req, timeout=10).close()

    def wait_picture(self, test, box, limit=40):
        deadline = time.time() + limit
        last = 0.0
        while time.time() < deadline:
            last = share(grab(self.x.display), test, box)
            if last > 0.6:
                return last
            time.sleep(0.5)
        return last

    # The right part of the window: the video, clear of the channel list on the left.
    VIDEO = (900, 200, 1260, 520)

    def test_one_source_channel_plays(self):
        s = self.base + "/streams/"
        self.play(f"canal: Canal Vermelho\nfonte: {s}vermelho.m3u8\n", "Canal Vermelho")
        self.assertGreater(self.wait_picture(red, self.VIDEO), 0.6)

    def test_missing_first_source_is_passed_over_for_the_second(self):
        s = self.base + "/streams/"
        self.play(f"canal: Canal Azul\nfonte: {s}nao-existe.m3u8\nfonte: {s}azul.m3u8\n", "Canal Azul")
        self.assertGreater(self.wait_picture(blue, self.VIDEO), 0.6)

    def test_broken_first_source_fails_over_to_the_second(self):
        # The first source answers the best-source race at once but is no stream; the
        # second answers later. The player fails on the first, reconnects it three times,
        # then moves to the second.
        with open(os.path.join(self.media, "streams", "quebrado.m3u8"), "w") as f:
            f.write("isto nao e um video\n")
        self.control("/__regra", {"caminho": "/streams/azul.m3u8", "atraso": 0.7})
        self.addCleanup(self.control, "/__limpar", {})
        s = self.base + "/streams/"
        self.play(f"canal: Canal Azul\nfonte: {s}quebrado.m3u8\nfonte: {s}azul.m3u8\n", "Canal Azul")
        self.assertGreater(self.wait_picture(blue, self.VIDEO), 0.6)
        with urllib.request.urlopen(self.base + "/__pedidos", timeout=10) as r:
            log = json.loads(r.read())
        broken = [r for r in log if r["caminho"] == "/streams/quebrado.m3u8"]
        self.assertGreaterEqual(len(broken), 5, "one probe, the open and three reconnects")


if __name__ == "__main__":
    unittest.main()
