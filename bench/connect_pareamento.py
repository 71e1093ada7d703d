#!/usr/bin/env python3
"""Pairing a new phone while strangers flood the phone link, against the link's harness in a
network namespace of its own with the strangers in a second one (both made and deleted here;
needs root). Each of N stranger addresses holds three WebSockets that say nothing (the
strangers' sessions fill, the rest are let in on trial) and one request head that never
ends, each opened again as the link closes it; with --gotejar the WebSockets start a frame at
once and never finish it; with --cabecas each address holds only two request heads that never
end (addresses the link holds nothing else of). Round after round, with a fresh flood in place, the owner chooses "Parear novo aparelho"
and a new phone from an address of its own says its hello, and again every second (as the
phone app does) until it hears "pending": the seconds from the opening to its window, and
how many rounds got none within 40 s. Each round's window is refused.

    bench/connect_pareamento.py [--harness build/ligacao_harness] [--enderecos 60]
                                [--rodadas 10] [--gotejar | --cabecas]
"""
import argparse
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "apoio"))
from inundacao import Holder, LanLink, upgrade_head  # noqa: E402
from rede_lan import Lan  # noqa: E402

NET = "10.231.0."
OWNER = NET + "2"
NEW_PHONES = [NET + str(n) for n in range(200, 250)]
WINDOW_WITHIN = 40.0


def owners_window(link, r):
    """Opens the way, then a new phone asks every second: seconds until "pending", or None.
    Its window is refused."""
    link.link.events.clear()
    link.link.command("pair")
    opened = time.time()
    source = NEW_PHONES[r % len(NEW_PHONES)]
    while time.time() - opened < WINDOW_WITHIN:
        asked = time.time()
        try:
            p = link.phone(source, timeout=2)
            try:
                if p.upgraded():
                    p.send({"t": "hello", "cid": f"novo-{r}", "name": "Novo"})
                    if p.message().get("t") == "pending":
                        got = time.time() - opened
                        event = link.link.event("PairingRequested", timeout=5)
                        if event:
                            link.link.command(f"refuse {event['id']}")
                        return round(got, 2)
            finally:
                p.close()
        except (OSError, ValueError, AssertionError):
            pass
        time.sleep(max(0.0, 1.0 - (time.time() - asked)))
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--harness", default=os.path.join(HERE, "..", "build", "ligacao_harness"))
    ap.add_argument("--enderecos", type=int, default=60)
    ap.add_argument("--rodadas", type=int, default=10)
    ap.add_argument("--gotejar", action="store_true")
    ap.add_argument("--cabecas", action="store_true")
    a = ap.parse_args()
    flood = [NET + str(n) for n in range(10, 10 + a.enderecos)]
    lan = Lan()
    try:
        lan.add_peer_addresses(flood + NEW_PHONES)
        link = LanLink(lan, a.harness, OWNER)
        try:
            return run(lan, link, flood, a)
        finally:
            link.close()
    finally:
        lan.close()


def run(lan, link, flood, a):
    start_of_frame = bytes([0x81, 0x80 | 60])  # a text frame of 60 bytes, never sent whole

    def idle(source):
        s = link.connect(source)
        s.sendall(upgrade_head(lan.tv_address, link.port) + (start_of_frame if a.gotejar else b""))
        return s

    def half_open(source):
        s = link.connect(source)
        s.sendall(b"GET / HTTP/1.1\r\n")
        return s

    took, held = [], []
    for r in range(a.rodadas):
        # A fresh flood each round, in place before the owner opens the way.
        holders = ([Holder(flood, 2, half_open, period=0.5)] if a.cabecas else
                   [Holder(flood, 3, idle), Holder(flood, 1, half_open, period=0.5)])
        try:
            time.sleep(5)
            held.append(sum(h.open_now() for h in holders))
            took.append(owners_window(link, r))
        finally:
            for h in holders:
                h.stop()
        print(f"round {r + 1}: {took[-1]} ({held[-1]} held)", file=sys.stderr)
        time.sleep(2)  # the link lets the last flood go
    done = [t for t in took if t is not None]
    print(json.dumps({
        "enderecos": a.enderecos, "gotejar": a.gotejar, "cabecas": a.cabecas, "conexoes_do_flood": min(held),
        "janela_s": took, "sem_janela_em_40s": len(took) - len(done),
        "mediana_s": round(statistics.median(done), 2) if done else None,
        "max_s": max(done) if done else None,
    }))
    return 0


if __name__ == "__main__":
    sys.exit(main())
