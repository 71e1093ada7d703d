"""Network helpers shared by the Python tests of the phone link and the web remote: a raw
WebSocket client (masked frames out, any frame in), one raw HTTP exchange, a free loopback
port, the fixture data service, a harness process that prints one JSON object per line,
and the phone link's harness."""
import base64
import json
import os
import queue
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FixtureService:
    """tools/servico_dados.py serving `root` on a loopback address and a free port; with
    `live_prefix`, the playlists under it are served as endless live HLS."""

    def __init__(self, root, live_prefix=None, address="127.0.0.1"):
        args = [sys.executable, os.path.join(TOOLS, "servico_dados.py"), "--raiz", root, "--porta", "0",
                "--endereco", address]
        if live_prefix:
            args += ["--ao-vivo", live_prefix]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                     start_new_session=True)
        line = self.proc.stdout.readline().strip()
        assert line.startswith("porta="), line
        self.base = f"http://{address}:" + line.split("=", 1)[1]

    def rule(self, rule):
        req = urllib.request.Request(self.base + "/__regra", data=json.dumps(rule).encode(), method="POST")
        urllib.request.urlopen(req, timeout=5).read()

    def requested(self, path):
        """How many requests for `path` the service saw."""
        with urllib.request.urlopen(self.base + "/__pedidos", timeout=5) as r:
            return sum(1 for e in json.load(r) if e["caminho"] == path)

    def headers(self, path):
        """The request headers of each request for `path` the service saw, in order."""
        with urllib.request.urlopen(self.base + "/__pedidos", timeout=5) as r:
            return [e["cabecalhos"] for e in json.load(r) if e["caminho"] == path]

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


def http(port, request, timeout=3, host="127.0.0.1", source=None):
    """The raw reply to raw request bytes, up to the server's close ("<timeout>" appended
    when it never closed)."""
    s = socket.create_connection((host, port), timeout=timeout,
                                 source_address=(source, 0) if source else None)
    s.sendall(request)
    return read_reply(s)


def read_reply(s, request=b"", quiet=False):
    """Sends request bytes on a connected socket and reads up to the server's close
    ("<timeout>" appended when it never closed); closes the socket. `quiet`: any socket
    error, a time-out too, just ends the reply, unmarked."""
    out = b""
    try:
        s.sendall(request)
        while True:
            b = s.recv(65536)
            if not b:
                break
            out += b
    except socket.timeout:
        if not quiet:
            out += b"<timeout>"
    except ConnectionResetError:  # closed with our bytes unread: no reply
        pass
    except OSError:
        if not quiet:
            raise
    s.close()
    return out


def status_of(reply):
    """The HTTP status code of a raw reply, None when it isn't one."""
    m = re.match(rb"HTTP/1\.1 (\d+) ", reply)
    return int(m.group(1)) if m else None


def command(word, cookie=None, host="10.231.0.1"):
    """A web remote's raw "/cmd" request for one action word."""
    body = '{"acao":"%s"}' % word
    extra = f"Cookie: {cookie}\r\n" if cookie else ""
    return (f"POST /cmd HTTP/1.1\r\nHost: {host}\r\nContent-Type: application/json\r\n{extra}"
            f"Content-Length: {len(body)}\r\n\r\n{body}").encode()


class Phone:
    """A raw WebSocket client: masked frames out, frames in. `upgraded()` tells whether the
    handshake succeeded; `head` holds the server's reply to it. `rcvbuf`: a small receive
    buffer, for a phone that reads slowly."""

    def __init__(self, port, headers="", timeout=5, host="127.0.0.1", source=None, rcvbuf=None):
        self.timeout = timeout
        if rcvbuf:
            # Set before connecting, so the window it announces never outgrows the buffer.
            self.s = socket.socket()
            self.s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            self.s.settimeout(timeout)
            if source:
                self.s.bind((source, 0))
            self.s.connect((host, port))
        else:
            self.s = socket.create_connection((host, port), timeout=timeout,
                                              source_address=(source, 0) if source else None)
        key = base64.b64encode(os.urandom(16)).decode()
        self.s.sendall((f"GET / HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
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
        """One masked frame; `announce` claims another length than the payload's."""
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
        if isinstance(obj, str):
            obj = obj.encode()
        self.send_frame(1, obj if isinstance(obj, bytes) else json.dumps(obj).encode())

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
        """True when no frame and no close came within `seconds`."""
        self.s.settimeout(seconds)
        try:
            self.frame()
            return False
        except socket.timeout:
            return True
        finally:
            self.s.settimeout(self.timeout)

    def ends(self):
        """Every frame until the end of the stream."""
        frames = []
        while True:
            f = self.frame()
            if f is None:
                return frames
            frames.append(f)

    def close(self):
        self.s.close()


def connect_phone(port, within=20, **options):
    """A `Phone` on the link once it listens: retried for `within` seconds after start-up."""
    deadline = time.time() + within
    while True:
        try:
            return Phone(port, **options)
        except OSError:
            if time.time() > deadline:
                raise
            time.sleep(0.2)


class Harness:
    """A test harness process printing one JSON object per line; `next` waits for a line."""

    def __init__(self, args, env=None):
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                     text=True, bufsize=1, start_new_session=True)
        self.lines = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))

    def next(self, pred, timeout=5):
        """The first line for which `pred` holds, or None at the deadline."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.time()))
            except queue.Empty:
                break
            if pred(line):
                return line
        return None

    def write(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def alive(self):
        return self.proc.poll() is None

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait()
        self._reader.join(timeout=2)
        for pipe in (self.proc.stdin, self.proc.stdout):
            try:
                pipe.close()
            except OSError:
                pass


class LinkHarness(Harness):
    """The phone link's harness (tests/connect/ligacao_harness.cpp): its port, its events,
    its commands, its data folder."""

    def __init__(self, harness, *args):
        self.data = tempfile.TemporaryDirectory()
        env = dict(os.environ, APPDATA=self.data.name, COMPUTERNAME="Sala")
        super().__init__([harness, *args], env)
        self.events = []
        self.port = self._next(lambda l: "port" in l)["port"]

    def _next(self, pred, timeout=5):
        def check(line):
            if "event" in line:
                self.events.append(line)
            return pred(line)
        return self.next(check, timeout)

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
        self.write(text)
        word = text.split(" ")[0]
        key = word if word in ("threads", "returns", "tvkey") else "done"
        return self._next(lambda l: key in l and (key != "done" or l["done"] == word))

    def file(self, name):
        return os.path.join(self.data.name, "Quorvex", name)

    def close(self):
        super().close()
        self.data.cleanup()
