"""Resuming a film right after start-up, in kill-and-restart rounds of the real player: the
last channel reopens at start-up while a paired phone asks for a film with saved progress
and no start time. Every round must resume it from where it stopped, "progresso.json"
must keep its entry throughout, and the first start must clear the temporary a killed
run left behind. The race this guards against showed in about one resume of four, so
the rounds give it room to show; the player's event codes are checked deterministically
by the libmpv integration test of a replaced file."""
import json
import os
import random
import shutil
import stat
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import (Player, Xvfb, data_service, serve_films, serve_test_channels,  # noqa: E402
                       stop_data_service)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apoio"))
from apoio_rede import connect_phone, free_port  # noqa: E402
from test_connect_relay import next_message  # noqa: E402

ROUNDS = int(os.environ.get("QUORVEX_RETOMADA_RODADAS", "10"))
FILM = "Aurora Boreal (2021)"
SAVED = 90.0


def playing_from(title, at_least_ms):
    def wanted(m):
        v = m.get("vod") if m.get("t") == "state" else None
        return bool(v) and v.get("title") == title and m.get("playing") and v.get("pos", 0) >= at_least_ms
    return wanted


def playing(title):
    def wanted(m):
        v = m.get("vod") if m.get("t") == "state" else None
        return bool(v) and v.get("title") == title and m.get("playing") and v.get("pos", 0) > 0
    return wanted


def saved_position(data):
    with open(os.path.join(data, "progresso.json"), encoding="utf-8") as f:
        entry = json.load(f).get(FILM)
    return entry[0] if entry else None


class ResumeAfterStartUp(unittest.TestCase):
    def test_a_film_asked_for_at_start_up_resumes_every_time(self):
        served = tempfile.mkdtemp(prefix="quorvex-e2e-retomada-")
        svc, base = data_service(served)
        x = Xvfb()
        appdata = tempfile.mkdtemp(prefix="quorvex-e2e-")
        run = None
        try:
            # Films of 4 minutes, so 90 s is a place to resume and to save again.
            serve_films(served, base, seconds=240)
            serve_test_channels(served, base, ["Canal Um"])
            data = os.path.join(appdata, "Quorvex")
            os.makedirs(data)
            files = {"connect-celulares.txt": "e2e-retomada\t127.0.0.1", "ultimo-canal.txt": "Canal Um",
                     "progresso.json": json.dumps({FILM: [SAVED, 240.0]}),
                     "ultimo-canal.txt.G8Ze6W": "Canal Um"}  # left by a run killed mid-write
            for name, text in files.items():
                with open(os.path.join(data, name), "w", encoding="utf-8") as f:
                    f.write(text)
            config = os.path.join(appdata, "config.json")
            with open(config, "w") as f:
                json.dump({"servico_dados": base}, f)
            lost = []
            for i in range(ROUNDS):
                # A port of its own each round: the killed run's connections may still hold
                # the last one.
                port = free_port()
                env = {"QUORVEX_SEM_CONNECT": None, "QUORVEX_CONNECT_PORTA": str(port),
                       "QUORVEX_CONNECT_ENDERECO": "127.0.0.1", "QUORV_CONFIG": config, "TMPDIR": appdata}
                run = Player(x.display, appdata=appdata, env=env)
                phone = connect_phone(port, within=30)
                phone.send({"t": "hello", "cid": "e2e-retomada", "name": "Retomada"})
                self.assertIsNotNone(next_message(phone, lambda m: m.get("t") == "welcome", time.time() + 30))
                if i == 0:
                    self.assertFalse(os.path.exists(os.path.join(data, "ultimo-canal.txt.G8Ze6W")),
                                     "the start left a stale temporary")
                # Somewhere in the reopening of the last channel.
                time.sleep(random.uniform(0.0, 1.5))
                phone.send({"t": "playVod", "key": f"quorvex|f|A|{FILM}"})
                started = next_message(phone, playing(FILM), time.time() + 40)
                self.assertIsNotNone(started, f"round {i}: the film did not play")
                if started["vod"]["pos"] < (SAVED - 5) * 1000:
                    resumed = next_message(phone, playing_from(FILM, (SAVED - 5) * 1000), time.time() + 12)
                    if resumed is None:
                        lost.append((i, started["vod"]["pos"]))
                phone.s.close()
                if i == ROUNDS - 1:
                    break
                run.kill()
                kept = saved_position(data)
                self.assertIsNotNone(kept, f"round {i}: the entry was erased")
                self.assertGreaterEqual(kept, SAVED - 5, f"round {i}")
            self.assertEqual(lost, [], "rounds (and positions in ms) that played from the start")
            # The periodic save that follows keeps the title's place.
            deadline = time.time() + 25
            while time.time() < deadline and (saved_position(data) or 0) <= SAVED:
                time.sleep(0.5)
            self.assertGreater(saved_position(data) or 0, SAVED, "the save after the resume lost the place")
            vod = os.path.join(data, "vod")  # made by the program: private
            self.assertEqual(stat.S_IMODE(os.stat(vod).st_mode), 0o700)
            self.assertEqual(run.close()[0], 0)
        finally:
            if run:
                run.cleanup()
            x.close()
            stop_data_service(svc)
            shutil.rmtree(served, ignore_errors=True)
            shutil.rmtree(appdata, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
