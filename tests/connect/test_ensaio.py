#!/usr/bin/env python3
"""The owner's opening for a new phone against the real link (ligacao_harness) in a network
namespace of its own, with devices in a second one: while strangers hold every place of the
strangers' sessions, a new phone still gets in on trial, but its whole first message must come
within the trial's 3 s however slowly it trickles (and start within 1 s), and only a few
trials run at once, none from the addresses holding the pool or from one whose trial stayed
silent; a stranger's window already on screen when the owner opens the way gives way within
seconds, and the next new phone is asked about. Needs root (it makes the namespaces); skipped
otherwise with one line.
Usage: test_ensaio.py HARNESS"""
import os
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apoio"))
from inundacao import LanLink  # noqa: E402
from rede_lan import Lan  # noqa: E402

HARNESS = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("LIGACAO_HARNESS", "")
NET = "10.231.0."
OWNER, STRANGER = NET + "2", NET + "3"
POOL = [NET + str(n) for n in range(10, 14)]  # 4 addresses x 8 sessions: the whole pool
NEWCOMERS = [NET + str(n) for n in range(20, 26)]
TRIAL = 3.0
TRIAL_PLACES = 16


def hello_frame(cid):
    payload = ('{"t":"hello","cid":"%s","name":"Novo"}' % cid).encode()
    key = os.urandom(4)
    return (struct.pack("!BB", 0x81, 0x80 | len(payload)) + key +
            bytes(b ^ key[i % 4] for i, b in enumerate(payload)))


def closed_after(s, limit):
    """Seconds until the link ends the connection (reads and drops what it sends), or None
    when it is still open after `limit`."""
    start = time.time()
    while time.time() - start < limit:
        s.settimeout(max(0.05, limit - (time.time() - start)))
        try:
            if not s.recv(4096):
                return time.time() - start
        except socket.timeout:
            return None
        except OSError:
            return time.time() - start
    return None


class TrialSessions(unittest.TestCase):
    def setUp(self):
        self.lan = Lan()  # skips without root
        self.addCleanup(self.lan.close)
        self.lan.add_peer_addresses([STRANGER, *POOL, *NEWCOMERS])
        self.link = LanLink(self.lan, HARNESS, OWNER, "--clock-ms", "200")
        self.addCleanup(self.link.close)

    def phone(self, source):
        p = self.link.phone(source)
        self.addCleanup(p.close)
        self.assertTrue(p.upgraded(), p.head)
        return p

    def clients(self):
        return self.link.link.command("threads")["clients"]

    def fill_the_pool(self):
        for source in POOL:
            for _ in range(8):
                self.phone(source)
        deadline = time.time() + 5
        while self.clients() < 32:
            self.assertLess(time.time(), deadline, "the pool never filled")
            time.sleep(0.1)
        self.link.link.command("pair")

    def test_a_trial_ends_at_its_deadline_however_slowly_its_hello_comes(self):
        self.fill_the_pool()
        p = self.phone(NEWCOMERS[0])
        start = time.time()
        frame = hello_frame("lento")
        stop = threading.Event()

        def trickle():  # one byte a second: every read alone would be well within its time
            for b in frame:
                try:
                    p.s.sendall(bytes([b]))
                except OSError:
                    return
                if stop.wait(1.0):
                    return
        t = threading.Thread(target=trickle, daemon=True)
        t.start()
        self.addCleanup(t.join, 5)
        self.addCleanup(stop.set)
        lived = closed_after(p.s, 20)
        self.assertIsNotNone(lived, "the trial session outlived 20 s")
        lived = time.time() - start
        print(f"a trickling trial session lived {lived:.1f} s", file=sys.stderr)
        self.assertGreater(lived, TRIAL - 0.5)  # it was let in on trial, not turned away
        self.assertLess(lived, TRIAL + 1.5)
        # Said at once, a new phone's hello still takes the opening.
        q = self.phone(NEWCOMERS[1])
        q.send({"t": "hello", "cid": "novo", "name": "Novo"})
        self.assertEqual(q.message(), {"t": "pending"})
        self.assertTrue(self.link.link.event("PairingRequested"))

    def test_only_a_few_trials_run_at_once_and_none_for_the_pool(self):
        self.fill_the_pool()
        # Sessions from the addresses holding the pool get no trial: closed at once.
        for source in POOL[:2]:
            self.assertIsNotNone(closed_after(self.phone(source).s, 2))
        # Four sessions from each of four new addresses, none saying anything.
        waiting = [self.phone(source) for source in NEWCOMERS[:4] for _ in range(4)]
        on_trial = self.clients() - 32
        print(f"{len(waiting)} silent newcomers: {on_trial} on trial", file=sys.stderr)
        self.assertGreaterEqual(on_trial, 1)
        self.assertLessEqual(on_trial, TRIAL_PLACES)
        # Silent, they end within a second or so, those addresses get no more, and a new
        # phone gets in on trial again.
        deadline = time.time() + 3
        while self.clients() > 32:
            self.assertLess(time.time(), deadline, "trials outlived their deadline")
            time.sleep(0.2)
        # (the first of them had the first trial places)
        self.assertIsNotNone(closed_after(self.phone(NEWCOMERS[0]).s, 2))
        self.assertEqual(self.clients(), 32)
        q = self.phone(NEWCOMERS[4])
        q.send({"t": "hello", "cid": "novo", "name": "Novo"})
        self.assertEqual(q.message(), {"t": "pending"})


