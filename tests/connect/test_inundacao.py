#!/usr/bin/env python3
"""The phone link (ligacao_harness) in a network namespace of its own, another device of the
same network in a second one: while strangers hold idle WebSockets or connections that never
finish their head, the approved phone still connects at once and loopback "/info" answers;
strangers may send only short messages and queue little, and a session that ended keeps its
place until its threads are gone; the memory a burst used goes back; the hello throttle is
fair to the owner. Needs root (it
makes the namespaces); skipped otherwise with one line.
Usage: test_inundacao.py HARNESS"""
import os
import socket
import struct
import sys
import threading
import time
import unittest
import warnings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apoio"))
from apoio_rede import http  # noqa: E402
from inundacao import OWNER_CID, Holder, LanLink, alive, upgrade_head  # noqa: E402
from rede_lan import Lan  # noqa: E402

HARNESS = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("LIGACAO_HARNESS", "")
NET = "10.231.0."
OWNER, STRANGER, GUESSER = NET + "2", NET + "3", NET + "4"
FLOOD = [NET + str(n) for n in range(10, 20)]


class Floods(unittest.TestCase):
    def setUp(self):
        self.lan = Lan()
        self.addCleanup(self.lan.close)
        self.lan.add_peer_addresses([STRANGER, GUESSER, *FLOOD])
        self.link = LanLink(self.lan, HARNESS, OWNER, "--clock-ms", "200")
        self.addCleanup(self.link.close)

    def loopback_info_seconds(self):
        start = time.time()
        with self.lan.tv():
            reply = http(self.link.port, b"GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", timeout=5)
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 "), reply[:80])
        return time.time() - start

    def idle_session(self, source):
        s = self.link.connect(source)
        s.sendall(upgrade_head(self.lan.tv_address, self.link.port))
        return s

    def half_open(self, source):
        s = self.link.connect(source)
        s.sendall(b"GET / HTTP/1.1\r\n")  # and never the rest
        return s

    def owner_under(self, holder, ready):
        """`ready(threads, clients, heads)`: the flood is in place."""
        deadline = time.time() + 15
        while not ready(**self.link.link.command("threads")):
            self.assertLess(time.time(), deadline, holder.open_now())
            time.sleep(0.1)
        welcomed = sum(self.link.owner_welcomed_within(5) for _ in range(10))
        slowest = max(self.loopback_info_seconds() for _ in range(3))
        holder.stop()
        self.assertGreaterEqual(welcomed, 9)
        self.assertLess(slowest, 1.0)

    def test_idle_strangers_do_not_lock_the_owner_out(self):
        # 4 addresses with 8 idle WebSockets each: every place strangers' sessions have.
        self.owner_under(Holder(FLOOD[:4], 8, self.idle_session),
                         lambda threads, clients, heads: clients >= 32)

    def test_heads_that_never_finish_do_not_lock_the_owner_out(self):
        # 10 addresses with 30 connections each that never finish their head: they wait at
        # the door without a thread each.
        base = self.link.link.command("threads")["threads"]
        self.owner_under(Holder(FLOOD, 30, self.half_open, period=0.5),
                         lambda threads, clients, heads: heads >= 60 and threads <= base + 2)


