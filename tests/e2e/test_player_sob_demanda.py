"""The on-demand player screens end to end, through screenshot mode: the real program fed
by the fixture service with the demo catalogue, plus a series whose season descriptions
carry names and stills. The "player" screen stages a demonstration episode (nothing is
loaded); with QUORV_FOTO_EPISODIOS the episodes panel is open. The empty live screen shows
its three buttons. Pictures are kept under build/capturas/player/ for review and checked
at a few pixels."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import BIN, Xvfb, demo_media, popen  # noqa: E402

SOURCE = os.environ.get("QUORVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
OUT = os.path.join(os.path.dirname(os.path.abspath(BIN)), "capturas", "player")
FILM_KEY = "0123456789abcdef0123456789abcdef"
SERIES_ID = 202
# One solid colour per episode's still, so a card shows which picture it got.
STILLS = [(200, 40, 40), (40, 160, 60), (40, 60, 200), (200, 160, 40), (140, 40, 160),
          (40, 160, 160), (120, 120, 120), (220, 100, 160), (90, 60, 30), (20, 20, 90)]
NAMES = ["Piloto", "Biscoitos", "Trent Crimm", "Para a Frente", "Dia da Mãe",
         "Dois Aviões", "Ato de Fé", "Diamante", "Tudo Muda", "A Promessa"]


def decode(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "json", path], capture_output=True, text=True, check=True)
    s = json.loads(probe.stdout)["streams"][0]
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True).stdout
    return s["width"], s["height"], raw


def pixel(img, x, y):
    w, _, raw = img
    i = (y * w + x) * 3
    return tuple(raw[i:i + 3])


def near(a, b, tolerance=40):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def add_series(served):
    """The series' sheet line, its facts, its first season's descriptions and stills."""
    with open(os.path.join(served, "mirror", "vod", "fichas.txt"), "a", encoding="utf-8") as f:
        f.write(f"s\tTed Lasso\t{SERIES_ID}\t\tComédia\n")

    def put(rel, doc):
        path = os.path.join(served, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(doc, f, ensure_ascii=False)

    put(f"3/tv/{SERIES_ID}.json", {"overview": "Um técnico e um time.", "number_of_seasons": 1,
                                  "first_air_date": "2020-08-14"})
    episodes = []
    pictures = os.path.join(served, "imagens-filmes")
    os.makedirs(pictures, exist_ok=True)
    for i, (name, colour) in enumerate(zip(NAMES, STILLS), start=1):
        still = f"tl-{i}.png"
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "color=c=0x%02x%02x%02x:s=320x180:d=1" % colour, "-frames:v", "1",
                        os.path.join(pictures, still)], check=True)
        episodes.append({"episode_number": i, "name": name, "runtime": 30 + i,
                         "still_path": "/" + still})
    put(f"3/tv/{SERIES_ID}/season/1.json", {"episodes": episodes})


class PlayerScreens(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OUT, exist_ok=True)
        cls.served = tempfile.mkdtemp(prefix="quorvex-e2e-player-")
        cls.x = Xvfb()
        cls.svc = popen([sys.executable, os.path.join(SOURCE, "tools", "servico_dados.py"), "--raiz",
                         cls.served, "--porta", "0", "--ao-vivo", "/streams/"],
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = cls.svc.stdout.readline().strip()
        assert line.startswith("porta="), line
        cls.base = "http://127.0.0.1:" + line.split("=", 1)[1]
        demo_media(cls.served)
        subprocess.run([sys.executable, os.path.join(SOURCE, "tools", "demo.py"), "--saida", cls.served,
                        "--endereco", cls.base], check=True, stdout=subprocess.DEVNULL, timeout=240)
        add_series(cls.served)

    @classmethod
    def tearDownClass(cls):
        cls.svc.terminate()
        cls.svc.wait(timeout=10)
        cls.svc.stdout.close()
        cls.x.close()
        shutil.rmtree(cls.served, ignore_errors=True)

    def photo(self, name, tela, env=None, wait=8):
        """Runs the program in screenshot mode; returns (exit code, decoded picture)."""
        root = tempfile.mkdtemp(prefix="quorvex-e2e-foto-")
        try:
            config = os.path.join(root, "config.json")
            with open(config, "w") as f:
                json.dump({"servico_dados": self.base, "filmes_api": self.base + "/3",
                           "imagens_filmes": self.base, "chave_filmes": FILM_KEY}, f)
            os.makedirs(os.path.join(root, "Quorvex"))
            out = os.path.join(OUT, name)
            if os.path.exists(out):
                os.remove(out)
            e = dict(os.environ)
            for k in ("QUORV_ABA", "QUORV_DEMO", "QUORV_MPV", "QUORV_FOTO_EPISODIOS"):
                e.pop(k, None)
            e.update({"DISPLAY": self.x.display, "APPDATA": root, "XDG_CONFIG_HOME": os.path.join(root, "cfg"),
                      "TMPDIR": root, "QUORV_CONFIG": config, "QUORV_SEM_ABERTURA": "1",
                      "QUORV_SEM_TELEMETRIA": "1", "QUORVEX_SEM_CONNECT": "1", "QUORV_SEM_CONTROLE": "1",
                      "QUORV_FOTO": out, "QUORV_FOTO_TELA": tela, "QUORV_FOTO_ANTES": "1",
                      "QUORV_FOTO_ESPERA": str(wait)})
            e.update(env or {})
            p = subprocess.run([BIN], env=e, capture_output=True, text=True, timeout=120)
            self.assertEqual(p.returncode, 0, p.stderr[-2000:])
            return decode(out)
        finally:
            shutil.rmtree(root, ignore_errors=True)

    def test_player_overlay_of_the_demonstration_episode(self):
        img = self.photo("player.png", "player")
        self.assertEqual(img[:2], (1280, 720))
        # The title at the top left and the control bar's round buttons along the bottom.
        title = {pixel(img, x, y) for x in range(130, 330, 2) for y in range(30, 70, 2)}
        self.assertTrue(any(min(p) > 200 for p in title), "the title is drawn in white")
        # The play button (52) right after the bar's left edge: a light disc at its centre.
        ring = [pixel(img, x, 674) for x in range(42, 92)]
        self.assertTrue(any(p[0] > 40 for p in ring), ring[:5])

    def test_player_with_the_episodes_panel(self):
        img = self.photo("player-episodios.png", "player", env={"QUORV_FOTO_EPISODIOS": "1"})
        # Panel top 320; cards from 438, a card every 282 after 34: thumbnails start at
        # (40 + 282 i, 444). The fixture's stills fill them once loaded.
        for i in range(4):
            got = pixel(img, 40 + 282 * i + 200, 444 + 120)
            self.assertTrue(near(got, STILLS[i]), f"card {i + 1}: {got} vs {STILLS[i]}")

    def test_empty_live_screen_offers_channels_guide_and_on_demand(self):
        img = self.photo("vazio.png", "aovivo-sem-lista", wait=4)
        # The primary "Canais" button is an almost white fill below the empty-screen text.
        row = [pixel(img, x, y) for x in range(300, 980, 3) for y in range(440, 480, 4)]
        self.assertTrue(any(min(p) > 220 for p in row), "the primary button is drawn")


if __name__ == "__main__":
    unittest.main()
