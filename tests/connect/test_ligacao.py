#!/usr/bin/env python3
"""The phone link's real server (ligacao_harness) driven over 127.0.0.1: raw sockets for
byte-exact replies and broken frames, python3-websockets for a real client's handshake.
Usage: test_ligacao.py HARNESS"""
import asyncio
import base64
import json
import os
import queue
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import warnings

try:
    import websockets
except ImportError:  # the system interpreter has it
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

HARNESS = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("LIGACAO_HARNESS", "")
NOT_FOUND = b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"


class Link:
    """One harness process: its port, its events, its stdin."""

    def __init__(self, *args):
        self.data = tempfile.TemporaryDirectory()
        env = dict(os.environ, APPDATA=self.data.name, COMPUTERNAME="Sala")
        self.proc = subprocess.Popen([HARNESS, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env, text=True, bufsize=1, start_new_session=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.port = self._next(lambda l: "port" in l)["port"]
        self.events = []

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))

    def _next(self, pred, timeout=5):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.time()))
            except queue.Empty:
                break
            if "event" in line:
                self.events.append(line)
            if pred(line):
                return line
        return None

    def event(self, kind, timeout=5):
        for i, e in enumerate(self.events):
            if e["event"] == kind:
                return self.events.pop(i)
        line = self._next(lambda l: l.get("event") == kind, timeout)
        if line:
            self.events.remove(line)
        return line

    def no_event(self, kind, wait=0.4):
        return self.event(kind, timeout=wait) is None

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        word = text.split(" ")[0]
        key = "threads" if word == "threads" else "done"
        return self._next(lambda l: key in l and (key == "threads" or l["done"] == word))

    def file(self, name):
        return os.path.join(self.data.name, "Quorvex", name)

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait()
        self.data.cleanup()


def http(port, request, timeout=3):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.sendall(request)
    out = b""
    try:
        while True:
            b = s.recv(65536)
            if not b:
                break
            out += b
    except socket.timeout:
        out += b"<timeout>"
    except ConnectionResetError:  # closed with our bytes unread: no reply
        pass
    s.close()
    return out


class Phone:
    """A raw WebSocket client: masked frames out, frames in."""

    def __init__(self, port, headers="", timeout=5):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.s.sendall((f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                        f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n{headers}\r\n").encode())
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            b = self.s.recv(1)
            if not b:
                break
            head += b
        self.head = head
        self.buf = b""

    def upgraded(self):
        return self.head.startswith(b"HTTP/1.1 101 ")

    def send_frame(self, opcode, payload, fin=True, announce=None):
        n = len(payload) if announce is None else announce
        first = (0x80 if fin else 0) | opcode
        if n <= 125 and announce is None:
            head = struct.pack("!BB", first, 0x80 | n)
        elif n <= 65535 and announce is None:
            head = struct.pack("!BBH", first, 0x80 | 126, n)
        else:
            head = struct.pack("!BBQ", first, 0x80 | 127, n)
        key = os.urandom(4)
        body = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
        self.s.sendall(head + key + body)

    def send(self, obj):
        self.send_frame(1, json.dumps(obj).encode() if not isinstance(obj, (bytes, str))
                        else (obj.encode() if isinstance(obj, str) else obj))

    def _need(self, n):
        while len(self.buf) < n:
            b = self.s.recv(65536)
            if not b:
                raise EOFError
            self.buf += b
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def frame(self):
        """(opcode, payload), or None at the end of the stream."""
        try:
            b0, b1 = self._need(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack("!H", self._need(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self._need(8))[0]
            return b0 & 0x0F, self._need(n)
        except (EOFError, ConnectionResetError):
            return None

    def message(self):
        f = self.frame()
        assert f and f[0] == 1, f
        return json.loads(f[1])

    def nothing_for(self, seconds):
        self.s.settimeout(seconds)
        try:
            f = self.frame()
            return f is None and False
        except socket.timeout:
            return True
        finally:
            self.s.settimeout(5)

    def ends(self):
        """Frames until the end of the stream; the last one's payload when it was a close."""
        frames = []
        while True:
            f = self.frame()
            if f is None:
                return frames
            frames.append(f)

    def close(self):
        self.s.close()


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
            self.assertEqual(f.read(), "cid-1")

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
            self.assertEqual(f.read(), "a\nb\nc")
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
        deadline = time.time() + 10  # every one of them holds its thread now
        while self.link.command("threads")["threads"] < self.baseline + 200 and time.time() < deadline:
            time.sleep(0.05)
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