class StrangersMemory(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lan = Lan()
        cls.lan.add_peer_addresses([STRANGER, GUESSER, *FLOOD])
        cls.link = LanLink(cls.lan, HARNESS, OWNER, "--clock-ms", "200")

    @classmethod
    def tearDownClass(cls):
        cls.link.close()
        cls.lan.close()

    def settled_threads(self):
        """The link's threads once no session is left and none is still ending."""
        last, deadline = None, time.time() + 10
        while time.time() < deadline:
            now = self.link.link.command("threads")
            if now["clients"] == 0 and now["threads"] == last:
                return last
            last = now["threads"]
            time.sleep(0.3)
        self.fail("the link never settled")

    def ended_sessions_settled(self):
        """The link's counts once no session is registered and its thread count holds still
        (the threads of sessions that are gone have ended)."""
        last, deadline = None, time.time() + 10
        while time.time() < deadline:
            now = self.link.link.command("threads")
            if now["clients"] == 0 and last is not None and now["threads"] == last["threads"]:
                return now
            last = now
            time.sleep(0.1)
        return last

    def stranger(self, source=STRANGER, rcvbuf=None):
        p = self.link.phone(source, rcvbuf=rcvbuf)
        self.assertTrue(p.upgraded(), p.head)
        return p

    def registered(self, p):
        """A ping answered: the session was registered, not closed at once."""
        p.send({"t": "ping"})
        f = p.frame()
        return f is not None and f[0] == 1 and b'"pong"' in f[1]

    def test_strangers_send_short_messages_and_queue_little(self):
        # A ping that fits is answered; one with a 2 KB field closes the session.
        p = self.stranger()
        p.send({"t": "ping", "c0": "x" * 200})
        self.assertEqual(p.message()["c0"], "x" * 200)
        p.send({"t": "ping", "c0": "x" * 2000})
        self.assertEqual(p.ends(), [(8, b"")])
        # The owner's phone may still send it, and gets its echo.
        o = self.link.phone(OWNER)
        o.send({"t": "hello", "cid": OWNER_CID})
        self.assertEqual(o.message()["t"], "welcome")
        o.send({"t": "ping", "c0": "x" * 2000})
        while (m := o.message())["t"] != "pong":
            pass
        self.assertEqual(m["c0"], "x" * 2000)
        o.close()
        # A stranger who never reads is cut after a little of its answers is queued: under
        # 200 pings of 900 bytes, where the owner's queue alone would take 4 MB.
        q = self.stranger(rcvbuf=4096)
        ping = b'{"t":"ping","c0":"' + b"y" * 900 + b'"}'
        q.s.settimeout(1)
        cut = False
        try:
            for _ in range(1500):
                q.send(ping)
        except (BrokenPipeError, ConnectionResetError, socket.timeout):
            cut = True
        q.s.settimeout(5)
        received = 0
        try:
            while (f := q.frame()) is not None and received < 4_000_000:
                received += len(f[1])
        except socket.timeout:
            pass
        self.assertTrue(cut or not alive(q.s), received)
        self.assertLess(received, 200 * 950)
        q.close()

    def test_a_session_that_ended_keeps_its_place_until_it_is_gone(self):
        # 8 sessions (an address's whole share) each leave more answers than the socket
        # takes for a reader that stopped reading, then close. Those whose writer still
        # holds bytes keep their place; a few may already be gone (cut at their queue's cap).
        source = FLOOD[0]
        base = self.settled_threads()
        ended = []
        for _ in range(8):
            p = self.stranger(source, rcvbuf=4096)
            try:
                for _ in range(110):
                    p.send({"t": "ping", "c0": "z" * 900})
            except OSError:
                pass  # cut already
            ended.append(p)
        # The close frames follow the pings on each connection, so every ping is read first.
        for p in ended:
            try:
                p.send_frame(8, b"\x03\xe8")
            except OSError:
                pass
        now = self.ended_sessions_settled()
        self.assertEqual(now["clients"], 0)
        held = (now["threads"] - base) // 2  # a session's thread and its writer
        self.assertGreater(held, 0)
        # The address has only the places of the sessions that are really gone.
        accepted = []
        while True:
            late = self.stranger(source)
            if not self.registered(late):
                break
            accepted.append(late)
            self.assertLessEqual(len(accepted), 8)
        self.assertEqual(len(accepted), 8 - held)
        # The writers are cut within a few seconds, which gives their places back.
        deadline = time.time() + 6
        while True:
            again = self.stranger(source)
            if self.registered(again):
                break
            self.assertLess(time.time(), deadline)
            time.sleep(0.3)
        for p in ended + accepted + [again]:
            p.close()


def resident_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def allocator_heaps(pid):
    """The allocator's heaps besides the main one: each reserves 64 MiB on a 64 MiB boundary,
    as anonymous mappings (its used part, then the rest)."""
    size = 64 << 20
    starts, ends = set(), set()
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            fields = line.split()
            if len(fields) < 6:
                lo, hi = (int(x, 16) for x in fields[0].split("-"))
                starts.add(lo)
                ends.add(hi)
    return sum(1 for lo in starts if lo % size == 0 and lo + size in ends)


def big_ping(size):
    """A ping text frame with a field of `size` bytes, masked with a zero key (the bytes go
    as they are, so a megabyte costs no Python loop)."""
    payload = b'{"t":"ping","c0":"' + b"m" * size + b'"}'
    return b"\x81\xff" + struct.pack("!Q", len(payload)) + b"\0\0\0\0" + payload


class MemoryAfterABurst(unittest.TestCase):
    """The owner's phones echo megabytes on 24 sessions at once, then all leave: free memory is
    handed back to the system once, a little after the quiet time of the memory return;
    resident memory is back within half of what the burst added, and the sessions' threads
    shared the few heaps the allocator is capped at.
    The harness counts the returns: resident memory alone can't tell a return from none, as
    the allocator keeps the tops of its heaps (which the return can't hand back) and gives
    some back by itself, by amounts that vary by several MiB between runs either way."""
    SESSIONS = 24
    ROUNDS = 3
    QUIET_S = 8  # base::kMemoryReturnQuiet
    HEAPS = 4  # plataforma::kAllocatorHeaps, the main heap included

    def setUp(self):
        # A sanitizer's allocator keeps freed memory in quarantine and has heaps of its own:
        # memory and heaps speak of glibc's allocator only.
        self.sanitized = bool(os.environ.get("QUORVEX_SANITIZER"))
        self.lan = Lan()
        self.addCleanup(self.lan.close)
        self.link = LanLink(self.lan, HARNESS, OWNER, "--clock-ms", "200")
        self.addCleanup(self.link.close)

    def returns(self):
        return self.link.link.command("returns")["returns"]

    def echo(self, errors, together):
        try:
            p = self.link.phone(OWNER, timeout=20)
            p.send({"t": "hello", "cid": OWNER_CID, "name": "Dono"})
            while p.message()["t"] != "welcome":
                pass
            together.wait()  # every session open at once: one burst
            frame = big_ping(1_000_000)
            for _ in range(self.ROUNDS):
                p.s.sendall(frame)
                while True:
                    f = p.frame()
                    if f is None:
                        raise OSError("closed")
                    if f[0] == 1 and f[1].startswith(b'{"c0":"m'):
                        break
            p.close()
        except (OSError, AssertionError, threading.BrokenBarrierError) as e:
            errors.append(e)

    def test_memory_goes_back_after_a_burst(self):
        pid = self.link.link.proc.pid
        self.assertEqual(self.returns(), 0)
        before = resident_mib(pid)
        errors = []
        together = threading.Barrier(self.SESSIONS, timeout=30)
        workers = [threading.Thread(target=self.echo, args=(errors, together)) for _ in range(self.SESSIONS)]
        for w in workers:
            w.start()
        peak = before
        while any(w.is_alive() for w in workers):
            peak = max(peak, resident_mib(pid))
            time.sleep(0.05)
        self.assertEqual(errors, [])
        ended = time.time()
        while (returns := self.returns()) == 0 and time.time() < ended + 2 * self.QUIET_S:
            time.sleep(0.2)
        now = resident_mib(pid)
        print(f"resident memory: {before:.0f} MiB before, {peak:.0f} at the peak, {now:.0f} after "
              f"{returns} return(s) {time.time() - ended:.1f} s after the burst", file=sys.stderr)
        self.assertEqual(returns, 1, "free memory was not handed back after the burst")
        if self.sanitized:
            return
        self.assertGreater(peak, before + 40, "the burst used too little memory to measure")
        self.assertLessEqual(now - before, (peak - before) / 2)
        self.assertLessEqual(allocator_heaps(pid), self.HEAPS - 1)


class ThrottleFairness(unittest.TestCase):
    def setUp(self):
        self.lan = Lan()
        self.addCleanup(self.lan.close)
        self.lan.add_peer_addresses([STRANGER, GUESSER])
        self.link = LanLink(self.lan, HARNESS, OWNER, "--clock-ms", "200")
        self.addCleanup(self.link.close)

    def answers(self, p, seconds):
        out = []
        deadline = time.time() + seconds
        while time.time() < deadline:
            p.s.settimeout(max(0.05, deadline - time.time()))
            try:
                f = p.frame()
            except socket.timeout:
                break
            if f is None or f[0] == 8:
                break
            out.append(f[1])
        return out

    def test_the_owner_is_never_throttled_out(self):
        # Another app on the owner's address guesses ids until its answers are seconds
        # apart: the owner's phone is still welcomed at once.
        g = self.link.phone(OWNER)
        for i in range(20):
            g.send({"t": "hello", "cid": f"palpite-{i}"})
        self.answers(g, 4.5)
        self.assertTrue(self.link.owner_welcomed_within(2))

    def test_repeated_hellos_count_once_and_an_approval_forgives(self):
        # A new phone repeating its hello while it waits counts once: every repeat is
        # answered at the plain pace.
        n = self.link.phone(STRANGER)
        for _ in range(12):
            n.send({"t": "hello", "cid": "novo", "name": "Novo"})
        self.assertEqual(len(self.answers(n, 4)), 12)
        first = self.link.link.event("PairingRequested")
        self.assertEqual(first["address"], STRANGER)
        # One permission window at a time: the user answers this one before the next asks.
        self.link.link.command(f"allow {first['id']}")
        # A phone waits for the window while another app of its address guesses: once the
        # user approves the phone, the address's next new phone is answered at once.
        h = self.link.phone(GUESSER)
        h.send({"t": "hello", "cid": "certo", "name": "Certo"})
        self.assertEqual(h.message(), {"t": "pending"})
        request = self.link.link.event("PairingRequested")
        g = self.link.phone(GUESSER)
        for i in range(9):
            g.send({"t": "hello", "cid": f"x{i}"})
        self.answers(g, 4.5)
        self.link.link.command(f"allow {request['id']}")
        self.assertEqual(h.message()["t"], "welcome")
        k = self.link.phone(GUESSER, timeout=1)
        start = time.time()
        k.send({"t": "hello", "cid": "outro", "name": "Outro"})
        answer = k.message()
        self.assertLess(time.time() - start, 1)
        # Pending, or the shared screen's own answer (it allows a few windows per ten
        # minutes): never held back by the address's earlier guesses.
        self.assertTrue(answer == {"t": "pending"} or (answer["t"] == "denied" and "wait" in answer),
                        answer)


if __name__ == "__main__":
    warnings.simplefilter("ignore", ResourceWarning)
    unittest.main(argv=[sys.argv[0]], verbosity=2)
