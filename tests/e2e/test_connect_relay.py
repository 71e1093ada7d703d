"""A paired phone steers the real player and follows its clock: "key" DOWN then OK tunes
"Canal B" (the state says so), "volume" set 0.3 comes back in the state, and once the
phone takes the sound the player sends "pos" whose live time lies inside the dates of the
playlist the phone reads through the relay. The channels play a live stream of the
fixture service, which the television's own player fetches through the relay."""
import json
import os
import re
import socket
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request
from datetime import datetime

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import Player, Xvfb, data_service, serve_test_channels, stop_data_service  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apoio"))
from apoio_rede import connect_phone, free_port  # noqa: E402

SOURCE = os.path.join(os.path.dirname(__file__), "..", "..")


def live_service(root):
    return data_service(root, "--ao-vivo", "/streams/")


def next_message(phone, wanted, deadline):
    """The next text message for which `wanted` holds, or None at the deadline."""
    phone.s.settimeout(1)
    while time.time() < deadline:
        try:
            f = phone.frame()
        except socket.timeout:
            continue
        if f is None:
            return None
        if f[0] == 1:
            m = json.loads(f[1])
            if wanted(m):
                return m
    return None


def millis(text):
    return int(datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp() * 1000)


class PhoneRelay(unittest.TestCase):
    def test_steer_and_follow(self):
        served = tempfile.mkdtemp(prefix="quorvex-relay-")
        service, base = live_service(served)
        x = Xvfb()
        port = free_port()
        run = None
        try:
            serve_test_channels(served, base, ("Canal A", "Canal B"))
            appdata = tempfile.mkdtemp(prefix="quorvex-e2e-")
            os.makedirs(os.path.join(appdata, "Quorvex"), exist_ok=True)
            with open(os.path.join(appdata, "Quorvex", "connect-celulares.txt"), "w") as f:
                f.write("e2e-relay\t127.0.0.1")
            config = os.path.join(appdata, "config.json")
            with open(config, "w") as f:
                json.dump({"servico_dados": base}, f)
            run = Player(x.display, appdata=appdata,
                         env={"QUORVEX_SEM_CONNECT": None, "QUORVEX_CONNECT_PORTA": str(port),
                              "QUORVEX_CONNECT_ENDERECO": "127.0.0.1", "QUORV_CONFIG": config})
            run.window(timeout=30)
            phone = connect_phone(port, within=30, timeout=10)
            self.assertTrue(phone.upgraded(), phone.head)
            phone.send({"t": "hello", "cid": "e2e-relay", "name": "Relógio"})
            self.assertIsNotNone(next_message(phone, lambda m: m.get("t") == "welcome", time.time() + 20))
            # The catalogue is in once the state lists nothing playing on live TV.
            time.sleep(3)

            phone.send({"t": "key", "code": "DOWN"})
            phone.send({"t": "key", "code": "OK"})
            tuned = next_message(phone, lambda m: m.get("t") == "state" and any(
                s.get("channel") == "Canal B" and s.get("num") == 2 for s in m.get("screens", [])),
                time.time() + 20)
            self.assertIsNotNone(tuned, "the state never showed Canal B")

            phone.send({"t": "volume", "set": 0.3})
            self.assertIsNotNone(next_message(
                phone, lambda m: m.get("t") == "state" and m.get("volume") == 0.3, time.time() + 10))

            phone.send({"t": "phoneAudio", "src": "0"})
            upstream = base + "/streams/teste.m3u8"
            relayed = urllib.request.urlopen(
                f"http://127.0.0.1:{port}/hls?u=" + urllib.parse.quote(upstream, safe=""), timeout=20)
            playlist = relayed.read().decode()
            dates = [millis(d) for d in re.findall(r"#EXT-X-PROGRAM-DATE-TIME:(\S+)", playlist)]
            self.assertTrue(dates, playlist)
            pos = next_message(phone, lambda m: m.get("t") == "pos" and m.get("screens"), time.time() + 40)
            self.assertIsNotNone(pos, "no pos with a stream time")
            st = pos["screens"][0]["st"]
            # Inside the timeline the phone reads (a segment's length of slack either way).
            self.assertGreaterEqual(st, min(dates) - 10000, (st, dates))
            self.assertLessEqual(st, max(dates) + 10000, (st, dates))
            phone.s.close()
        finally:
            if run:
                run.cleanup()
            x.close()
            stop_data_service(service)


if __name__ == "__main__":
    unittest.main()
