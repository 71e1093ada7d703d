"""Floods on the phone link from another device of a test LAN (rede_lan.Lan), shared by the
flood tests and the memory bench: the link's harness in the player's namespace with one
approved phone, connections from the other device that are held open and re-opened as the
link closes them, at a bounded pace, and a script that holds unfinished requests from a
process of its own. Every socket is made in the peer namespace."""
import json
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from apoio_rede import LinkHarness, Phone  # noqa: E402

OWNER_CID = "dono"

# Runs in the other device's namespace: `python3 -c SCRIPT target ports seconds per_address
# sources...`. `per_address` connections from each source to each of the ports (a comma list)
# send the start of a request and never end it; whatever the server closes is opened again at
# once. Prints "ready" once each was opened or tried the first time, and the number of
# connections opened when the time is up.
_HOLD = r"""
import selectors, socket, sys, time
target, ports, seconds, per_address = sys.argv[1], [int(p) for p in sys.argv[2].split(",")], float(sys.argv[3]), int(sys.argv[4])
wanted = [(a, p) for a in sys.argv[5:] for p in ports for _ in range(per_address)]
sel = selectors.DefaultSelector()
opened = 0
def open_one(w):
    global opened
    s = socket.socket()
    s.bind((w[0], 0))
    s.settimeout(CONNECT_TIMEOUT)
    try:
        s.connect((target, w[1]))
        s.setblocking(False)
        s.send(b"GET / HTTP/1.1\r\nHost: " + target.encode() + b"\r\nX-a: ")
    except OSError:
        s.close()
        return False
    opened += 1
    sel.register(s, selectors.EVENT_READ, w)
    return True
missing = [w for w in wanted if not open_one(w)]
print("ready", flush=True)
end = time.time() + seconds
while time.time() < end:
    for key, _ in sel.select(timeout=0.05):
        sel.unregister(key.fileobj)
        key.fileobj.close()
        missing.append(key.data)
    missing = [m for m in missing if not open_one(m)]
print(opened, flush=True)
"""


def hold_script(connect_timeout):
    """The script that holds unfinished requests, each connect given `connect_timeout` s."""
    return _HOLD.replace("CONNECT_TIMEOUT", repr(float(connect_timeout)))


def upgrade_head(host, port):
    return (f"GET / HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n").encode()


def alive(s):
    """False once the link closed `s`; what it sent meanwhile is read and dropped."""
    s.setblocking(False)
    try:
        while True:
            if not s.recv(65536):
                return False
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        s.setblocking(True)


def welcomed_within(open_phone, cid, seconds):
    """Whether the approved phone `cid`, connected by `open_phone(timeout)`, is welcomed after
    its hello within `seconds`."""
    start = time.time()
    try:
        p = open_phone(seconds)
    except OSError:
        return False
    try:
        if not p.upgraded():
            return False
        p.send({"t": "hello", "cid": cid, "name": "Dono"})
        while time.time() - start < seconds:
            p.s.settimeout(max(0.05, seconds - (time.time() - start)))
            f = p.frame()
            if f is None or f[0] == 8:
                return False
            if f[0] == 1 and json.loads(f[1]).get("t") == "welcome":
                return True
    except OSError:
        return False
    finally:
        p.close()
    return False


class LanLink:
    """The link's harness listening on every address of the player's namespace, with the
    phone `OWNER_CID` approved from `owner`."""

    def __init__(self, lan, harness, owner, *args):
        self.lan, self.owner = lan, owner
        with lan.tv():
            self.link = LinkHarness(harness, "--bind", "0.0.0.0", *args)
        self.port = self.link.port
        p = self.phone(owner)
        p.send({"t": "hello", "cid": OWNER_CID, "name": "Dono"})
        assert p.message() == {"t": "pending"}
        self.link.command(f"allow {self.link.event('PairingRequested')['id']}")
        assert p.message()["t"] == "welcome"
        assert self.link.event("PhoneConnected")
        p.close()

    def phone(self, source, timeout=5, rcvbuf=None):
        with self.lan.peer():
            return Phone(self.port, host=self.lan.tv_address, source=source, timeout=timeout,
                         rcvbuf=rcvbuf)

    def connect(self, source, timeout=2):
        with self.lan.peer():
            return socket.create_connection((self.lan.tv_address, self.port), timeout=timeout,
                                            source_address=(source, 0))

    def owner_welcomed_within(self, seconds):
        """Whether the approved phone, connecting again, is welcomed within `seconds`."""
        return welcomed_within(lambda timeout: self.phone(self.owner, timeout=timeout), OWNER_CID, seconds)

    def close(self):
        self.link.close()


class Holder:
    """Keeps `per_address` connections from each of `sources` open, each opened by
    `opener(source)` (a socket, or None when refused), re-opening closed ones every
    `period` seconds, until `stop()`."""

    def __init__(self, sources, per_address, opener, period=0.2):
        self.opener, self.period = opener, period
        self.held = [[a, None] for a in sources for _ in range(per_address)]
        self.opened = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            for entry in self.held:
                if self._stop.is_set():
                    break
                if entry[1] is not None and alive(entry[1]):
                    continue
                if entry[1] is not None:
                    entry[1].close()
                try:
                    entry[1] = self.opener(entry[0])
                    self.opened += 1
                except OSError:
                    entry[1] = None
            self._stop.wait(self.period)

    def open_now(self):
        return sum(1 for _, s in self.held if s is not None)

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=30)
        for entry in self.held:
            if entry[1] is not None:
                entry[1].close()


class SlowReaders(Holder):
    """A Holder whose connections are read 1 KB at a time, once each period; one is opened
    again once a read finds it closed."""

    def _run(self):
        while not self._stop.is_set():
            for entry in self.held:
                if self._stop.is_set():
                    break
                s = entry[1]
                if s is not None:
                    s.setblocking(False)
                    try:
                        if s.recv(1024):
                            continue
                    except BlockingIOError:
                        continue
                    except OSError:
                        pass
                    s.close()
                try:
                    entry[1] = self.opener(entry[0])
                except OSError:
                    entry[1] = None
            self._stop.wait(self.period)
