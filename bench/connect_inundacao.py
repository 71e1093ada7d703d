#!/usr/bin/env python3
"""Floods on the phone link from another device of the same network: the link's harness in a
network namespace of its own with one approved phone, the attacker in a second one (both
made and deleted here; needs root). Four floods in turn, each for a bounded time:
  ociosas  4 addresses x 8 idle WebSockets, re-opened as they close
  lentas   10 addresses x 30 connections that never finish their head
  eco      32 sessions from 4 addresses sending JSON pings with a 1 MB field, reading echoes
  fila     256 sessions from 8 addresses, each sending a ping with a 900 KB field, then a
           close frame, then reading 1 KB a second; re-opened as they close
During each: how many of 10 reconnects of the approved phone were welcomed within 5 s, and
the slowest loopback "/info". Resident memory: before, the peak during "eco" and "fila",
and 30 s after they end (the target: within +100 MB of before).

    bench/connect_inundacao.py [--harness build/ligacao_harness] [--segundos 15] [--espera 30]
"""
import argparse
import json
import os
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "apoio"))
from apoio_rede import http  # noqa: E402
from inundacao import Holder, LanLink, SlowReaders, upgrade_head  # noqa: E402
from rede_lan import Lan  # noqa: E402

NET = "10.231.0."
OWNER = NET + "2"
FLOOD = [NET + str(n) for n in range(10, 20)]


def status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            fields[k] = v.split()[0] if v.split() else ""
    return int(fields["VmRSS"]) // 1024, int(fields["Threads"])


def masked(opcode, payload):
    key = os.urandom(4)
    n = len(payload)
    if n <= 125:
        head = bytes([0x80 | opcode, 0x80 | n])
    elif n <= 65535:
        head = bytes([0x80 | opcode, 0x80 | 126]) + n.to_bytes(2, "big")
    else:
        head = bytes([0x80 | opcode, 0x80 | 127]) + n.to_bytes(8, "big")
    # XOR of the whole payload at once: fast enough for a megabyte.
    k = (key * (n // 4 + 1))[:n]
    body = (int.from_bytes(payload, "big") ^ int.from_bytes(k, "big")).to_bytes(n, "big") if n else b""
    return head + key + body


class Sampler:
    def __init__(self, pid):
        self.pid, self.peak, self.threads = pid, 0, 0
        self._stop = threading.Event()
        self._t = threading.Thread(target=self._run, daemon=True)
        self._t.start()

    def _run(self):
        while not self._stop.wait(0.2):
            try:
                rss, threads = status(self.pid)
            except OSError:
                return
            self.peak, self.threads = max(self.peak, rss), max(self.threads, threads)

    def reset(self):
        self.peak = self.threads = 0

    def stop(self):
        self._stop.set()
        self._t.join()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--harness", default=os.path.join(HERE, "..", "build", "ligacao_harness"))
    ap.add_argument("--segundos", type=float, default=15)
    ap.add_argument("--espera", type=float, default=30)
    a = ap.parse_args()
    lan = Lan()
    try:
        lan.add_peer_addresses(FLOOD)
        link = LanLink(lan, a.harness, OWNER)
        try:
            return run(lan, link, a)
        finally:
            link.close()
    finally:
        lan.close()


def run(lan, link, a):
    pid = link.link.proc.pid
    out = {}
    sampler = Sampler(pid)
    time.sleep(1)
    out["rss_mb_antes"], out["threads_antes"] = status(pid)

    def info_seconds():
        start = time.time()
        with lan.tv():
            http(link.port, b"GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", timeout=5)
        return round(time.time() - start, 3)

    def measure(name, stop):
        end = time.time() + a.segundos
        time.sleep(3)  # the flood in place first
        welcomed = sum(link.owner_welcomed_within(5) for _ in range(10))
        slowest = max(info_seconds() for _ in range(3))
        while time.time() < end:
            time.sleep(0.2)
        stop()
        out[name] = {"dono_entrou_de_10": welcomed, "info_mais_lento_s": slowest,
                     "rss_pico_mb": sampler.peak, "threads_pico": sampler.threads}
        sampler.reset()

    def idle(source):
        s = link.connect(source)
        s.sendall(upgrade_head(lan.tv_address, link.port))
        return s

    def half_open(source):
        s = link.connect(source)
        s.sendall(b"GET / HTTP/1.1\r\n")
        return s

    h = Holder(FLOOD[:4], 8, idle)
    measure("ociosas", h.stop)
    h = Holder(FLOOD, 30, half_open, period=0.5)
    measure("lentas", h.stop)

    # eco: each of 32 threads pings with a 1 MB field and reads the answer, reconnecting.
    stop = threading.Event()
    big = masked(1, b'{"t":"ping","c0":"' + b"e" * 1_000_000 + b'"}')

    def echo(source):
        while not stop.is_set():
            try:
                s = idle(source)
                s.settimeout(5)
                while not stop.is_set():
                    s.sendall(big)
                    got = 0
                    while got < 1_000_000:
                        b = s.recv(1 << 20)
                        if not b:
                            raise OSError("closed")
                        got += len(b)
            except OSError:
                time.sleep(0.1)
    workers = [threading.Thread(target=echo, args=(FLOOD[i % 4],), daemon=True) for i in range(32)]
    for w in workers:
        w.start()

    def stop_echo():
        stop.set()
        for w in workers:
            w.join(timeout=10)
    measure("eco", stop_echo)

    # fila: answers of 900 KB left queued for readers that read 1 KB a second, then close.
    reply = masked(1, b'{"t":"ping","c0":"' + b"f" * 900_000 + b'"}') + masked(8, b"\x03\xe8")

    def queued(source):
        s = idle(source)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(reply)
        return s

    r = SlowReaders(FLOOD[:8], 32, queued, period=1.0)
    measure("fila", r.stop)
    sampler.stop()
    time.sleep(a.espera)
    out["rss_mb_%ds_depois" % int(a.espera)], out["threads_depois"] = status(pid)
    print(json.dumps(out, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
