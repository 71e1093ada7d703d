"""Films from the films page and from a phone, in one run of the real player against the
fixture service with the demo's on-demand lists and two small film streams. Down, Right
and Enter open the second film's details card and a click on "Assistir" plays it; then a
paired phone asks for another film by its composite key with a start time, and the
television state the phone receives shows that film playing from there."""
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import Player, Xvfb, data_service, play_second_film, serve_films, stop_data_service  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apoio"))
from apoio_rede import connect_phone, free_port  # noqa: E402
from test_connect_relay import next_message  # noqa: E402

SOURCE = os.environ.get("QUORVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))

OUT = os.path.join(os.path.dirname(os.path.abspath(os.environ.get("QUORVEX_BIN", "."))), "capturas",
                   "filmes")


def vod_state(title, at_least_ms=0):
    """A state message showing `title` playing, at `at_least_ms` or later."""
    def wanted(m):
        v = m.get("vod") if m.get("t") == "state" else None
        return bool(v) and m.get("mode") == "vod" and v.get("title") == title and \
            m.get("playing") and v.get("pos", 0) >= at_least_ms
    return wanted


class FilmsPage(unittest.TestCase):
    def test_a_film_from_the_page_then_one_from_the_phone(self):
        os.makedirs(OUT, exist_ok=True)
        served = tempfile.mkdtemp(prefix="quorvex-e2e-filmes-")
        svc, base = data_service(served)
        x = Xvfb()
        run = None
        try:
            serve_films(served, base)
            appdata = tempfile.mkdtemp(prefix="quorvex-e2e-")
            os.makedirs(os.path.join(appdata, "Quorvex"))
            with open(os.path.join(appdata, "Quorvex", "connect-celulares.txt"), "w") as f:
                f.write("e2e-filmes\t127.0.0.1")
            config = os.path.join(appdata, "config.json")
            with open(config, "w") as f:
                json.dump({"servico_dados": base, "pasta_secoes": "secoes"}, f)
            port = free_port()
            run = Player(x.display, appdata=appdata,
                         env={"QUORVEX_SEM_CONNECT": None, "QUORVEX_CONNECT_PORTA": str(port),
                              "QUORVEX_CONNECT_ENDERECO": "127.0.0.1", "QUORV_CONFIG": config,
                              "QUORV_ABA": "filmes", "TMPDIR": appdata})
            window = run.window(timeout=30)
            phone = connect_phone(port)
            phone.send({"t": "hello", "cid": "e2e-filmes", "name": "Filmes"})
            self.assertIsNotNone(next_message(phone, lambda m: m.get("t") == "welcome", time.time() + 20))

            # 1. The page: the first row's second card opens its details card.
            play_second_film(run, x.display, window, os.path.join(OUT, "ficha.png"))
            self.assertIsNotNone(next_message(phone, vod_state("Estrada Vermelha"), time.time() + 30),
                                 "the film of the page did not play")

            # 2. The phone: a composite key found through its year, started at 5 s.
            phone.send({"t": "playVod", "key": "quorvex|f|A|aurora boreal|2021", "startTime": 5})
            self.assertIsNotNone(next_message(phone, vod_state("Aurora Boreal (2021)", 4500),
                                              time.time() + 30), "the phone's film did not play from 5 s")
            phone.s.close()
            self.assertEqual(run.close()[0], 0)
        finally:
            if run:
                run.cleanup()
            x.close()
            stop_data_service(svc)
            shutil.rmtree(served, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
