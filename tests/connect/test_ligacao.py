#!/usr/bin/env python3
"""The phone link's real server (ligacao_harness) driven over 127.0.0.1: raw sockets for
byte-exact replies and broken frames, python3-websockets for a real client's handshake.
Usage: test_ligacao.py HARNESS"""
import asyncio
import json
import os
import socket
import stat
import sys
import time
import unittest
import warnings

try:
    import websockets
except ImportError:  # the system interpreter has it
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apoio"))
from apoio_rede import LinkHarness, Phone, http  # noqa: E402

HARNESS = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("LIGACAO_HARNESS", "")
NOT_FOUND = b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"


def Link(*args):
    return LinkHarness(HARNESS, *args)


def hello(phone, cid, name="Tel"):
    phone.send({"t": "hello", "cid": cid, "name": name})


class LinkTest(unittest.TestCase):
    def setUp(self):
        self.link = Link("--clock-ms", "100")

    def tearDown(self):
        self.link.close()

    def approve(self, cid, name="Tel"):
        p = Phone(self.link.port)
        hello(p, cid, name)
        self.assertEqual(p.message(), {"t": "pending"})
        req = self.link.event("PairingRequested")
        self.link.command(f"allow {req['id']}")
        self.assertEqual(p.message()["t"], "welcome")
        self.assertEqual(p.message()["t"], "state")
        self.assertTrue(self.link.event("PhoneConnected"))
        return p

    def test_http_routes(self):
        port = self.link.port
        info = http(port, b"GET /info?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        head, body = info.split(b"\r\n\r\n", 1)
        self.assertIn(b"HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8", head)
        self.assertEqual(list(json.loads(body)), sorted(json.loads(body)))
        self.assertEqual(json.loads(body)["port"], port)
        self.assertEqual(json.loads(body)["platform"], "windows")
        self.assertEqual(json.loads(body)["name"], "Quorvex - Sala")
        self.assertEqual(len(http(port, b"OPTIONS /x HTTP/1.1\r\n\r\n")), 155)
        # The relay fetches only addresses the player handed out: no request, 502, even
        # with a player id from loopback (never a redirect to an unknown address).
        relay_head = (b"Content-Type: text/plain\r\nCache-Control: no-cache\r\n"
                      b"Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, OPTIONS\r\n"
                      b"Connection: close\r\nContent-Length: 6\r\n\r\n")
        self.assertEqual(http(port, b"GET /hls?u=http://a/b.m3u8&tv=1 HTTP/1.1\r\n\r\n"),
                         b"HTTP/1.1 502 Bad Gateway\r\n" + relay_head + b"origem")
        self.assertEqual(http(port, b"GET /hls?u=ftp://a/b.m3u8 HTTP/1.1\r\n\r\n"),
                         b"HTTP/1.1 400 Bad Request\r\n" + relay_head + b"lista?")
        self.assertEqual(http(port, b"GET /infox HTTP/1.1\r\n\r\n"), NOT_FOUND)
        # Foreign pages and rebinding names get the 404, and no phone event follows.
        self.assertEqual(http(port, b"GET /info HTTP/1.1\r\nHost: evil.example\r\n\r\n"), NOT_FOUND)
        foreign = Phone(port, "Origin: http://evil.example\r\n")
        self.assertEqual(foreign.head, NOT_FOUND)
        self.assertFalse(foreign.upgraded())
        # Exactly 8192 bytes of header are served; one more is closed without a reply.
        for size, served in ((8192, True), (8193, False)):
            req = b"GET /info HTTP/1.1\r\nX: "
            req += b"a" * (size - len(req) - 4) + b"\r\n\r\n"
            reply = http(port, req)
            self.assertEqual(reply.startswith(b"HTTP/1.1 200"), served, size)
            if not served:
                self.assertEqual(reply, b"")

    def test_real_client_and_protocol_edges(self):
        async def run():
            async with websockets.connect(f"ws://127.0.0.1:{self.link.port}/") as ws:
                await ws.send(json.dumps({"t": "ping", "c0": 42.5}))
                pong = json.loads(await ws.recv())
                self.assertEqual(pong["c0"], 42.5)
                self.assertEqual(pong["t"], "pong")
                await ws.send(json.dumps({"t": "ping"}))
                self.assertNotIn("c0", json.loads(await ws.recv()))
        asyncio.run(run())

        p = Phone(self.link.port)
        p.send({"t": "hello", "cid": "   "})
        p.send({"t": "hello", "cid": "x\nVICTIM"})
        p.send_frame(1, b"[" * 200_000)        # too deep: dropped, the session goes on
        p.send({"t": "key", "code": "OK"})      # not approved: nothing
        p.send({"t": "ping", "c0": [1]})
        self.assertEqual(p.message()["c0"], [1])
        self.assertTrue(self.link.no_event("PairingRequested"))
        self.assertTrue(self.link.no_event("PhoneMessage", 0.1))

        hello(p, "cid-1", "  " + "é" * 50)
        self.assertEqual(p.message(), {"t": "pending"})
        req = self.link.event("PairingRequested")
        self.assertEqual(req["address"], "127.0.0.1")  # shown beside the chosen name
        self.assertEqual(req["name"], "é" * 40)
        self.link.command(f"allow {req['id']}")
        welcome = p.message()
        self.assertEqual(welcome["t"], "welcome")
        self.assertEqual(welcome["tv"]["name"], "Quorvex - Sala")
        state = p.message()
        self.assertEqual(state, {"active": 0, "mode": "idle", "multi": False, "phoneAudio": [],
                                 "playing": False, "screens": [], "t": "state", "tvAudio": "0"})
        self.assertEqual(self.link.event("PhoneConnected")["name"], "é" * 40)
        with open(self.link.file("connect-celulares.txt")) as f:
            self.assertEqual(f.read(), "cid-1\t127.0.0.1")

        p.send({"t": "key", "code": "OK"})
        self.assertEqual(self.link.event("PhoneMessage")["type"], "key")
        p.send_frame(1, b"[1,2]")
        self.assertEqual(self.link.event("PhoneMessage")["type"], "")
        p.send({"t": "getState"})
        self.assertEqual(p.message()["t"], "state")
        self.assertEqual(self.link.event("PhoneMessage")["type"], "getState")
        p.send({"t": "tvAudio", "src": "2"})
        self.assertTrue(self.link.no_event("PhoneMessage"))
        p.send({"t": "tvAudio", "src": "mute"})
        self.assertEqual(p.message()["tvAudio"], "mute")
        self.assertEqual(self.link.event("PhoneMessage")["type"], "tvAudio")
        p.send({"t": "tvAudio"})
        self.assertEqual(p.message()["tvAudio"], "0")
        p.send({"t": "phoneAudio", "src": "left"})
        self.assertEqual(p.message()["phoneAudio"], [{"cid": "cid-1", "name": "é" * 40, "src": "none"}])
        self.assertTrue(self.link.event("AudioRoutingChanged"))
        p.send({"t": "phoneAudio", "src": "both"})
        p.message()
        self.link.event("AudioRoutingChanged")
        p.send({"t": "hello", "cid": "other"})  # approved: a second hello is dropped
        self.assertTrue(p.nothing_for(0.3))
        # The close echo keeps the status code only.
        p.send_frame(8, b"\x03\xe8bye")
        self.assertEqual(p.ends(), [(8, b"\x03\xe8")])
        self.assertTrue(self.link.event("AudioRoutingChanged"))

        q = Phone(self.link.port)
        q.send_frame(8, b"\x03")
        self.assertEqual(q.ends(), [(8, b"")])

        # A paired phone is welcomed at once, without the window.
        r = Phone(self.link.port)
        hello(r, "cid-1")
        self.assertEqual(r.message()["t"], "welcome")
        self.assertTrue(self.link.no_event("PairingRequested"))

    def test_refuse_withdraw_and_forget(self):
        p = Phone(self.link.port)
        hello(p, "cid-r")
        p.message()
        req = self.link.event("PairingRequested")
        t0 = time.time()
        self.link.command(f"refuse {req['id']}")
        self.assertEqual(p.message(), {"t": "denied"})
        # Shut down from outside: the session's close frame cannot be written any more.
        self.assertEqual(p.ends(), [])
        self.assertGreaterEqual(time.time() - t0, 0.3)
        self.link.command(f"allow {req['id']}")  # a second answer does nothing
        self.assertFalse(os.path.exists(self.link.file("connect-celulares.txt")))

        w = Phone(self.link.port)
        hello(w, "cid-w")
        w.message()
        wid = self.link.event("PairingRequested")["id"]
        w.close()
        self.assertEqual(self.link.event("PairingWithdrawn")["id"], wid)

        phones = [self.approve(c) for c in ("a", "b", "c")]
        path = self.link.file("connect-celulares.txt")
        with open(path) as f:
            self.assertEqual(f.read(), "a\t127.0.0.1\nb\t127.0.0.1\nc\t127.0.0.1")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        stranger = Phone(self.link.port)
        stranger.send({"t": "ping"})
        stranger.message()  # answered: its session is registered
        self.link.command("forget")
        for phone in phones + [stranger]:
            self.assertEqual(phone.ends(), [])
        self.assertFalse(os.path.exists(path))

    def test_broken_frames_and_state(self):
        big = Phone(self.link.port)
        big.send_frame(1, b"", announce=1 << 30)  # 1 GB announced: closed at its header
        self.assertEqual(big.ends(), [(8, b"")])

        p = self.approve("s")
        self.link.command('state {"t":"state","mode":"live","active":1}')
        self.assertEqual(p.message()["mode"], "live")
        self.link.command('state {"t":"state","mode":"live","active":1}')  # unchanged
        self.assertTrue(p.nothing_for(0.3))
        self.link.command("push")
        self.assertEqual(p.message()["mode"], "live")


class TimeoutTest(unittest.TestCase):
    def test_pairing_times_out_at_60_seconds(self):
        link = Link("--clock-ms", "100", "--pin-clock")
        try:
            p = Phone(link.port)
            hello(p, "slow")
            p.message()
            link.event("PairingRequested")
            link.command("advance 59")
            self.assertTrue(p.nothing_for(0.5))
            link.command("advance 1")
            self.assertEqual(p.message(), {"t": "denied"})
            t0 = time.time()
            self.assertTrue(link.event("PairingWithdrawn"))
            self.assertEqual(p.ends(), [])
            self.assertGreaterEqual(time.time() - t0, 0.2)
        finally:
            link.close()

    def test_silent_phone_is_closed_at_the_read_timeout(self):
        link = Link("--read-timeout-ms", "800")
        try:
            p = Phone(link.port)
            t0 = time.time()
            self.assertEqual(p.ends(), [(8, b"")])
            self.assertGreaterEqual(time.time() - t0, 0.7)
        finally:
            link.close()


class FaultTest(unittest.TestCase):
    def setUp(self):
        self.link = Link("--clock-ms", "100")
        self.baseline = self.link.command("threads")["threads"]

    def tearDown(self):
        self.assertIsNone(self.link.proc.poll(), "the link died")
        self.link.close()

    def settle(self):
        deadline = time.time() + 10
        while time.time() < deadline:
            now = self.link.command("threads")
            if now["threads"] <= self.baseline and now["clients"] == 0:
                return
            time.sleep(0.1)
        self.fail(f"threads did not return: {now} vs {self.baseline}")

    def test_hundred_paired_phones_and_a_pairing_flood(self):
        phones = []
        for i in range(100):
            p = Phone(self.link.port)
            hello(p, f"p{i}")
            p.message()
            self.link.command(f"allow {self.link.event('PairingRequested')['id']}")
            p.message(), p.message()
            phones.append(p)
        self.link.command('state {"t":"state","n":1}')
        for p in phones:
            self.assertEqual(p.message()["n"], 1)
        flood = [Phone(self.link.port) for _ in range(50)]
        for i, f in enumerate(flood):
            hello(f, f"flood{i}")
        for f in flood:
            self.assertEqual(f.message(), {"t": "pending"})
        for p in phones + flood:
            p.close()
        self.settle()

    def test_slow_header_senders_do_not_block_info(self):
        slow = []
        for _ in range(200):
            s = socket.create_connection(("127.0.0.1", self.link.port))
            s.sendall(b"GET /info HTTP/1.1\r\n")
            slow.append(s)
        deadline = time.time() + 10  # every one of them waits at the door, without a thread
        while self.link.command("threads")["heads"] < 200 and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.link.command("threads")["threads"], self.baseline)
        t0 = time.time()
        reply = http(self.link.port, b"GET /info HTTP/1.1\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 200"))
        self.assertLess(time.time() - t0, 1.0)
        for s in slow:
            s.close()
        self.settle()

    def test_ping_flooder_that_never_reads_is_cut(self):
        p = Phone(self.link.port)
        p.s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        payload = b"x" * 60000
        cut = False
        try:
            for _ in range(3000):  # at most 180 MB
                p.send_frame(9, payload)
        except (BrokenPipeError, ConnectionResetError, socket.timeout):
            cut = True
        self.assertTrue(cut)
        p.close()
        self.settle()


if __name__ == "__main__":
    warnings.simplefilter("ignore", ResourceWarning)  # sockets left to the end of a test
    unittest.main(argv=[sys.argv[0]], verbosity=2)
