#!/usr/bin/env python3
"""Load on the phone link: 100 approved phones on loopback, the television state changed
twice a second. Reports the p50/p99 delay from handing a state to the link until its
frame reached the last phone, the link's CPU share of one core, its threads against
2 x phones, and its resident memory at the start and the end of the run.
The targets: p99 under 50 ms, threads = 2 x phones + a constant, RSS flat.

    bench/connect_carga.py [--celulares 100] [--segundos 60] [--harness build/ligacao_harness]
"""
import argparse
import base64
import json
import os
import selectors
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def proc_field(pid, name):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return -1


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Phone:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.s.sendall((f"GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: {key}\r\n\r\n").encode())
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            head += self.s.recv(1)
        self.buf = b""
        self.ready = []

    def send(self, obj):
        data = json.dumps(obj).encode()
        key = os.urandom(4)
        self.s.sendall(struct.pack("!BB", 0x81, 0x80 | len(data)) + key +
                       bytes(b ^ key[i % 4] for i, b in enumerate(data)))

    def messages(self):
        """Whole text messages in what arrived so far."""
        out = []
        while len(self.buf) >= 2:
            n, at = self.buf[1] & 0x7F, 2
            if n == 126:
                if len(self.buf) < 4:
                    break
                n, at = struct.unpack("!H", self.buf[2:4])[0], 4
            if len(self.buf) < at + n:
                break
            if self.buf[0] & 0x0F == 1:
                out.append(json.loads(self.buf[at:at + n]))
            self.buf = self.buf[at + n:]
        return out

    def blocking_message(self):
        while True:
            self.ready += self.messages()
            if self.ready:
                return self.ready.pop(0)
            self.buf += self.s.recv(65536)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--celulares", type=int, default=100)
    ap.add_argument("--segundos", type=float, default=60)
    ap.add_argument("--harness", default=os.path.join(HERE, "..", "build", "ligacao_harness"))
    a = ap.parse_args()
    data = tempfile.TemporaryDirectory()
    link = subprocess.Popen([a.harness], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                            bufsize=1, env=dict(os.environ, APPDATA=data.name), start_new_session=True)
    try:
        port = json.loads(link.stdout.readline())["port"]
        threads_before = proc_field(link.pid, "Threads")

        def command(text):
            link.stdin.write(text + "\n")
            link.stdin.flush()

        def next_line(pred):
            while True:
                line = json.loads(link.stdout.readline())
                if pred(line):
                    return line

        phones = []
        for i in range(a.celulares):
            p = Phone(port)
            p.send({"t": "hello", "cid": f"carga{i}", "name": f"C{i}"})
            p.blocking_message()  # pending
            req = next_line(lambda l: l.get("event") == "PairingRequested")
            command(f"allow {req['id']}")
            p.blocking_message(), p.blocking_message()  # welcome, state
            phones.append(p)
        threads_loaded = proc_field(link.pid, "Threads")
        rss_start = proc_field(link.pid, "VmRSS")
        sel = selectors.DefaultSelector()
        for p in phones:
            p.s.setblocking(False)
            sel.register(p.s, selectors.EVENT_READ, p)

        delays = []
        cpu0, t0 = cpu_seconds(link.pid), time.time()
        n = 0
        last_ping = time.time()
        while time.time() - t0 < a.segundos:
            n += 1
            sent = time.perf_counter()
            command('state {"t":"state","n":%d}' % n)
            waiting = set(range(len(phones)))
            while waiting:
                for key, _ in sel.select(timeout=2):
                    p = key.data
                    try:
                        p.buf += p.s.recv(1 << 16)
                    except BlockingIOError:
                        continue
                    for m in p.messages():
                        if m.get("n") == n:
                            waiting.discard(phones.index(p))
                if time.perf_counter() - sent > 5:
                    raise SystemExit(f"state {n} did not reach {len(waiting)} phones")
            delays.append(time.perf_counter() - sent)
            if time.time() - last_ping > 10:  # keep the sessions inside their read time-out
                for p in phones:
                    p.s.setblocking(True)
                    p.send({"t": "ping"})
                    p.s.setblocking(False)
                last_ping = time.time()
            time.sleep(max(0.0, 0.5 - (time.perf_counter() - sent)))
        cpu = (cpu_seconds(link.pid) - cpu0) / (time.time() - t0)
        rss_end = proc_field(link.pid, "VmRSS")
        delays.sort()
        print(json.dumps({
            "celulares": a.celulares, "estados": n,
            "p50_ms": round(delays[len(delays) // 2] * 1000, 2),
            "p99_ms": round(delays[min(len(delays) - 1, int(len(delays) * 0.99))] * 1000, 2),
            "cpu_nucleo": round(cpu, 4),
            "threads_antes": threads_before, "threads_com_celulares": threads_loaded,
            "threads_por_celular": round((threads_loaded - threads_before) / a.celulares, 2),
            "rss_kb_inicio": rss_start, "rss_kb_fim": rss_end}, indent=1))
    finally:
        os.killpg(link.pid, signal.SIGKILL)
        link.wait()
        data.cleanup()


if __name__ == "__main__":
    sys.exit(main())
