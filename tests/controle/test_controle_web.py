#!/usr/bin/env python3
"""The web remote's real server (controle_web_harness) under load over 127.0.0.1: many
clients that trickle their request wait at the door without a thread each and never hold
"/info" up, each is closed at the request deadline without a reply, and the server's threads
stay at the baseline.
Usage: test_controle_web.py HARNESS"""
import os
import selectors
import socket
import sys
import time
import unittest
import warnings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apoio"))
from apoio_rede import Harness, http  # noqa: E402

HARNESS = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("CONTROLE_WEB_HARNESS", "")
REQUEST_DEADLINE = 4.0  # the servers' whole-request limit
# Under ThreadSanitizer a thread takes about 20 ms to start, so 200 could not all be up
# before the first ones reach the request deadline; 50 still load the server. Its threads
# also start their clocks later after the connection opened.
TSAN = os.environ.get("QUORVEX_SANITIZER") == "thread"
CLIENTS = 50 if TSAN else 200
LATE_CLOSE = 3.0 if TSAN else 1.5  # how long after the deadline a close may come


class Remote(Harness):
    def __init__(self):
        super().__init__([HARNESS])
        self.port = self.next(lambda l: "port" in l)["port"]

    def threads(self):
        """(threads, connections whose request is still coming)."""
        self.write("threads")
        line = self.next(lambda l: "threads" in l)
        return line["threads"], line["waiting"]


class Load(unittest.TestCase):
    def setUp(self):
        self.remote = Remote()
        self.baseline = self.remote.threads()[0]

    def tearDown(self):
        self.assertTrue(self.remote.alive(), "the server died")
        self.remote.close()

    def test_two_hundred_tricklers(self):
        port = self.remote.port
        clients, opened = [], {}
        for _ in range(CLIENTS):
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.setblocking(False)
            s.send(b"G")
            opened[s] = time.time()
            clients.append(s)
        # Every one of them waits at the door now, none with a thread of its own.
        deadline = time.time() + 10
        while self.remote.threads()[1] < CLIENTS and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.remote.threads(), (self.baseline, CLIENTS))

        t0 = time.time()
        info = http(port, b"GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        self.assertLess(time.time() - t0, 1.0)
        self.assertTrue(info.startswith(b"HTTP/1.1 200 OK\r\n"), info)
        self.assertIn(f'"porta":{port}'.encode(), info)

        # A byte a second (a deadline per read would never fire): each is closed at the
        # whole-request deadline, with nothing written back.
        sel = selectors.DefaultSelector()
        for s in clients:
            sel.register(s, selectors.EVENT_READ)
        closed, replies = {}, {}
        next_byte = time.time() + 1
        give_up = time.time() + REQUEST_DEADLINE + 5
        while len(closed) < len(clients) and time.time() < give_up:
            for key, _ in sel.select(timeout=0.1):
                s = key.fileobj
                try:
                    data = s.recv(4096)
                except ConnectionResetError:
                    data = b""
                if data:
                    replies[s] = replies.get(s, b"") + data
                    continue
                closed[s] = time.time() - opened[s]
                sel.unregister(s)
            if time.time() >= next_byte:
                next_byte += 1
                for s in clients:
                    if s not in closed:
                        try:
                            s.send(b"E")
                        except OSError:
                            pass
        self.assertEqual(len(closed), len(clients), "some clients were never closed")
        self.assertEqual(replies, {})
        self.assertLess(max(closed.values()), REQUEST_DEADLINE + LATE_CLOSE)
        self.assertGreater(min(closed.values()), REQUEST_DEADLINE - 0.5)
        for s in clients:
            s.close()

        deadline = time.time() + 10
        while self.remote.threads()[1] > 0 and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.remote.threads(), (self.baseline, 0))


if __name__ == "__main__":
    warnings.simplefilter("ignore", ResourceWarning)
    unittest.main(argv=[sys.argv[0]], verbosity=2)
