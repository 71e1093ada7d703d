"""The on-demand player screens end to end, through screenshot mode: the real program fed
by the fixture service with the demo catalogue, plus a series whose season descriptions
carry names and stills. The "player" screen stages a demonstration episode (nothing is
loaded); with QUORV_FOTO_EPISODIOS the episodes panel is open. The empty live screen shows
its three buttons. Pictures are kept under build/capturas/player/ for review and checked at
a few pixels."""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import PhotoService, near, pixel  # noqa: E402

FILM_KEY = "0123456789abcdef0123456789abcdef"
SERIES_ID = 202
# One solid colour per episode's still, so a card shows which picture it got.
STILLS = [(200, 40, 40), (40, 160, 60), (40, 60, 200), (200, 160, 40), (140, 40, 160),
          (40, 160, 160), (120, 120, 120), (220, 100, 160), (90, 60, 30), (20, 20, 90)]
NAMES = ["Piloto", "Biscoitos", "Trent Crimm", "Para a Frente", "Dia da Mãe",
         "Dois Aviões", "Ato de Fé", "Diamante", "Tudo Muda", "A Promessa"]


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


class PlayerScreens(PhotoService):
    FOLDER = "player"
    STREAMS = True
    LIVE = True

    @classmethod
    def prepare(cls):
        add_series(cls.served)

    def config(self):
        return {"servico_dados": self.base, "filmes_api": self.base + "/3",
                "imagens_filmes": self.base, "chave_filmes": FILM_KEY}

    def test_empty_live_screen_then_the_demonstration_episode(self):
        got = self.photo("tela.png", ["aovivo-sem-lista", "player"], wait=4, step=7)
        empty = got["aovivo-sem-lista"]
        # The primary "Canais" button is an almost white fill below the empty-screen text.
        row = [pixel(empty, x, y) for x in range(300, 980, 3) for y in range(440, 480, 4)]
        self.assertTrue(any(min(p) > 220 for p in row), "the primary button is drawn")
        img = got["player"]
        self.assertEqual(img[:2], (1280, 720))
        # The title at the top left and the control bar's round buttons along the bottom.
        title = {pixel(img, x, y) for x in range(130, 330, 2) for y in range(30, 70, 2)}
        self.assertTrue(any(min(p) > 200 for p in title), "the title is drawn in white")
        # The play button (52) right after the bar's left edge: a light disc at its centre.
        ring = [pixel(img, x, 674) for x in range(42, 92)]
        self.assertTrue(any(p[0] > 40 for p in ring), ring[:5])

    def test_player_with_the_episodes_panel(self):
        img = self.photo("player-episodios.png", "player", env={"QUORV_FOTO_EPISODIOS": "1"}, wait=8)
        # Panel top 320; cards from 438, a card every 282 after 34: thumbnails start at
        # (40 + 282 i, 444). The fixture's stills fill them once loaded.
        for i in range(4):
            got = pixel(img, 40 + 282 * i + 200, 444 + 120)
            self.assertTrue(near(got, STILLS[i]), f"card {i + 1}: {got} vs {STILLS[i]}")


if __name__ == "__main__":
    unittest.main()
