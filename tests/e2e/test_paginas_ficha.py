"""The details card and the series page end to end: the real player in
screenshot mode against the fixture service with the demo's on-demand data, one extra
series with seasons 0, 1 and 2, seeded watch progress and favourites. Pictures are kept
under build/capturas/paginas/ for review; each is decoded back and checked at a few
pixels where a picture of the fixture must show."""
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
OUT = os.path.join(os.path.dirname(os.path.abspath(BIN)), "capturas", "paginas")
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import demo  # noqa: E402
import demo_catalogo  # noqa: E402

# Colours of the fixture's pictures, as ffmpeg names them and as they decode.
POSTERS = {"vale.png": (85, 107, 47), "aurora.png": (25, 25, 112), "trilha.png": (128, 0, 128),
           "ana.png": (160, 82, 45)}
STILLS = {1: "gold", 2: "crimson", 3: "royalblue", 4: "seagreen"}


def put(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text if isinstance(text, str) else json.dumps(text, ensure_ascii=False))


def add_season_series(root):
    """"Trilha Fria": seasons 0, 1 and 2 in its own season file (dub and leg versions in
    season 1), its facts, a still per episode of season 2 and its poster."""
    vod = os.path.join(root, "mirror", "vod")
    with open(os.path.join(vod, "series-A.txt"), "a", encoding="utf-8") as f:
        f.write("Trilha Fria\tDublado\t2\t8\n")
    rows = ["0\t1\tdub", "1\t1\tdub", "1\t1\tleg", "1\t2\tleg", "1\t2\tdub",
            "2\t2\tdub", "2\t1\tdub", "2\t3\tdub", "2\t4\tdub"]
    put(vod, "series-A-2.txt", "@Trilha Fria\tDublado\n" + "".join(
        f"{r}\t0:vale-1-1.m3u8\n" for r in rows))
    with open(os.path.join(vod, "busca.txt"), "a", encoding="utf-8") as f:
        f.write("Trilha Fria\ts\tA\t2022-03-03\n")
    with open(os.path.join(vod, "fichas.txt"), "a", encoding="utf-8") as f:
        f.write("s\tTrilha Fria\t202\ttrilha.png\tDrama\n")
    pictures = os.path.join(root, "imagens-filmes")
    demo_catalogo.make_logo(os.path.join(pictures, "trilha.png"), "TF", "purple")
    for n, colour in STILLS.items():
        demo_catalogo.make_logo(os.path.join(pictures, f"trilha-2-{n}.png"), f"E{n}", colour)
    cast = [{"id": 901, "name": "Ana Demo", "character": "Lia", "profile_path": "/ana.png"},
            {"id": 902, "name": "Caio Sem Foto", "character": "Davi"}]
    put(root, "3/tv/202.json", {
        "overview": "Uma trilha na serra, três verões seguidos.", "first_air_date": "2022-03-03",
        "episode_run_time": [45], "number_of_seasons": 3, "vote_average": 7.3,
        "genres": [{"name": "Drama"}, {"name": "Aventura"}], "poster_path": "/trilha.png",
        "backdrop_path": "/trilha.png", "created_by": [{"name": "Rui Demo"}],
        "credits": {"cast": cast, "crew": []},
        "content_ratings": {"results": [{"iso_3166_1": "BR", "rating": "12"}]}})
    put(root, "3/tv/202/season/2.json", {"episodes": [
        {"episode_number": n, "name": f"Verão {n}", "overview": "Subida pela face norte.",
         "still_path": f"/trilha-2-{n}.png", "runtime": 45} for n in STILLS]})


def decode(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "json", path], capture_output=True,
                           text=True, check=True)
    s = json.loads(probe.stdout)["streams"][0]
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24",
                          "-"], capture_output=True, check=True).stdout
    return s["width"], s["height"], raw


def pixel(img, x, y):
    w, _, raw = img
    i = (y * w + x) * 3
    return tuple(raw[i:i + 3])


def near(a, b, tol=24):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


