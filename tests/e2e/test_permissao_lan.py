"""The permission windows of the real player seen from devices on the network (the player in
one network namespace, the devices in another): two waiting "/permissao" from one address and
one click on "Permitir" hand out one token, not two; and devices asking from many addresses,
through the web remote and the phone link, can't keep a window over the picture: while a
window is up and after it is refused, every other request is answered at once (503 with
"Retry-After", or "denied" with the wait) and no new window goes up."""
import json
import os
import re
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apoio"))
from apoio_e2e import Xvfb, allow_button, click_until_answered, grab, lan_player  # noqa: E402
from apoio_rede import Phone, free_port, read_reply, status_of  # noqa: E402
from rede_lan import Lan  # noqa: E402

NET = "10.231.0."
ROTATING = [NET + str(n) for n in range(10, 50)]  # 40 addresses of one device
ANSWER_AT_ONCE = 2.0  # seconds: a turned-away request never waits in a queue
QUIET_SECONDS = 120  # no window from any address for this long after a refusal
WINDOW_SECONDS = 60  # a window unanswered this long goes away


def header(reply, name):
    m = re.search(rb"\r\n" + name.encode() + rb": ([^\r]*)\r\n", reply.split(b"\r\n\r\n", 1)[0])
    return m.group(1).decode() if m else None


