#!/usr/bin/env python3
"""The demo that scripts/run makes, served as scripts/run serves it: every title in its lists
has a film database record (overview, year, genres, a poster that loads, the running time of
its streams) and streams of at least ten minutes, a few have a cast whose people answer, every
episode has its season record (name, running time, still), the series' markers fall inside
its episodes, and every radio is an endless live playlist of its
own that moves on. Also the posters' initials, and that a picture drawn with other
initials by an earlier demo is drawn again. The streams are the e2e tests' shared copy."""
import hashlib
import json
import os
import re
import shutil
import sys
import tempfile
import time
import unicodedata
import unittest
import urllib.error
import urllib.request
from unittest import mock

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
import apoio_e2e  # noqa: E402  (puts tools/ on the path)
import demo  # noqa: E402
import demo_catalogo  # noqa: E402

FILM_KEY = "0123456789abcdef0123456789abcdef"
MIN_SECONDS = 600  # ten minutes: a title left after two has its progress kept


def get(url):
    """(status, body) of a GET."""
    try:
        with urllib.request.urlopen(url, timeout=10) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, b""


def live_options():
    """The data service's live-path options as scripts/run starts it."""
    with open(os.path.join(TOP, "scripts", "run"), encoding="utf-8") as f:
        line = next(x for x in f if "servico_dados.py" in x and "--raiz" in x)
    return re.findall(r"(--ao-vivo)\s+(\S+)", line)[0]


def lines(served, rel):
    with open(os.path.join(served, "mirror", "vod", rel), encoding="utf-8") as f:
        return [x.rstrip("\n") for x in f if x.strip()]


class Initials(unittest.TestCase):
    def test_first_letters_of_the_first_two_words(self):
        cases = [("Robôs de Papel", "RP"), ("Aurora Boreal (2021)", "AB"), ("Vento", "V"),
                 ("Ônibus Élfico", "ÔÉ"), ("O Chef da Rua 9", "OC"), ("Cartas para Seul", "CS"),
                 ("amor em lisboa", "AE"), ("Quorvex Notícias", "QN")]
        for name, want in cases:
            self.assertEqual(demo_catalogo.initials(name), want, name)
        # Stations share their first word: their logos take the letters after it.
        self.assertEqual(demo_catalogo.station_initials("Rádio Demo Jazz"), "DJ")

    def test_a_picture_drawn_with_other_initials_is_drawn_again(self):
        patch = mock.patch.object(demo_catalogo, "PICTURE_CACHE", None)  # drawn here, not copied
        patch.start()
        self.addCleanup(patch.stop)
        folder = tempfile.mkdtemp(prefix="quorvex-demo-imagens-")
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, "robos-de-papel.png")
        demo_catalogo.make_logo(path, "DP", "gray", "200x300")
        with open(path, "rb") as f:
            before = f.read()
        with demo_catalogo.picture_batch() as drawn:
            demo_catalogo.make_logo(path, "RP", "gray", "200x300")
            demo_catalogo.make_logo(os.path.join(folder, "outro.png"), "OU", "teal", "200x300")
        self.assertEqual(drawn[0], 2)
        with open(path, "rb") as f:
            self.assertNotEqual(f.read(), before)
        with demo_catalogo.picture_batch() as drawn:  # the same again: nothing to draw
            demo_catalogo.make_logo(path, "RP", "gray", "200x300")
        self.assertEqual(drawn[0], 0)