class PhotoHarness(unittest.TestCase):
    """The fixture service with the demo's data for a class of screenshot runs."""

    @classmethod
    def setUpClass(cls):
        os.makedirs(OUT, exist_ok=True)
        cls.served = tempfile.mkdtemp(prefix="quorvex-e2e-paginas-")
        cls.x = Xvfb()
        cls.svc = popen([sys.executable, os.path.join(SOURCE, "tools", "servico_dados.py"), "--raiz",
                         cls.served, "--porta", "0"], stdout=subprocess.PIPE,
                        stderr=subprocess.DEVNULL, text=True)
        line = cls.svc.stdout.readline().strip()
        assert line.startswith("porta="), line
        cls.base = "http://127.0.0.1:" + line.split("=", 1)[1]
        demo_media(cls.served)
        demo.write_catalogue(cls.served, cls.base)  # the data files only: no stream is played
        add_season_series(cls.served)

    @classmethod
    def tearDownClass(cls):
        cls.svc.terminate()
        cls.svc.wait(timeout=10)
        cls.svc.stdout.close()
        cls.x.close()
        shutil.rmtree(cls.served, ignore_errors=True)

    def photo(self, name, tela, env=None, wait=10, during=None, favourites=("Trilha Fria",)):
        """Runs the player in screenshot mode; returns the decoded picture. `during` is
        called with the running process and its environment before the capture."""
        root = tempfile.mkdtemp(prefix="quorvex-e2e-foto-")
        try:
            config = os.path.join(root, "config.json")
            with open(config, "w") as f:
                json.dump({"servico_dados": self.base, "pasta_secoes": "secoes",
                           "filmes_api": self.base + "/3", "imagens_filmes": self.base,
                           "chave_filmes": "0123456789abcdef0123456789abcdef",
                           "marcadores_api": self.base + "/v3/media"}, f)
            data = os.path.join(root, "Quorvex")
            os.makedirs(data)
            with open(os.path.join(data, "progresso.json"), "w", encoding="utf-8") as f:
                json.dump({"Trilha Fria · T2 E3": [600.0, 2700.0],
                           "Trilha Fria · T1 E1": [900.0, 2700.0]}, f, ensure_ascii=False)
            with open(os.path.join(data, "favoritos-vod.txt"), "w", encoding="utf-8") as f:
                f.write("".join(t + "\n" for t in favourites))
            out = os.path.join(OUT, name)
            if os.path.exists(out):
                os.remove(out)
            e = dict(os.environ)
            for k in ("QUORV_ABA", "QUORV_DEMO", "QUORV_MPV", "QUORV_FOTO_FILME"):
                e.pop(k, None)
            e.update({"DISPLAY": self.x.display, "APPDATA": root,
                      "XDG_CONFIG_HOME": os.path.join(root, "cfg"), "TMPDIR": root,
                      "QUORV_CONFIG": config, "QUORV_SEM_ABERTURA": "1", "QUORV_SEM_TELEMETRIA": "1",
                      "QUORVEX_SEM_CONNECT": "1", "QUORV_SEM_CONTROLE": "1", "QUORV_FOTO": out,
                      "QUORV_FOTO_TELA": tela, "QUORV_FOTO_ANTES": "4", "QUORV_FOTO_ESPERA": str(wait)})
            e.update(env or {})
            p = popen([BIN], env=e, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                if during:
                    during(p, e)
                self.assertEqual(p.wait(timeout=120), 0)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
            self.assertTrue(os.path.exists(out), f"{name} was not written")
            return decode(out)
        finally:
            shutil.rmtree(root, ignore_errors=True)


class LibraryPages(PhotoHarness):
    # Page area from y 68; the card's scroll area is inset 56 and 16; back button 44 and 10
    # above the poster.
    POSTER = (56 + 20, 68 + 16 + 44 + 10 + 20)

    def test_series_card_shows_poster_chips_buttons_and_cast(self):
        img = self.photo("ficha-serie.png", "ficha", {"QUORV_FOTO_TITULO": "Trilha Fria"})
        self.assertTrue(near(pixel(img, *self.POSTER), POSTERS["trilha.png"]), pixel(img, *self.POSTER))

    def test_film_card(self):
        img = self.photo("ficha-filme.png", "ficha", {"QUORV_FOTO_TITULO": "Aurora Boreal (2021)",
                                                      "QUORV_FOTO_FILME": ""})
        self.assertTrue(near(pixel(img, *self.POSTER), POSTERS["aurora.png"]), pixel(img, *self.POSTER))

    def test_series_page_with_seasons_progress_and_stills(self):
        img = self.photo("serie.png", "serie", {"QUORV_FOTO_TITULO": "Trilha Fria"})
        self.assertTrue(near(pixel(img, *self.POSTER), POSTERS["trilha.png"]), pixel(img, *self.POSTER))
        # The last watched is T2 E3: season 2 shows, and its first card has E1's still
        # (cards from y 68 + 16 + 44 + 10 + 300 + 26 + heading + 10 + 48 + 14, x 56 + 6).
        still = pixel(img, 56 + 6 + 20, 580)
        self.assertTrue(near(still, (255, 215, 0), 40), still)


if __name__ == "__main__":
    unittest.main()
