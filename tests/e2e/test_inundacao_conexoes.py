"""Floods of connections cost the player little. The real player runs in a network namespace of
its own; from the other device's namespace, two processes open connections to both of its ports,
send the start of a request and drop them, as fast as they can. Meanwhile the player stays
under one core, this computer's "/info" answers within 1 s on both ports (27 of 30 samples
each), and a phone approved before answers its hello with "welcome" within 2 s (9 of 10).
Then sixteen addresses hold eight connections each that never finish their request on both
ports, and a browser approved before, coming from addresses the player never saw it on with
its cookie, steers in 9 of 10 tries. And a live channel of 4-s segments keeps getting new
segments at least every 12 s (or, on a busy machine, no later than without a flood plus 3 s)
under idle WebSockets, connections that never finish their head, the churn, and strangers'
sessions sending large messages."""
import hashlib
import json
import struct
import threading
import urllib.request
import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import Xvfb, data_service, lan_player, stop_data_service  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apoio"))
from apoio_rede import command, http, status_of  # noqa: E402
from inundacao import SlowReaders, hold_script, welcomed_within  # noqa: E402
from rede_lan import Lan  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import gerar_stream  # noqa: E402

LINK_PORT, WEB_PORT = 18997, 18897
CHURN_ADDRESSES = [f"10.231.0.{100 + i}" for i in range(8)]
HOLD_ADDRESSES = [f"10.231.0.{120 + i}" for i in range(16)]
NEW_ADDRESSES = [f"10.231.0.{60 + i}" for i in range(10)]
PHONE_CID = "e2e-inundacao"
CHURN_SECONDS = 120  # an upper bound: stopped as soon as the measures are taken
HOLD_SECONDS = 90
CPU_WINDOW = 5.0
PHASE_SECONDS = 15

# Runs in the other device's namespace: two processes open connections from `sources` in turn,
# to each port in turn, send the start of a request and drop them. Prints "ready" once
# started and the number of connections made when stopped (SIGTERM) or the time is up.
CHURN = r"""
import os, signal, socket, sys, time
target, ports, seconds = sys.argv[1], [int(p) for p in sys.argv[2].split(",")], float(sys.argv[3])
sources = sys.argv[4:]
end = time.time() + seconds
def stop(*_):
    global end
    end = 0
def churn(k):
    made, i = 0, 0
    while time.time() < end:
        s = socket.socket()
        s.settimeout(0.5)
        try:
            s.bind((sources[(i + k) % len(sources)], 0))
            s.connect((target, ports[i % len(ports)]))
            s.send(b"GET /info HTTP/1.1\r\nHost: " + target.encode())
            made += 1
        except OSError:
            pass
        finally:
            s.close()
        i += 1
    return made
r, w = os.pipe()
children = []
for k in range(2):
    pid = os.fork()
    if pid == 0:
        signal.signal(signal.SIGTERM, stop)
        os.write(w, b"%d\n" % churn(k))
        os._exit(0)
    children.append(pid)
signal.signal(signal.SIGTERM, lambda *_: [os.kill(c, signal.SIGTERM) for c in children])
print("ready", flush=True)
for c in children:
    while True:
        try:
            os.waitpid(c, 0)
            break
        except InterruptedError:
            pass
os.close(w)
print(sum(int(n) for n in os.read(r, 100).split()), flush=True)
"""

HOLD = hold_script(connect_timeout=1)


