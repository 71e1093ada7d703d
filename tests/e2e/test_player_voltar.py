"""Enter and Escape in a playing episode, through the real window. A paired phone asks for
the first episode of a series served by the fixture service (no markers, too short for the
next-episode card), while the live list holds a channel behind the player. In one launch:
- Enter, with no skip button and no card up, does nothing: the episode plays on and no
  channel is tuned;
- Escape is the player's back arrow: the episode ends and the series page shows.
Pictures are kept under build/capturas/player-voltar/ for review."""
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apoio"))
from apoio_e2e import CAPTURES, Player, Xvfb, data_service, grab_until, serve_test_channels, stop_data_service, xdotool  # noqa: E402
from apoio_rede import connect_phone, free_port  # noqa: E402
from test_player_teclas import SERIES, StateWatch, episode, serve_series, showing  # noqa: E402

OUT = os.path.join(CAPTURES, "player-voltar")


class PlayerBack(unittest.TestCase):
    def test_enter_keeps_the_episode_and_escape_goes_back(self):
        os.makedirs(OUT, exist_ok=True)
        served = tempfile.mkdtemp(prefix="quorvex-e2e-voltar-")
        svc, base = data_service(served)
        x = Xvfb("1280x720x24")
        run = phone = None
        try:
            serve_series(served, base)
            serve_test_channels(served, base, ["Canal Um", "Canal Dois"])
            appdata = tempfile.mkdtemp(prefix="quorvex-e2e-")
            data = os.path.join(appdata, "Quorvex")
            os.makedirs(data)
            with open(os.path.join(data, "connect-celulares.txt"), "w") as f:
                f.write("e2e-voltar\t127.0.0.1")
            with open(os.path.join(data, "super-resolucao.txt"), "w") as f:
                f.write("off")  # the light scaler: Xvfb renders in software
            config = os.path.join(appdata, "config.json")
            with open(config, "w") as f:
                json.dump({"servico_dados": base, "pasta_secoes": "secoes", "hwdec": "no"}, f)
            port = free_port()
            run = Player(x.display, appdata=appdata,
                         env={"QUORVEX_SEM_CONNECT": None, "QUORVEX_CONNECT_PORTA": str(port),
                              "QUORVEX_CONNECT_ENDERECO": "127.0.0.1", "QUORV_CONFIG": config,
                              "QUORV_SEM_CONTROLE": "1", "QUORV_ABA": "series", "TMPDIR": appdata})
            window = run.window(timeout=30)
            phone = connect_phone(port)
            phone.send({"t": "hello", "cid": "e2e-voltar", "name": "Voltar"})
            state = StateWatch(phone)

            def keys(*names):
                xdotool(run.env, "windowfocus", "--sync", window)
                xdotool(run.env, "key", "--delay", "100", *names)

            def last():
                with state.lock:
                    return dict(state.last)

            phone.send({"t": "playVod", "key": f"quorvex|s|A|{SERIES}", "temporada": 1, "episodio": 1})
            state.wait(lambda v: episode(1)(v) and v.get("dur", 0) > 0, 40, "episode 1 did not start")
            img = grab_until(run.env, window, os.path.join(OUT, "tocando.png"), lambda i: showing(i) == "teal", 15)
            self.assertEqual(showing(img), "teal", "episode 1 is not on screen")

            # Enter: nothing in the player takes it, and the hidden channel list must not.
            keys("Return")
            deadline = time.time() + 4
            while time.time() < deadline:
                m = last()
                self.assertEqual(m.get("mode"), "vod", f"Enter left the episode: {m}")
                time.sleep(0.1)
            self.assertTrue(episode(1)(state.vod() or {}), last())
            self.assertFalse(os.path.exists(os.path.join(data, "ultimo-canal.txt")), "Enter tuned a channel")
            img = grab_until(run.env, window, os.path.join(OUT, "enter.png"), lambda i: showing(i) == "teal", 5)
            self.assertEqual(showing(img), "teal", "the episode gave way to another picture")

            # Escape: back to the series page, the episode ended.
            keys("Escape")
            deadline = time.time() + 10
            while time.time() < deadline and not (last().get("mode") == "idle" and last().get("screen") == "home"):
                time.sleep(0.1)
            m = last()
            self.assertEqual((m.get("mode"), m.get("screen")), ("idle", "home"), f"Escape stayed in the player: {m}")
            img = grab_until(run.env, window, os.path.join(OUT, "esc.png"), lambda i: showing(i) != "teal", 5)
            self.assertNotEqual(showing(img), "teal", "the episode is still on screen")
            self.assertEqual(run.close()[0], 0)
        finally:
            if phone:
                phone.s.close()
            if run:
                run.cleanup()
            x.close()
            stop_data_service(svc)
            shutil.rmtree(served, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
