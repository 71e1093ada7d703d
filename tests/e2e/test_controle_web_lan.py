"""The web remote seen from another device on the network: the real player runs in one
network namespace (the TV), the test plays a phone and a hostile device from a second one.
A browser nobody approved steers nothing (its "/cmd" and "/hls?" are refused) while one on
the TV's own computer does; after "Permitir" is clicked on the TV, that browser steers and
a new one (no cookie) still does not; and a flood of idle connections from many addresses
leaves this computer's "/info" quick and the player's memory and threads where they were."""
import os
import re
import select
import shutil
import socket
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apoio"))
from apoio_e2e import Xvfb, allow_button, click_until_answered, grab, process_status, serve_test_channels  # noqa: E402
from apoio_rede import command, free_port, http, read_reply, status_of  # noqa: E402
from rede_lan import Lan  # noqa: E402
from test_app_telemetria import FixtureService, Run  # noqa: E402

FLOOD_CONNECTIONS = 255
FLOOD_ADDRESSES = 33
FLOOD_SECONDS = 40
RSS_GROWTH_KIB = 300 * 1024
THREAD_GROWTH = 10


def body_of(reply):
    return reply.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in reply else None


def last_channel(run):
    try:
        with open(os.path.join(run.data, "ultimo-canal.txt")) as f:
            return f.read().strip()
    except OSError:
        return None