class WindowOnScreen(unittest.TestCase):
    def setUp(self):
        self.lan = Lan()  # skips without root
        self.addCleanup(self.lan.close)
        self.lan.add_peer_addresses([STRANGER, *NEWCOMERS])
        self.link = LanLink(self.lan, HARNESS, OWNER, "--clock-ms", "200")
        self.addCleanup(self.link.close)

    def test_a_strangers_window_gives_way_when_the_owner_opens_the_way(self):
        stranger = self.link.phone(STRANGER)
        self.addCleanup(stranger.close)
        stranger.send({"t": "hello", "cid": "estranho", "name": "Estranho"})
        self.assertEqual(stranger.message(), {"t": "pending"})
        shown = self.link.link.event("PairingRequested")
        self.assertTrue(shown)
        # Meanwhile a new phone waits its turn.
        early = self.link.phone(NEWCOMERS[0])
        self.addCleanup(early.close)
        early.send({"t": "hello", "cid": "cedo", "name": "Cedo"})
        self.assertEqual(early.message()["t"], "denied")
        # The owner chooses the row: the stranger's window goes within seconds.
        self.link.link.command("pair")
        opened = time.time()
        withdrawn = self.link.link.event("PairingWithdrawn", timeout=10)
        self.assertTrue(withdrawn, "the stranger's window stayed")
        self.assertEqual(withdrawn["id"], shown["id"])
        took = time.time() - opened
        print(f"the stranger's window gave way {took:.1f} s after the opening", file=sys.stderr)
        self.assertLess(took, 3.0)
        self.assertEqual(stranger.message()["t"], "denied")
        # The next new phone is asked about; the stranger can't take the opening after it.
        p = self.link.phone(NEWCOMERS[1])
        self.addCleanup(p.close)
        p.send({"t": "hello", "cid": "novo", "name": "Novo"})
        self.assertEqual(p.message(), {"t": "pending"})
        asked = self.link.link.event("PairingRequested")
        self.assertEqual(asked["address"], NEWCOMERS[1])
        # Refused too: the opening is free again, but not for the stranger it was taken from.
        self.link.link.command(f"refuse {asked['id']}")
        self.assertEqual(p.message()["t"], "denied")
        again = self.link.phone(STRANGER)
        self.addCleanup(again.close)
        again.send({"t": "hello", "cid": "estranho", "name": "Estranho"})
        self.assertEqual(again.message()["t"], "denied")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