class DemoContent(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.served = tempfile.mkdtemp(prefix="quorvex-demo-")
        cls.svc, cls.base = apoio_e2e.data_service(cls.served, *live_options())
        apoio_e2e.demo_media(cls.served)  # the streams, made once per build tree
        demo_catalogo.PICTURE_CACHE = os.path.join(apoio_e2e.CAPTURES, "..", "e2e-imagens")
        demo.build(cls.served, cls.base)

    @classmethod
    def tearDownClass(cls):
        apoio_e2e.stop_data_service(cls.svc)
        demo_catalogo.PICTURE_CACHE = None
        shutil.rmtree(cls.served, ignore_errors=True)

    def titles(self):
        """{(is_series, name as listed): [stream file]} over the films, the series and the
        section lists."""
        out = {}
        for line in lines(self.served, "filmes-A.txt"):
            name, *sources = line.split("\t")
            out[(False, name)] = [s.split(":", 1)[1] for s in sources]
        for rel in ("series-A-1.txt", "secoes/links-animes.txt", "secoes/links-doramas.txt"):
            current = None
            for line in lines(self.served, rel):
                if line.startswith("@"):
                    current = out.setdefault((True, line[1:].split("\t")[0]), [])
                else:
                    current.append(line.split("\t")[3].split(":", 1)[1])
        return out

    def record_id(self, name, is_series):
        sheets = {}
        for line in lines(self.served, "fichas.txt")[1:]:
            kind, title, ident = line.split("\t")[:3]
            sheets[(kind == "s", title)] = ident
        ident = sheets.get((is_series, name)) or sheets.get((is_series, re.sub(r" \(\d{4}\)$", "", name)))
        self.assertTrue(ident, f"{name}: no id in the sheets")
        return ident

    def record(self, name, is_series):
        ident = self.record_id(name, is_series)
        status, body = get(f"{self.base}/3/{'tv' if is_series else 'movie'}/{ident}"
                           f"?api_key={FILM_KEY}&language=pt-BR")
        self.assertEqual(status, 200, f"{name}: no record")
        return json.loads(body)

    def test_every_title_has_a_record_with_a_poster_and_ten_minutes_of_stream(self):
        titles = self.titles()
        self.assertEqual(len(titles), sum(len(t) for _, t, _, _ in demo_catalogo.KINDS))
        with_cast, lengths = [], {}
        for (is_series, name), streams in titles.items():
            with self.subTest(name):
                rec = self.record(name, is_series)
                self.assertTrue(rec.get("overview"))
                self.assertRegex(rec.get("first_air_date" if is_series else "release_date", ""), r"^\d{4}-")
                self.assertTrue([g["name"] for g in rec.get("genres", [])])
                status, picture = get(f"{self.base}/t/p/w342{rec['poster_path']}")
                self.assertEqual((status, picture[:4]), (200, b"\x89PNG"))
                cast = rec.get("credits", {}).get("cast", [])
                if cast:
                    with_cast.append((name, cast))
                self.assertTrue(streams, "nothing to play")
                for s in streams:
                    if s not in lengths:
                        status, body = get(f"{self.base}/vod-streams/{s}")
                        text = body.decode()
                        self.assertIn("#EXT-X-ENDLIST", text, s)
                        segments = [x for x in text.splitlines() if x and not x.startswith("#")]
                        self.assertEqual(get(f"{self.base}/vod-streams/{segments[-1]}")[0], 200)
                        lengths[s] = sum(float(x[8:].split(",")[0]) for x in text.splitlines()
                                         if x.startswith("#EXTINF:"))
                    self.assertGreaterEqual(lengths[s], MIN_SECONDS, s)
                    minutes = rec["episode_run_time"][0] if is_series else rec["runtime"]
                    self.assertEqual(minutes, round(lengths[s] / 60), f"running time against {s}")
        # A few titles of each kind have a cast, and its people's pages and pictures answer.
        self.assertGreaterEqual(len(with_cast), 4)
        for name, cast in with_cast:
            for person in cast:
                status, body = get(f"{self.base}/3/person/{person['id']}?api_key={FILM_KEY}&language=pt-BR")
                self.assertEqual(status, 200, person["name"])
                self.assertEqual(json.loads(body)["name"], person["name"])
                self.assertEqual(get(f"{self.base}/t/p/w185{person['profile_path']}")[0], 200)

    def test_every_episode_listed_has_its_name_running_time_and_still(self):
        """Each series, anime and drama answers its season with a record per listed episode,
        so the episode cards and the next-episode prompt have a name, a running time and a
        picture to show."""
        listed = {}  # name -> {(season, episode): stream}
        for rel in ("series-A-1.txt", "secoes/links-animes.txt", "secoes/links-doramas.txt"):
            current = None
            for line in lines(self.served, rel):
                if line.startswith("@"):
                    current = listed.setdefault(line[1:].split("\t")[0], {})
                else:
                    season, episode, _, source = line.split("\t")
                    current[(int(season), int(episode))] = source.split(":", 1)[1]
        self.assertEqual(len(listed), sum(len(t) for k, t, _, _ in demo_catalogo.KINDS if k != "f"))
        stills = set()
        for name, episodes in listed.items():
            ident = self.record_id(name, True)
            for season in sorted({s for s, _ in episodes}):
                with self.subTest(name, season=season):
                    status, body = get(f"{self.base}/3/tv/{ident}/season/{season}"
                                       f"?api_key={FILM_KEY}&language=pt-BR")
                    self.assertEqual(status, 200)
                    records = {e["episode_number"]: e for e in json.loads(body)["episodes"]}
                    for (s, e), stream in episodes.items():
                        if s != season:
                            continue
                        rec = records.get(e)
                        self.assertIsNotNone(rec, f"episode {e}")
                        self.assertTrue(rec.get("name"))
                        self.assertNotRegex(rec["name"], r"^Epis[oó]dio \d")
                        self.assertTrue(rec.get("overview"))
                        text = get(f"{self.base}/vod-streams/{stream}")[1].decode()
                        seconds = sum(float(x[8:].split(",")[0]) for x in text.splitlines()
                                      if x.startswith("#EXTINF:"))
                        self.assertEqual(rec.get("runtime"), round(seconds / 60), stream)
                        status, picture = get(f"{self.base}/t/p/w300{rec['still_path']}")
                        self.assertEqual((status, picture[:4]), (200, b"\x89PNG"))
                        # A wide frame, as an episode's still is.
                        width, height = (int.from_bytes(picture[16 + i:20 + i], "big") for i in (0, 4))
                        self.assertGreater(width, height)
                        stills.add(hashlib.sha256(picture).digest())
        self.assertEqual(len(stills), sum(len(e) for e in listed.values()), "episodes sharing a still")

    def test_the_series_markers_fall_inside_its_episodes(self):
        """The credits start in an episode's last minute: there the next-episode countdown
        starts and the episode counts as watched."""
        episodes = [x.split("\t") for x in lines(self.served, "series-A-1.txt") if not x.startswith("@")]
        ident = self.record_id("Vale Escuro", True)
        for season, episode, _, source in episodes[:3]:
            with self.subTest(episode=episode):
                stream = source.split(":", 1)[1]
                text = get(f"{self.base}/vod-streams/{stream}")[1].decode()
                length_ms = 1000 * sum(float(x[8:].split(",")[0]) for x in text.splitlines()
                                       if x.startswith("#EXTINF:"))
                status, body = get(f"{self.base}/v3/media?tmdb_id={ident}&season={season}&episode={episode}")
                self.assertEqual(status, 200)
                markers = json.loads(body)
                intro, credits = markers["intro"][0], markers["credits"][0]["start_ms"]
                self.assertLess(intro["start_ms"], intro["end_ms"])
                self.assertLess(intro["end_ms"], credits)
                self.assertGreaterEqual(credits, length_ms - 60_000)
                self.assertLess(credits, length_ms)

    def test_every_radio_is_an_endless_live_stream_of_its_own(self):
        stations = [line.split(" | ") for line in lines(self.served, "radios.txt")]
        addresses = {s[1] for s in stations}
        self.assertEqual(len(addresses), len(stations), "radios sharing a stream")
        # The radios page lists stations by first letter after its genre rows: the names
        # spread over several letters rather than one shared first word.
        letters = [unicodedata.normalize("NFKD", s[0])[0].upper() for s in stations]
        self.assertLessEqual(max(letters.count(x) for x in letters), len(stations) // 3, letters)

        def sequence(url):
            status, body = get(url)
            self.assertEqual(status, 200, url)
            text = body.decode()
            self.assertNotIn("#EXT-X-ENDLIST", text, url)
            return int(re.search(r"#EXT-X-MEDIA-SEQUENCE:(\d+)", text).group(1)), text

        first = {url: sequence(url)[0] for url in addresses}
        sounds = set()
        for url in addresses:
            _, text = sequence(url)
            segment = next(x for x in text.splitlines() if x and not x.startswith("#"))
            status, body = get(url.rsplit("/", 1)[0] + "/" + segment)
            self.assertEqual(status, 200)
            sounds.add(hashlib.sha256(body).digest())
        self.assertEqual(len(sounds), len(addresses), "radios sounding the same")
        # The window moves on with the clock (a segment lasts 5 s).
        deadline = time.time() + 15
        url = sorted(addresses)[0]
        while sequence(url)[0] == first[url] and time.time() < deadline:
            time.sleep(0.5)
        self.assertGreater(sequence(url)[0], first[url])


if __name__ == "__main__":
    unittest.main()
