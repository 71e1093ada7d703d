"""The web remote's server (controle_web_harness) in the TV's network namespace, flooded from
another device's namespace: sixteen addresses hold eight connections each that never finish
their request, and open a new one the moment one is closed. A browser approved before the
server restarted still steers within 5 s in at least 9 of 10 tries, both from the address it
was last seen at and from addresses the server has never seen it on, and this computer's
"/info" answers within 1 s all along."""
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apoio"))
from apoio_e2e import BIN  # noqa: E402
from apoio_rede import Harness, command, http, status_of  # noqa: E402
from inundacao import hold_script  # noqa: E402
from rede_lan import Lan  # noqa: E402

HARNESS = os.environ.get("CONTROLE_WEB_HARNESS",
                         os.path.join(os.path.dirname(os.path.abspath(BIN)), "controle_web_harness"))
FLOOD_ADDRESSES = [f"10.231.0.{100 + i}" for i in range(16)]
PER_ADDRESS = 8
FLOOD_SECONDS = 20  # an upper bound: the flood is stopped as soon as the tries are done
NEW_ADDRESSES = [f"10.231.0.{60 + i}" for i in range(10)]
TRIES = 10
NEEDED = 9
COMMAND_WITHIN = 5.0
INFO_WITHIN = 1.0

# Every connection from the other device sends the start of a request and never ends it.
FLOODER = hold_script(connect_timeout=2)


class Remote(Harness):
    def __init__(self, lan, browsers):
        with lan.tv():
            super().__init__([HARNESS, "--address", "0.0.0.0", "--browsers", browsers])
        line = self.next(lambda l: "port" in l, timeout=10)
        if not line:
            self.close()
            raise AssertionError("the web remote harness did not start")
        self.port = line["port"]

    def waiting(self):
        """Connections whose request is still coming."""
        self.write("threads")
        return self.next(lambda l: "threads" in l)["waiting"]


class FloodedWebRemote(unittest.TestCase):
    def setUp(self):
        self.lan = Lan()  # skips without root
        self.addCleanup(self.lan.close)
        self.lan.add_peer_addresses(FLOOD_ADDRESSES + NEW_ADDRESSES)
        self.data = tempfile.TemporaryDirectory()
        self.addCleanup(self.data.cleanup)
        self.browsers = os.path.join(self.data.name, "controle-web-navegadores.txt")

    def start(self):
        remote = Remote(self.lan, self.browsers)
        self.addCleanup(remote.close)
        return remote

    def approve(self, remote):
        """A browser on the other device asks, the TV allows it: its cookie."""
        body = "{}"
        request = (f"POST /permissao HTTP/1.1\r\nHost: {self.lan.tv_address}:{remote.port}\r\n"
                   f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n{body}").encode()
        got = []
        t = threading.Thread(
            target=lambda: got.append(self.lan.request(remote.port, request, self.lan.peer_address, 30)),
            daemon=True)
        t.start()
        self.assertIsNotNone(remote.next(lambda l: l.get("request") == self.lan.peer_address, timeout=10))
        remote.write("allow")
        t.join(timeout=30)
        self.assertTrue(got, "the permission request never returned")
        m = re.search(rb"set-cookie: (quorvex_controle=[0-9a-f]{32});", got[0])
        self.assertIsNotNone(m, got[0])
        return m.group(1).decode()

    def test_an_approved_browser_steers_through_a_flood_after_a_restart(self):
        first = self.start()
        cookie = self.approve(first)
        self.assertEqual(status_of(self.lan.request(first.port, command("ok", cookie), self.lan.peer_address, 5)),
                         200)
        first.close()

        remote = self.start()
        with self.lan.peer():
            flood = subprocess.Popen(
                [sys.executable, "-c", FLOODER, self.lan.tv_address, str(remote.port), str(FLOOD_SECONDS),
                 str(PER_ADDRESS), *FLOOD_ADDRESSES],
                stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.addCleanup(lambda: flood.poll() is None and flood.kill())
        self.addCleanup(flood.stdout.close)
        self.assertEqual(flood.stdout.readline().strip(), "ready")
        # The flood holds its connections at the door before the first try.
        deadline = time.time() + 5
        while remote.waiting() < 2 * len(FLOOD_ADDRESSES) and time.time() < deadline:
            time.sleep(0.05)

        info_times = []

        def tries(sources):
            steered, slow_info = 0, []
            for source in sources:
                t0 = time.time()
                reply = self.lan.request(remote.port, command("down", cookie), source, COMMAND_WITHIN)
                if status_of(reply) == 200 and time.time() - t0 < COMMAND_WITHIN:
                    steered += 1
                t0 = time.time()
                with self.lan.tv():
                    try:
                        info = http(remote.port, b"GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", timeout=2)
                    except OSError:
                        info = b""
                took = time.time() - t0
                info_times.append(took)
                if status_of(info) != 200 or took >= INFO_WITHIN:
                    slow_info.append((status_of(info), round(took, 2)))
                time.sleep(0.1)
            return steered, slow_info

        # From the address the browser was last seen at, before the restart.
        at_home, slow_home = tries([self.lan.peer_address] * TRIES)
        # From addresses the server never saw it on: it must reach the server to show its cookie.
        moved, slow_moved = tries(NEW_ADDRESSES)
        still_flooding = flood.poll() is None
        flood.terminate()
        flood.wait(timeout=10)
        print(f"approved browser: {at_home}/{TRIES} from its last address, {moved}/{TRIES} from new ones; "
              f"slowest /info {max(info_times):.3f} s; slow ones: {slow_home + slow_moved}", file=sys.stderr)
        self.assertTrue(still_flooding, "the flood ended before the tries did")
        self.assertGreaterEqual(at_home, NEEDED)
        self.assertGreaterEqual(moved, NEEDED)
        self.assertEqual(slow_home + slow_moved, [])
        self.assertTrue(remote.alive(), "the server died")


if __name__ == "__main__":
    unittest.main()