class WebRemoteOnTheLan(unittest.TestCase):
    def setUp(self):
        self.lan = Lan()  # skips without root
        self.addCleanup(self.lan.close)
        self.served = tempfile.mkdtemp(prefix="quorvex-e2e-lan-")
        self.addCleanup(shutil.rmtree, self.served, True)
        self.port = None
        # The display stays in the test's own namespace (see Xvfb).
        self.x = Xvfb()
        self.addCleanup(self.x.close)
        with self.lan.tv():
            self.svc = FixtureService(self.served)
            self.addCleanup(self.svc.close)
            # Three channels: a step down from the middle one shows where the list stood.
            serve_test_channels(self.served, self.svc.base, ("Canal A", "Canal B", "Canal C"))
            self.port = free_port()
            self.run_ = Run(self.x.display, {"servico_dados": self.svc.base},
                            {"QUORV_REMOTO_PORTA": str(self.port), "QUORV_REMOTO_ENDERECO": "0.0.0.0"})
        self.addCleanup(self.run_.cleanup)
        deadline = time.time() + 40
        while time.time() < deadline:
            with self.lan.tv():
                seen = [r["caminho"] for r in self.svc.requests()]
            if "/mirror/catalogo.txt" in seen and status_of(self.loopback(b"GET /info HTTP/1.1\r\n\r\n")) == 200:
                break
            time.sleep(0.3)

    # ---- the two sides ----

    def loopback(self, request, timeout=3):
        with self.lan.tv():
            try:
                return http(self.port, request, timeout=timeout)
            except OSError:
                return b""

    def from_peer(self, request, timeout=3, source=None):
        with self.lan.peer():
            s = socket.socket()
            if source:
                s.bind((source, 0))
            s.settimeout(timeout)
            s.connect((self.lan.tv_address, self.port))
        return read_reply(s, request)

    def wait_channel(self, name, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline and last_channel(self.run_) != name:
            time.sleep(0.1)
        self.assertEqual(last_channel(self.run_), name)

    def ask_permission(self):
        """A browser's waiting "/permissao" on its own thread; the reply lands in the list."""
        got = []
        body = "{}"
        request = (f"POST /permissao HTTP/1.1\r\nHost: {self.lan.tv_address}:{self.port}\r\n"
                   f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n{body}").encode()
        t = threading.Thread(target=lambda: got.append(self.from_peer(request, timeout=75)), daemon=True)
        t.start()
        return t, got

    def click_allow(self, answered, timeout=60):
        def find():
            with self.lan.tv():
                button = allow_button(grab(self.x.display, os.path.join(self.served, "permissao.png")))
            # The window's "Permitir" sits in the middle of the screen; the channel list's
            # white chip on the left is not it.
            return button[:2] if button and 640 < button[0] < 1280 else None
        env = dict(os.environ, DISPLAY=self.x.display)
        self.assertTrue(click_until_answered(env, find, answered, timeout), "the permission window never answered")

    # ---- the test ----

    def test_only_approved_browsers_steer_and_a_flood_changes_nothing(self):
        # Nobody approved this device: its keys, its relay fetch and its cookie guesses fail.
        for word in ("down", "ok"):
            reply = self.from_peer(command(word))
            self.assertEqual(status_of(reply), 403, reply)
        guess = "quorvex_controle=" + "0" * 32
        self.assertEqual(status_of(self.from_peer(command("ok", guess))), 403)
        hls = self.from_peer(f"GET /hls?u={self.svc.base}/streams/teste.m3u8 HTTP/1.1\r\n"
                             f"Host: {self.lan.tv_address}\r\n\r\n".encode())
        self.assertEqual(status_of(hls), 403, hls)
        self.assertEqual(body_of(hls), b"")
        # Read before anything plays: the TV's own player fetches that stream too. A relay
        # fetches before it answers, and this one has answered.
        with self.lan.tv():
            relayed = [r for r in self.svc.requests() if r["caminho"] == "/streams/teste.m3u8"]
        self.assertEqual(relayed, [])
        # The refused "down" and "ok" never reached the TV: an "ok" from this computer, taken
        # after anything queued before it, plays the first channel, not the second. It is sent
        # again until the channel list has arrived to act on.
        self.assertIsNone(last_channel(self.run_))
        deadline = time.time() + 30
        while last_channel(self.run_) is None and time.time() < deadline:
            self.assertEqual(status_of(self.loopback(command("ok", host="127.0.0.1"))), 200)
            settle = time.time() + 2
            while last_channel(self.run_) is None and time.time() < settle:
                time.sleep(0.1)
        self.assertEqual(last_channel(self.run_), "Canal A")

        # A browser on the TV's own computer needs no permission.
        for word in ("down", "ok"):
            self.assertEqual(status_of(self.loopback(command(word, host="127.0.0.1"))), 200)
        self.wait_channel("Canal B")

        # The device asks; "Permitir" is clicked on the TV; its browser gets the cookie.
        t, got = self.ask_permission()
        self.click_allow(lambda: bool(got))
        t.join(timeout=70)
        self.assertTrue(got, "the permission request never returned")
        reply = got[0]
        self.assertEqual(status_of(reply), 200, reply)
        m = re.search(rb"set-cookie: (quorvex_controle=[0-9a-f]{32});[^\r]*HttpOnly; SameSite=Strict", reply)
        self.assertIsNotNone(m, reply)
        cookie = m.group(1).decode()
        token = cookie.split("=", 1)[1]
        kept = os.path.join(self.run_.data, "controle-web-navegadores.txt")
        self.assertEqual(os.stat(kept).st_mode & 0o777, 0o600)
        with open(kept) as f:
            self.assertNotIn(token, f.read())

        # Now the same browser steers, and a new one still does not.
        for word in ("up", "ok"):
            self.assertEqual(status_of(self.from_peer(command(word, cookie))), 200)
        self.wait_channel("Canal A")
        for word in ("down", "ok"):
            self.assertEqual(status_of(self.from_peer(command(word))), 403)
        # Taken after the refused ones: had they moved the list, this "down" would land on
        # the third channel.
        for word in ("down", "ok"):
            self.assertEqual(status_of(self.from_peer(command(word, cookie))), 200)
        deadline = time.time() + 30
        while last_channel(self.run_) == "Canal A" and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(last_channel(self.run_), "Canal B")

        # A flood of idle connections from many addresses.
        sources = [f"10.231.0.{10 + i}" for i in range(FLOOD_ADDRESSES)]
        self.lan.add_peer_addresses(sources)
        time.sleep(1)
        rss0, threads0 = process_status(self.run_.proc.pid)
        socks = [None] * FLOOD_CONNECTIONS
        slow, opened = [], 0
        end = time.time() + FLOOD_SECONDS
        next_probe = time.time()
        try:
            while time.time() < end:
                # Closed ones are opened again once a second: a steady flood, not a spin.
                started = time.time()
                with self.lan.peer():
                    for i, s in enumerate(socks):
                        if s is not None:
                            continue
                        s = socket.socket()
                        s.setblocking(False)
                        s.bind((sources[i % FLOOD_ADDRESSES], 0))
                        s.connect_ex((self.lan.tv_address, self.port))
                        socks[i] = s
                        opened += 1
                # Whatever the server closed is opened again.
                live = [s for s in socks if s is not None]
                readable, _, _ = select.select(live, [], [], 0.3)
                for s in readable:
                    try:
                        data = s.recv(4096)
                    except OSError:
                        data = b""
                    if not data:
                        socks[socks.index(s)] = None
                        s.close()
                if time.time() >= next_probe:
                    next_probe = time.time() + 2
                    t0 = time.time()
                    info = self.loopback(b"GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", timeout=2)
                    took = time.time() - t0
                    if status_of(info) != 200 or took >= 1.0:
                        slow.append((round(time.time() - end + FLOOD_SECONDS, 1), status_of(info), took))
                    # The approved device keeps its own pool too.
                    reply = self.from_peer(b"GET /info HTTP/1.1\r\n\r\n", timeout=2)
                    if status_of(reply) != 200:
                        slow.append(("approved", status_of(reply)))
                time.sleep(max(0.0, started + 1 - time.time()))
        finally:
            for s in socks:
                if s is not None:
                    s.close()
        self.assertGreater(opened, FLOOD_CONNECTIONS)  # the server kept closing them
        self.assertEqual(slow, [])

        deadline = time.time() + 15
        while time.time() < deadline:
            rss1, threads1 = process_status(self.run_.proc.pid)
            if threads1 <= threads0 + THREAD_GROWTH:
                break
            time.sleep(0.5)
        self.assertLessEqual(rss1, rss0 + RSS_GROWTH_KIB)
        self.assertLessEqual(threads1, threads0 + THREAD_GROWTH)
        self.assertEqual(status_of(self.from_peer(command("down", cookie))), 200)


if __name__ == "__main__":
    unittest.main()
