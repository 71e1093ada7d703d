"""The live screens end to end, through screenshot mode: the real player fed by the fixture
service with the demo catalogue (endless live HLS streams) and a small guide, each screen
staged by QUORV_FOTO_TELA and saved by the program itself. Pictures are kept under
build/capturas/telas/ for review; each is decoded back with ffmpeg and checked at a few
pixels."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import BIN, Xvfb, demo_media, popen  # noqa: E402

SOURCE = os.environ.get("QUORVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
OUT = os.path.join(os.path.dirname(os.path.abspath(BIN)), "capturas", "telas")


def xmltv(channels, now):
    """Two programmes per channel: one on air now, one next."""
    def stamp(t):
        return time.strftime("%Y%m%d%H%M%S +0000", time.gmtime(t))
    lines = ['<?xml version="1.0" encoding="UTF-8"?><tv>']
    for i, name in enumerate(channels):
        lines.append(f'<channel id="c{i}"><display-name>{name}</display-name></channel>')
    for i, name in enumerate(channels):
        start = now - 1200 - 300 * i
        lines.append(f'<programme start="{stamp(start)}" stop="{stamp(start + 3600)}" channel="c{i}">'
                     f'<title>Edição das {i + 8}h</title><desc>Os assuntos do dia com a equipe de {name}.</desc>'
                     f'<category>Jornalismo</category></programme>')
        lines.append(f'<programme start="{stamp(start + 3600)}" stop="{stamp(start + 7200)}" channel="c{i}">'
                     f'<title>Sessão da tarde</title><category>Filmes</category></programme>')
    lines.append("</tv>")
    return "\n".join(lines)


def decode(path):
    """(width, height, rgb bytes) of a picture, through ffmpeg."""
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


class LiveScreens(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OUT, exist_ok=True)
        cls.served = tempfile.mkdtemp(prefix="quorvex-e2e-telas-")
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
        sys.path.insert(0, os.path.join(SOURCE, "tools"))
        import demo  # noqa: E402
        cls.channels = [c[0] for c in demo.CHANNELS]
        runtime = os.path.join(cls.served, "mirror", "runtime")
        os.makedirs(runtime, exist_ok=True)
        with open(os.path.join(runtime, "epg-br.xml"), "w", encoding="utf-8") as f:
            f.write(xmltv(cls.channels, int(time.time())))

    @classmethod
    def tearDownClass(cls):
        cls.svc.terminate()
        cls.svc.wait(timeout=10)
        cls.svc.stdout.close()
        cls.x.close()
        shutil.rmtree(cls.served, ignore_errors=True)

    def photo(self, name, tela, env=None, last_channel=None, wait=10):
        """Runs the player in screenshot mode; returns (exit code, output path)."""
        root = tempfile.mkdtemp(prefix="quorvex-e2e-foto-")
        try:
            config = os.path.join(root, "config.json")
            with open(config, "w") as f:
                json.dump({"servico_dados": self.base}, f)
            data = os.path.join(root, "Quorvex")
            os.makedirs(data)
            if last_channel:
                with open(os.path.join(data, "ultimo-canal.txt"), "w", encoding="utf-8") as f:
                    f.write(last_channel)
            out = os.path.join(OUT, name)
            if os.path.exists(out):
                os.remove(out)
            e = dict(os.environ)
            for k in ("QUORV_ABA", "QUORV_DEMO", "QUORV_MPV"):
                e.pop(k, None)
            e.update({"DISPLAY": self.x.display, "APPDATA": root, "XDG_CONFIG_HOME": os.path.join(root, "cfg"),
                      "TMPDIR": root, "QUORV_CONFIG": config, "QUORV_SEM_ABERTURA": "1",
                      "QUORV_SEM_TELEMETRIA": "1", "QUORVEX_SEM_CONNECT": "1", "QUORV_SEM_CONTROLE": "1",
                      "QUORV_FOTO": out, "QUORV_FOTO_TELA": tela, "QUORV_FOTO_ANTES": "1",
                      "QUORV_FOTO_ESPERA": str(wait)})
            e.update(env or {})
            p = subprocess.run([BIN], env=e, capture_output=True, text=True, timeout=120)
            return p.returncode, out
        finally:
            shutil.rmtree(root, ignore_errors=True)

    def test_channel_list_with_what_is_on_air(self):
        rc, out = self.photo("aovivo.png", "aovivo")
        self.assertEqual(rc, 0)
        img = decode(out)
        self.assertEqual(img[:2], (1280, 720))
        # The side panel is the dark translucent fill, the rows carry text and logos.
        panel = {pixel(img, x, y) for x in range(20, 380, 7) for y in range(240, 520, 5)}
        self.assertGreater(len(panel), 20, "the channel rows are drawn")

    def test_without_list_a_test_stream_plays(self):
        rc, out = self.photo("aovivo-sem-lista.png", "aovivo-sem-lista", last_channel="Quorvex Notícias", wait=14)
        self.assertEqual(rc, 0)
        img = decode(out)
        # The demo's first channel is a navy picture: the centre of the video is blue.
        r, g, b = pixel(img, 640, 200)
        self.assertGreater(b, 60, (r, g, b))
        self.assertGreater(b, r + 30, (r, g, b))

    def test_guide(self):
        rc, out = self.photo("guia.png", "guia")
        self.assertEqual(rc, 0)
        img = decode(out)
        self.assertEqual(img[:2], (1280, 720))

    def test_shortcuts(self):
        rc, out = self.photo("atalhos.png", "atalhos")
        self.assertEqual(rc, 0)
        img = decode(out)
        # The modal window's opaque dark fill at its centre column.
        self.assertEqual(pixel(img, 640, 590), (11, 14, 20))

    def test_missing_libmpv_panel(self):
        rc, out = self.photo("sem-mpv.png", "aovivo-sem-lista", env={"QUORV_MPV": "/nao/existe/libmpv.so.2"}, wait=3)
        self.assertEqual(rc, 0)
        img = decode(out)
        text = {pixel(img, x, 305) for x in range(560, 720)}
        self.assertGreater(len(text), 3, "the panel's title is drawn")

    def test_every_format_decodes_and_a_wrong_extension_writes_nothing(self):
        for name in ("formato.jpg", "formato.WEBP", "formato.bmp"):
            rc, out = self.photo(name, "atalhos", wait=2)
            self.assertEqual(rc, 0)
            self.assertEqual(decode(out)[:2], (1280, 720), name)
        rc, out = self.photo("formato.gif", "atalhos", wait=2)
        self.assertEqual(rc, 0)
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
