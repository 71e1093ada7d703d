"""The details card and the series page end to end: the real player in
screenshot mode against the fixture service with the demo's on-demand data, one extra
series with seasons 0, 1 and 2, seeded watch progress and favourites. Pictures are kept
under build/capturas/paginas/ for review; each is decoded back and checked at a few
pixels where a picture of the fixture must show."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import PhotoService, near, pixel  # noqa: E402
import demo_catalogo  # noqa: E402  (tools/, on the path through apoio_e2e)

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


class PhotoHarness(PhotoService):
    """The demo's data files with "Trilha Fria", its progress and favourites seeded."""
    FOLDER = "paginas"

    @classmethod
    def prepare(cls):
        add_season_series(cls.served)

    def config(self):
        return {"servico_dados": self.base, "pasta_secoes": "secoes",
                "filmes_api": self.base + "/3", "imagens_filmes": self.base,
                "chave_filmes": "0123456789abcdef0123456789abcdef",
                "marcadores_api": self.base + "/v3/media"}

    @staticmethod
    def seed(favourites=("Trilha Fria",)):
        """The data folder's watch progress and title favourites."""
        progress = {"Trilha Fria · T2 E3": [600.0, 2700.0], "Trilha Fria · T1 E1": [900.0, 2700.0]}
        return {"progresso.json": json.dumps(progress, ensure_ascii=False),
                "favoritos-vod.txt": "".join(t + "\n" for t in favourites)}

    def pages(self, name, screens, env=None, favourites=("Trilha Fria",), **kw):
        kw.setdefault("before", 4)
        return self.photo(name, screens, env=env, seed=self.seed(favourites), **kw)


class LibraryPages(PhotoHarness):
    # Page area from y 68; the card's scroll area is inset 56 and 16; back button 44 and 10
    # above the poster.
    POSTER = (56 + 20, 68 + 16 + 44 + 10 + 20)

    def test_series_card_then_its_page_with_seasons_progress_and_stills(self):
        got = self.pages("serie.png", ["ficha", "serie"], {"QUORV_FOTO_TITULO": "Trilha Fria"},
                         step=4)
        card = got["ficha"]
        self.assertTrue(near(pixel(card, *self.POSTER), POSTERS["trilha.png"]), pixel(card, *self.POSTER))
        page = got["serie"]
        self.assertTrue(near(pixel(page, *self.POSTER), POSTERS["trilha.png"]), pixel(page, *self.POSTER))
        # The last watched is T2 E3: season 2 shows, and its first card has E1's still
        # (cards from y 68 + 16 + 44 + 10 + 300 + 26 + heading + 10 + 48 + 14, x 56 + 6).
        still = pixel(page, 56 + 6 + 20, 580)
        self.assertTrue(near(still, (255, 215, 0), 40), still)

    def test_film_card(self):
        img = self.pages("ficha-filme.png", "ficha", {"QUORV_FOTO_TITULO": "Aurora Boreal (2021)",
                                                      "QUORV_FOTO_FILME": ""})
        self.assertTrue(near(pixel(img, *self.POSTER), POSTERS["aurora.png"]), pixel(img, *self.POSTER))


if __name__ == "__main__":
    unittest.main()
