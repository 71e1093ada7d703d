#!/usr/bin/env python3
"""The user's M3U playlist against a Node parser: 100,000 entries (about 20 MB), parse and
rebuild, each side a process of its own under /usr/bin/time, alternating rounds.

Quorvex: build/m3u_bench (read the file, parse, hand the channels to the live list,
rebuild). Peer: the npm package iptv-playlist-parser reading and parsing the same file,
installed on first use under ~/.cache/quorvex-bench/npm. Prints each side's CPU seconds
and peak memory (medians) and the median ratios. Targets: CPU ratio at most 0.1, and at
most 80 MiB.

    bench/m3u_lista.py [--rodadas 5] [--build build]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pares  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
NPM_DIR = os.path.expanduser("~/.cache/quorvex-bench/npm")
ENTRIES = 100_000
GROUPS = ["Esportes", "Filmes | Ação", "Séries", "Notícias 24h", "Kids", "Documentários", "Adultos XXX",
          "Canais Abertos", "Variedades", "Música", "Religiosos", "Internacionais"]
WORDS = ["Globo", "ESPN", "Canal", "Rede", "Sport", "Cinema", "Notícias", "Ação", "Comédia", "Clássicos", "Brasil",
         "Premium", "Kids", "Série"]
NODE_PARSE = """
const fs = require('fs');
const parser = require('iptv-playlist-parser');
const result = parser.parse(fs.readFileSync(process.argv[2], 'utf8'));
if (result.items.length < 1) process.exit(1);
"""


def write_playlist(path):
    rng = random.Random(42)
    with open(path, "w", encoding="utf-8") as f:
        f.write("#EXTM3U\n")
        for i in range(ENTRIES):
            name = f"{rng.choice(WORDS)} {rng.choice(WORDS)} {i}" + (" HD" if i % 3 else " FHD")
            f.write(f'#EXTINF:-1 tvg-id="c{i}" tvg-name="{name}" tvg-logo="http://logos.exemplo.net/canais/{i}.png" '
                    f'group-title="{rng.choice(GROUPS)}",{name}\n')
            f.write(f"http://servidor.exemplo.net:8080/live/usuario/senha/{100000 + i}.ts\n")


def ensure_peer():
    if not os.path.isdir(os.path.join(NPM_DIR, "node_modules", "iptv-playlist-parser")):
        os.makedirs(NPM_DIR, exist_ok=True)
        subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--prefix", NPM_DIR, "iptv-playlist-parser"],
                       check=True, stdout=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rodadas", type=int, default=5)
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    a = ap.parse_args()
    ensure_peer()
    work = tempfile.mkdtemp(prefix="quorvex-m3u-")
    try:
        playlist = os.path.join(work, "lista.m3u")
        write_playlist(playlist)
        script = os.path.join(work, "ler.js")
        with open(script, "w") as f:
            f.write(NODE_PARSE)
        ours, peer, ours_mib, peer_mib = [], [], [], []
        q_env = dict(os.environ, QUORV_BENCH_M3U=playlist)
        n_env = dict(os.environ, NODE_PATH=os.path.join(NPM_DIR, "node_modules"))
        for r in range(a.rodadas):
            cpu, _, mib = pares.timed_run([os.path.join(a.build, "m3u_bench")], q_env, os.path.join(work, "t"))
            ours.append(cpu)
            ours_mib.append(mib)
            cpu, _, mib = pares.timed_run(["node", script, playlist], n_env, os.path.join(work, "t"))
            peer.append(cpu)
            peer_mib.append(mib)
            print(f"round {r + 1}: quorvex {ours[-1]:.2f} s {ours_mib[-1]:.0f} MiB, "
                  f"iptv-playlist-parser {peer[-1]:.2f} s {peer_mib[-1]:.0f} MiB", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    pares.report(f"M3U of {ENTRIES} entries, parse + rebuild, process CPU", "s", ours, peer, "node parser")
    med = statistics.median
    print(f"  peak memory: quorvex {med(ours_mib):.0f} MiB, node parser {med(peer_mib):.0f} MiB, "
          f"ratio {med(a / b for a, b in zip(ours_mib, peer_mib)):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