def big_ping(size):
    """A phone's ping with a field of `size` bytes, masked with a zero key (sent as is)."""
    payload = b'{"t":"ping","c0":"' + b"m" * size + b'"}'
    return b"\x81\xff" + struct.pack("!Q", len(payload)) + b"\0\0\0\0" + payload


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class ConnectionFloods(unittest.TestCase):
    def setUp(self):
        self.lan = Lan()  # skips without root
        self.addCleanup(self.lan.close)
        self.lan.add_peer_addresses(CHURN_ADDRESSES + HOLD_ADDRESSES + NEW_ADDRESSES)
        work = tempfile.mkdtemp(prefix="quorvex-inundacao-")
        self.addCleanup(shutil.rmtree, work, True)
        appdata = os.path.join(work, "appdata")
        os.makedirs(os.path.join(appdata, "Quorvex"))
        # A phone and a browser on the other device, approved in an earlier run.
        with open(os.path.join(appdata, "Quorvex", "connect-celulares.txt"), "w") as f:
            f.write(f"{PHONE_CID}\t{self.lan.peer_address}")
        token = secrets.token_hex(16)
        self.cookie = f"quorvex_controle={token}"
        with open(os.path.join(appdata, "Quorvex", "controle-web-navegadores.txt"), "w") as f:
            f.write(f"{hashlib.sha256(token.encode()).hexdigest()}\t{self.lan.peer_address}\n")
        # A live channel of 4-s segments on the television's own data service.
        served = os.path.join(work, "servido")
        gerar_stream.build(os.path.join(served, "streams"), "canal", "teal", 24, "hls", "160x90", 440,
                           segment=4)
        os.makedirs(os.path.join(served, "mirror"))
        with open(os.path.join(served, "mirror", "catalogo.txt"), "w", encoding="utf-8") as f:
            for name in ("Canal A", "Canal B"):
                f.write(f"canal: {name}\ncategoria: TV Aberta\nfonte: BASE/streams/canal.m3u8\n\n")
        with self.lan.tv():
            self.service, self.base = data_service(served, "--ao-vivo", "/streams/")
        self.addCleanup(stop_data_service, self.service)
        with open(os.path.join(served, "mirror", "catalogo.txt"), "r+", encoding="utf-8") as f:
            text = f.read().replace("BASE", self.base)
            f.seek(0)
            f.write(text)
        x = Xvfb()
        self.addCleanup(x.close)
        self.run_ = lan_player(self.lan, x.display, LINK_PORT, WEB_PORT, appdata, {"servico_dados": self.base})
        self.addCleanup(self.run_.cleanup)

    def flood(self, script, *args):
        with self.lan.peer():
            p = subprocess.Popen([sys.executable, "-c", script, self.lan.tv_address,
                                  f"{LINK_PORT},{WEB_PORT}", *map(str, args)],
                                 stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        self.addCleanup(p.stdout.close)
        self.assertEqual(p.stdout.readline().strip(), "ready")
        return p

    def loopback_info(self, port):
        """Seconds "/info" took on this computer, or None without a 200."""
        start = time.time()
        with self.lan.tv():
            try:
                reply = http(port, b"GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", timeout=1.5)
            except OSError:
                return None
        return time.time() - start if status_of(reply) == 200 else None

    def welcomed_within(self, seconds):
        return welcomed_within(lambda timeout: self.lan.phone(LINK_PORT, timeout=timeout, within=0),
                               PHONE_CID, seconds)

    def steers_from(self, source, within):
        start = time.time()
        reply = self.lan.request(WEB_PORT, command("down", self.cookie, self.lan.tv_address), source, within)
        return status_of(reply) == 200 and time.time() - start < within

    def segment_times(self):
        """When the player asked the data service for each segment, in order."""
        with self.lan.tv():
            with urllib.request.urlopen(self.base + "/__pedidos", timeout=5) as r:
                log = json.load(r)
        return sorted(e["t"] for e in log if e["caminho"].endswith(".ts"))

    def longest_gap(self, start, end):
        """The longest wait between new segments from `start` to `end` (the wait that runs
        over either end counted whole)."""
        times = self.segment_times()
        before = [t for t in times if t < start][-1:]
        after = [t for t in times if t > end][:1]
        inside = before + [t for t in times if start <= t <= end] + after
        if len(inside) < 2:
            return end - start
        return max(b - a for a, b in zip(inside, inside[1:]))

    def idle_sessions(self, stop):
        """32 WebSockets from four addresses that never say hello, re-opened as they close."""
        def opener(source):
            with self.lan.peer():
                s = socket.create_connection((self.lan.tv_address, LINK_PORT), timeout=2,
                                             source_address=(source, 0))
            s.sendall((f"GET / HTTP/1.1\r\nHost: {self.lan.tv_address}:{LINK_PORT}\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n").encode())
            return s
        held = []
        while not stop.is_set():
            for source in HOLD_ADDRESSES[:4]:
                while sum(1 for s, a in held if a == source) < 8 and not stop.is_set():
                    try:
                        held.append((opener(source), source))
                    except OSError:
                        break
            stop.wait(0.5)
            alive = []
            for s, a in held:
                s.setblocking(False)
                try:
                    gone = s.recv(65536) == b""
                except BlockingIOError:
                    gone = False
                except OSError:
                    gone = True
                if gone:
                    s.close()
                else:
                    alive.append((s, a))
            held = alive
        for s, _ in held:
            s.close()

    def memory_flood(self):
        """Strangers' sessions from eight addresses, each sending a 900 KB ping and a close,
        then reading slowly; re-opened as the player closes them. Returns its stop."""
        message = big_ping(900_000) + b"\x88\x82\0\0\0\0\x03\xe8"

        def opener(source):
            with self.lan.peer():
                s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.settimeout(2)
            s.bind((source, 0))
            s.connect((self.lan.tv_address, LINK_PORT))
            s.sendall((f"GET / HTTP/1.1\r\nHost: {self.lan.tv_address}:{LINK_PORT}\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n").encode())
            s.sendall(message)
            return s
        return SlowReaders(HOLD_ADDRESSES[:8], 32, opener, period=0.5).stop

    def test_the_tv_keeps_playing_through_floods(self):
        # The approved phone's keys put a channel on.
        p = self.lan.phone(LINK_PORT, timeout=20)
        p.send({"t": "hello", "cid": PHONE_CID, "name": "Dono"})
        while p.message()["t"] != "welcome":
            pass
        deadline = time.time() + 60
        while len(self.segment_times()) < 3:
            self.assertLess(time.time(), deadline, "the live channel never played")
            p.send({"t": "key", "code": "DOWN"})
            p.send({"t": "key", "code": "OK"})
            time.sleep(3)
        p.close()
        gaps = {}

        def phase(name, start_flood):
            start = time.time()
            stop_flood = start_flood()
            while time.time() - start < PHASE_SECONDS:
                time.sleep(0.2)
            stop_flood()
            end = time.time()
            # The segment after the phase, if it is late, counts too.
            limit = time.time() + 14
            while not [t for t in self.segment_times() if t > end] and time.time() < limit:
                time.sleep(0.2)
            gaps[name] = round(self.longest_gap(start, end), 1)

        def in_thread(task):
            def start():
                stop = threading.Event()
                t = threading.Thread(target=task, args=(stop,), daemon=True)
                t.start()
                return lambda: (stop.set(), t.join(timeout=30))
            return start

        def script(code, *args):
            def start():
                with self.lan.peer():
                    p = subprocess.Popen([sys.executable, "-c", code, self.lan.tv_address, *map(str, args)],
                                         stdout=subprocess.PIPE, text=True, start_new_session=True)
                self.addCleanup(lambda: p.poll() is None and p.kill())
                self.addCleanup(p.stdout.close)
                p.stdout.readline()
                return lambda: (p.terminate(), p.wait(timeout=10))
            return start

        # Without a flood, for comparison: on a busy machine its own waits can near 12 s.
        phase("none", lambda: (lambda: None))
        phase("idle WebSockets", in_thread(self.idle_sessions))
        phase("slowloris on the link", script(HOLD, LINK_PORT, PHASE_SECONDS + 30, 8, *HOLD_ADDRESSES))
        phase("churn", script(CHURN, f"{LINK_PORT},{WEB_PORT}", PHASE_SECONDS + 30, *CHURN_ADDRESSES))
        phase("memory", self.memory_flood)
        print(f"longest wait between new segments: {gaps}", file=sys.stderr)
        # New segments at least every 12 s, or no later than without a flood plus a little.
        allowed = max(12, gaps["none"] + 3)
        for name, gap in gaps.items():
            self.assertLess(gap, allowed, (name, gaps))
        self.assertIsNone(self.run_.proc.poll(), "the player died")

    def test_floods_of_connections_cost_little(self):
        # The link may start listening after the window is up.
        deadline = time.time() + 30
        while not self.welcomed_within(5):
            self.assertLess(time.time(), deadline, "the approved phone is not welcomed at all")
            time.sleep(0.3)
        self.assertTrue(self.steers_from(self.lan.peer_address, 5), "the approved browser can't steer")

        churn = self.flood(CHURN, CHURN_SECONDS, *CHURN_ADDRESSES)
        pid = self.run_.proc.pid
        t0, c0 = time.time(), cpu_seconds(pid)
        while time.time() - t0 < CPU_WINDOW:
            time.sleep(0.1)
        cores = (cpu_seconds(pid) - c0) / (time.time() - t0)
        info = {port: [self.loopback_info(port) for _ in range(30)] for port in (LINK_PORT, WEB_PORT)}
        welcomed = sum(self.welcomed_within(2) for _ in range(10))
        still_churning = churn.poll() is None
        churn.terminate()
        made = int(churn.stdout.readline() or 0)
        churn.wait(timeout=10)
        fast = {port: sum(1 for t in times if t is not None and t < 1) for port, times in info.items()}
        print(f"churn: {made} connections; player {cores:.2f} cores; /info under 1 s: {fast} of 30; "
              f"slowest {[max((t or 9) for t in times) for times in info.values()]}; "
              f"phone welcomed {welcomed}/10", file=sys.stderr)
        self.assertTrue(still_churning, "the churn ended before the measures did")
        self.assertLess(cores, 1.0)
        for port in (LINK_PORT, WEB_PORT):
            self.assertGreaterEqual(fast[port], 27, (port, info[port]))
        self.assertGreaterEqual(welcomed, 9)

        hold = self.flood(HOLD, HOLD_SECONDS, 8, *HOLD_ADDRESSES)
        steered = sum(self.steers_from(a, 5) for a in NEW_ADDRESSES)
        still_holding = hold.poll() is None
        hold.terminate()
        hold.wait(timeout=10)
        print(f"slowloris on both ports: the approved browser steered {steered}/10 from new addresses",
              file=sys.stderr)
        self.assertTrue(still_holding, "the hold ended before the tries did")
        self.assertGreaterEqual(steered, 9)
        self.assertIsNone(self.run_.proc.poll(), "the player died")


if __name__ == "__main__":
    unittest.main()