class PermissionWindowsOnTheLan(unittest.TestCase):
    def setUp(self):
        self.lan = Lan()  # skips without root
        self.addCleanup(self.lan.close)
        self.lan.add_peer_addresses(ROTATING)
        self.x = Xvfb()  # the display stays in the test's own namespace
        self.addCleanup(self.x.close)
        self.web, self.link = free_port(), free_port()
        self.run_ = lan_player(self.lan, self.x.display, self.link, self.web)
        self.addCleanup(self.run_.cleanup)
        deadline = time.time() + 30
        while not self.reachable(self.web) or not self.reachable(self.link):
            self.assertLess(time.time(), deadline, "the servers never listened")
            time.sleep(0.3)

    # ---- the devices ----

    def connect(self, port, source=None, timeout=5):
        with self.lan.peer():
            s = socket.socket()
            if source:
                s.bind((source, 0))
            s.settimeout(timeout)
            s.connect((self.lan.tv_address, port))
        return s

    def reachable(self, port):
        try:
            self.connect(port, timeout=1).close()
            return True
        except OSError:
            return False

    def ask(self, source=None, timeout=5):
        """One browser's "/permissao": the raw reply, "<timeout>" appended when none came."""
        body = "{}"
        request = (f"POST /permissao HTTP/1.1\r\nHost: {self.lan.tv_address}:{self.web}\r\n"
                   f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n{body}").encode()
        s = self.connect(self.web, source, timeout)
        return read_reply(s, request)

    def ask_waiting(self, source=None):
        """A browser's "/permissao" on its own thread; the reply lands in the list."""
        got = []
        t = threading.Thread(target=lambda: got.append(self.ask(source, timeout=75)), daemon=True)
        t.start()
        return t, got

    def hello(self, source, cid):
        """A phone's first hello: the first message it gets back, and the phone."""
        with self.lan.peer():
            p = Phone(self.link, host=self.lan.tv_address, source=source, timeout=5)
        self.assertTrue(p.upgraded(), p.head)
        p.send({"t": "hello", "cid": cid, "name": "Celular"})
        try:
            return p.message(), p
        except socket.timeout:
            return None, p

    def turned_away_at_once(self, n, label, first=1):
        """n requests from rotating addresses, web and phone in turn: each answered at once
        with the wait, none raising a window."""
        for i in range(first, first + n):
            source = ROTATING[i % len(ROTATING)]
            start = time.time()
            if i % 2 == 0:
                reply = self.ask(source, timeout=5)
                took = time.time() - start
                self.assertEqual(status_of(reply), 503, (label, source, reply[:200]))
                self.assertGreaterEqual(int(header(reply, "retry-after") or 0), 1, (label, reply[:200]))
            else:
                first, phone = self.hello(source, f"rodizio-{label}-{i}")
                took = time.time() - start
                phone.close()
                self.assertIsNotNone(first, (label, source))
                self.assertEqual(first.get("t"), "denied", (label, source, first))
                self.assertGreaterEqual(first.get("wait", 0), 1, (label, first))
            self.assertLess(took, ANSWER_AT_ONCE, (label, source))

    # ---- the screen ----

    def window_button(self, name):
        """"Permitir" where the permission window puts it, left of the screen's centre (the
        empty live page's white "Canais" chip sits at the centre; the veil dims it while a
        window is up)."""
        button = allow_button(grab(self.x.display, os.path.join(self.run_.appdata, name)))
        return button if button and 640 < button[0] < 900 else None

    def press(self, answered, refuse=False, timeout=60, seen=None):
        """Clicks "Permitir" (or "Recusar") until `answered()` holds; `seen`: the button as
        last found on screen, tried first (a grab takes seconds on a busy computer)."""
        def find():
            nonlocal seen
            button, seen = seen, None
            if not button:
                with self.lan.tv():
                    button = self.window_button("janela.png")
            if not button:
                return None
            # "Recusar" sits right of "Permitir", 8 points apart, about as wide.
            return (button[0] + button[2] + 8 if refuse else button[0]), button[1]
        self.assertTrue(click_until_answered(self.run_.env, find, answered, timeout),
                        "the permission window never answered")

    def window_gone(self, name, timeout=10):
        """Whether the window has left the screen (its fade over) within `timeout`."""
        deadline = time.time() + timeout
        while True:
            with self.lan.tv():
                if not self.window_button(name):
                    return True
            if time.time() > deadline:
                return False
            time.sleep(0.2)

    # ---- the test ----

    def test_one_click_one_token_and_no_window_kept_up(self):
        # Two waiting "/permissao" from one address: the second is answered at once, and the
        # one click answers the request the window showed.
        (t1, got1), (t2, got2) = self.ask_waiting(), self.ask_waiting()
        deadline = time.time() + 5
        while not (got1 or got2) and time.time() < deadline:
            time.sleep(0.1)
        early = got1 + got2
        self.assertEqual(len(early), 1, "the second request from one address waited")
        self.assertEqual(status_of(early[0]), 503, early[0][:200])
        self.assertIsNotNone(header(early[0], "retry-after"), early[0][:200])
        self.press(lambda: len(got1 + got2) == 2)
        t1.join(timeout=30)
        t2.join(timeout=30)
        replies = got1 + got2
        self.assertEqual(len(replies), 2)
        tokens = [m.group(1) for r in replies for m in [re.search(rb"set-cookie: quorvex_controle=([0-9a-f]{32})", r)] if m]
        self.assertEqual(len(tokens), 1, replies)

        # A device on a new address asks; while its window is up, other addresses of the web
        # remote and the phone link are answered at once and raise nothing. Up to 20 of
        # them, fewer (8 at least) on a busy computer, so half of the window's minute is
        # left for "Recusar".
        asked_at = time.time()
        t, got = self.ask_waiting(ROTATING[0])
        deadline = time.time() + 20
        while time.time() < deadline:
            with self.lan.tv():
                if seen := self.window_button("primeira.png"):
                    break
            time.sleep(0.3)
        self.assertFalse(got, "the new device's request did not wait for the window")
        turned = 0
        while turned < 20 and (turned < 8 or time.time() - asked_at < WINDOW_SECONDS / 2):
            self.turned_away_at_once(1, "durante", first=1 + turned)
            turned += 1

        # "Recusar": the device hears so, and for a while no address gets a window.
        self.press(lambda: bool(got), refuse=True, seen=seen)
        refused_at = time.time()
        t.join(timeout=30)
        self.assertEqual(status_of(got[0]), 403, got[0][:200])
        self.assertTrue(got[0].endswith(b"recusado"), got[0][:200])  # not left to time out
        self.assertTrue(self.window_gone("fade.png"), "the refused window stayed up")
        self.turned_away_at_once(19, "depois", first=21)  # not the refused address itself
        shots = []
        for i in range(3):
            with self.lan.tv():
                shots.append(self.window_button(f"depois-{i}.png"))
            self.turned_away_at_once(4, f"depois-{i}", first=1 + 4 * i)
        self.assertEqual(shots, [None, None, None])
        # The wait a refused device is told is what is left of the quiet time, two minutes
        # from the refusal (however long the checks above took on a busy computer).
        reply = self.ask(ROTATING[5])
        first, phone = self.hello(ROTATING[6], "depois-fim")
        phone.close()
        left = QUIET_SECONDS - (time.time() - refused_at)
        self.assertGreater(left, 10, "the checks took too long to see the quiet time")
        self.assertGreater(int(header(reply, "retry-after")), left - 8, reply[:200])
        self.assertGreater(first.get("wait", 0), left - 8, first)


if __name__ == "__main__":
    unittest.main()
