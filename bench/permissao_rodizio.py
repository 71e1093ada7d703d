#!/usr/bin/env python3
"""How long a device with many addresses keeps a permission window over the picture: the real
player in one network namespace, one device in another asking from 40 rotating addresses
through the web remote ("/permissao", kept waiting) and the phone link (a hello, kept open),
one request every half second, nobody answering. Samples the screen every few seconds and
prints the share of samples with a window on screen, and how many requests were answered
within 2 s (turned away at once) rather than left waiting.

Usage: sudo bench/permissao_rodizio.py [--bin build/quorvex] [--seconds 300]
Needs root (network namespaces), Xvfb, ffmpeg and xdotool, like the LAN tests."""
import argparse
import os
import socket
import sys
import threading
import time

ap = argparse.ArgumentParser()
ap.add_argument("--bin", default=None)
ap.add_argument("--seconds", type=float, default=300)
ap.add_argument("--sample-every", type=float, default=5)
args = ap.parse_args()
if args.bin:
    os.environ["QUORVEX_BIN"] = os.path.abspath(args.bin)

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(here, "..", "tests", "apoio"))
from apoio_e2e import Player, Xvfb, allow_button, grab  # noqa: E402
from apoio_rede import Phone, free_port  # noqa: E402
from rede_lan import Lan  # noqa: E402

ADDRESSES = [f"10.231.0.{n}" for n in range(10, 50)]
QUICK = 2.0
HOLD = 65


def main():
    lan = Lan()
    lan.add_peer_addresses(ADDRESSES)
    x = Xvfb()
    web, link = free_port(), free_port()
    with lan.tv():
        run = Player(x.display, env={"QUORVEX_SEM_CONNECT": None, "QUORVEX_CONNECT_PORTA": str(link),
                                     "QUORVEX_CONNECT_ENDERECO": "0.0.0.0", "QUORV_REMOTO_ENDERECO": "0.0.0.0",
                                     "QUORV_REMOTO_PORTA": str(web)})
        run.window(timeout=30)
    time.sleep(3)
    busy = set()
    lock = threading.Lock()
    counts = {"quick": 0, "waiting": 0}

    def web_request(source):
        body = "{}"
        request = (f"POST /permissao HTTP/1.1\r\nHost: {lan.tv_address}:{web}\r\n"
                   f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n{body}").encode()
        with lan.peer():
            s = socket.socket()
            s.bind((source, 0))
            s.settimeout(HOLD)
            try:
                s.connect((lan.tv_address, web))
            except OSError:
                s.close()
                return None
        start = time.time()
        try:
            s.sendall(request)
            s.recv(4096)
        except OSError:
            pass
        s.close()
        return time.time() - start

    def phone_request(source):
        try:
            with lan.peer():
                p = Phone(link, host=lan.tv_address, source=source, timeout=HOLD)
        except OSError:
            return None
        start = time.time()
        took = None
        try:
            p.send({"t": "hello", "cid": f"rodizio-{time.time()}", "name": "Celular"})
            first = p.message()
            took = time.time() - start
            if first.get("t") == "pending":
                p.frame()  # held until the answer or the time-out
        except (OSError, AssertionError, ValueError):
            pass
        p.close()
        return took

    def attacker(i, source):
        took = web_request(source) if i % 2 == 0 else phone_request(source)
        with lock:
            busy.discard(source)
            if took is not None:
                counts["quick" if took < QUICK else "waiting"] += 1

    tally = {"shown": 0, "samples": 0}
    end = time.time() + args.seconds

    def sampler():
        # Its own thread: a screenshot takes seconds on a loaded machine, and the requests
        # keep their pace meanwhile.
        while time.time() < end:
            started = time.time()
            # The display lives in this namespace: no namespace lock held while it grabs.
            b = allow_button(grab(x.display, os.path.join(run.appdata, "amostra.png")))
            # "Permitir" stands left of the centre; the empty live page's "Canais" chip at
            # the centre is not it.
            tally["samples"] += 1
            tally["shown"] += 1 if b and 640 < b[0] < 900 else 0
            time.sleep(max(0.0, started + args.sample_every - time.time()))

    watcher = threading.Thread(target=sampler, daemon=True)
    watcher.start()
    i = 0
    try:
        while time.time() < end:
            source = ADDRESSES[i % len(ADDRESSES)]
            with lock:
                free = source not in busy
                if free:
                    busy.add(source)
            if free:
                threading.Thread(target=attacker, args=(i, source), daemon=True).start()
            i += 1
            time.sleep(0.5)
        watcher.join()
        with lock:
            started_count = i
            waiting = counts["waiting"] + len(busy)  # still unanswered at the end
    finally:
        run.cleanup()
        x.close()
        lan.close()
    shown, samples = tally["shown"], tally["samples"]
    print(f"window on screen in {shown} of {samples} samples ({100.0 * shown / max(samples, 1):.0f}%) "
          f"over {args.seconds:.0f} s; {started_count} turns, requests answered within {QUICK:.0f} s: "
          f"{counts['quick']}, left waiting: {waiting}")


if __name__ == "__main__":
    main()
