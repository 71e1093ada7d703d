#!/usr/bin/env python3
"""A live channel's pace on a slow computer: Quorvex against mpv, side by side.

The demo's live channel (640x360, 25 pictures a second, 4-s segments, served as an endless
live playlist by the fixture data service) plays under a private Xvfb with software OpenGL,
on ONE core shared with two busy loops. Quorvex plays it in its 1280x720 window, tuned by a
paired phone; mpv plays it in its own 1280x720 window (`--vo=gpu --gpu-sw --ao=null`) with
the options Quorvex gives libmpv (PLAYER_OPTIONS, kept in step with `fixed_options`).

Both positions are read the same way, once a second over libmpv's IPC socket: mpv gets
`--input-ipc-server`; Quorvex is given, as its libmpv file (QUORV_MPV), a small library
(bench/ritmo_espiao.c, built here) that is libmpv itself except that each new player also
opens an IPC socket. After a settling time each side is watched for `--segundos`; printed per
round and side: media seconds per wall second, how many of them came from skips ahead (a
gain over 3.5 s in a second), the pace between skips, pictures dropped, and how often the source was reopened (a
"start-file" after the first: a reconnect or a source switch) or the player went idle
(the channel given up). The target: Quorvex's pace as close to 1.0 as mpv's, with no reopen.

    bench/ritmo_ao_vivo.py [--segundos 40] [--rodadas 2] [--nucleo N] [--bin build/quorvex]
                           [--so-quorvex] [--assentar 8]

With --so-quorvex and a long --segundos (480) it is the long watch: Quorvex alone, and the
gaps between the segment fetches the data service saw.
"""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "apoio"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import gerar_stream  # noqa: E402
import pares  # noqa: E402
from apoio_rede import connect_phone, free_port  # noqa: E402

CHANNEL = "Quorvex Esportes"
STREAM = "quorvex-esportes"
# What Quorvex sets on every player (src/mpv/opcoes.cpp `fixed_options`, with hwdec, the
# downscaling, the deband filter and the rendering path as it chooses on a software renderer,
# and the sharpening off as it starts). Both play to the null
# sound output, which Quorvex gives no loudness filter; each line ends with the output and
# the audio filters the player really had.
PLAYER_OPTIONS = [
    "--profile=low-latency", "--video-latency-hacks=no", "--vd-lavc-threads=0", "--cache=yes",
    "--demuxer-max-bytes=64MiB", "--network-timeout=20",
    "--demuxer-lavf-o=fflags=+nobuffer,allowed_segment_extensions=ALL,extension_picky=0",
    "--hwdec=no", "--fbo-format=rgba16f", "--correct-downscaling=no", "--linear-downscaling=no",
    "--dscale=bilinear", "--deband=no", "--gpu-dumb-mode=auto", "--dither-depth=auto",
    "--scale=bilinear", "--cscale=bilinear"]


class Ipc:
    """One player's IPC socket: property reads, and the events seen meanwhile."""

    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX)
        self.s.connect(path)
        self.f = self.s.makefile("rb")
        self.id = 0
        self.events = []

    def get(self, name):
        self.id += 1
        self.s.sendall((json.dumps({"command": ["get_property", name], "request_id": self.id}) + "\n").encode())
        while True:
            line = self.f.readline()
            if not line:
                raise EOFError("the player closed its socket")
            m = json.loads(line)
            if "event" in m:
                self.events.append(m["event"])
            elif m.get("request_id") == self.id:
                return m.get("data")

    def close(self):
        self.s.close()


def playing_socket(folder, deadline):
    """The IPC socket of the player that plays the channel, once it has a position."""
    while time.time() < deadline:
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            try:
                ipc = Ipc(os.path.join(folder, name))
                path = ipc.get("path") or ""
                if STREAM in path and ipc.get("time-pos") is not None:
                    return ipc
                ipc.close()
            except (OSError, EOFError, ValueError):
                pass
        time.sleep(0.5)
    return None


def watch(ipc, seconds, settle):
    """Pace figures of one player over `seconds`, after `settle` seconds. Each second's gain
    counts; a jump back (the looped stream's new timeline) leaves that second out, a gain of
    more than 3.5 s counts as a skip ahead."""
    time.sleep(settle)
    ipc.events.clear()
    d0 = ipc.get("frame-drop-count") or 0
    t0 = time.monotonic()
    last, at = ipc.get("time-pos"), t0
    played = played_wall = skipped = skipped_wall = 0.0
    idle = False
    while time.monotonic() - t0 < seconds:
        time.sleep(1.0)
        pos, now = ipc.get("time-pos"), time.monotonic()
        idle = idle or ipc.get("idle-active") is True
        if pos is not None and last is not None:
            gain = pos - last
            if gain > 3.5:
                skipped, skipped_wall = skipped + gain, skipped_wall + (now - at)
            elif gain >= -1.0:
                played, played_wall = played + gain, played_wall + (now - at)
        last, at = pos, now
    wall = played_wall + skipped_wall
    return {"pace": (played + skipped) / wall if wall else 0.0,
            "clock": played / played_wall if played_wall else 0.0,
            "media": played + skipped, "wall": wall, "skipped": skipped,
            "drops": (ipc.get("frame-drop-count") or 0) - d0,
            "reopens": ipc.events.count("start-file"), "idle": idle,
            "sound": f"ao {ipc.get('current-ao') or 'none'}, "
                     f"af {','.join(f.get('name', '?') for f in ipc.get('af') or []) or 'none'}"}


def busy_loops(core, n=2):
    return [subprocess.Popen(["taskset", "-c", str(core), "sh", "-c", "while :; do :; done"])
            for _ in range(n)]


def run_quorvex(a, work, base, display, core, r):
    home = os.path.join(work, f"quorvex-{r}")
    data = os.path.join(home, "Quorvex")
    os.makedirs(data)
    with open(os.path.join(data, "connect-celulares.txt"), "w") as f:
        f.write("ritmo\t127.0.0.1")
    config = os.path.join(home, "config.json")
    with open(config, "w") as f:
        json.dump({"servico_dados": base}, f)
    ipc_dir = os.path.join(home, "ipc")
    os.makedirs(ipc_dir)
    port = free_port()
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUORV")}
    env.update({"DISPLAY": display, "APPDATA": home, "XDG_CONFIG_HOME": os.path.join(home, "cfg"),
                "QUORV_CONFIG": config, "QUORV_SEM_ABERTURA": "1", "QUORV_SEM_TELEMETRIA": "1",
                "QUORV_SEM_CONTROLE": "1", "QUORV_REMOTO_ENDERECO": "127.0.0.1",
                "QUORV_REMOTO_PORTA": str(free_port()), "QUORVEX_CONNECT_PORTA": str(port),
                "QUORVEX_CONNECT_ENDERECO": "127.0.0.1", "QUORV_MPV": os.path.join(work, "espiao.so"),
                "RITMO_IPC_DIR": ipc_dir,
                "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(home, "sem-barramento")})
    log = open(os.path.join(home, "stderr.txt"), "w")
    proc = subprocess.Popen(["taskset", "-c", str(core), a.bin], env=env, stdout=subprocess.DEVNULL,
                            stderr=log, start_new_session=True)
    try:
        phone = connect_phone(port, within=90, timeout=90)
        phone.send({"t": "hello", "cid": "ritmo", "name": "Ritmo"})
        phone.message()
        phone.send({"t": "tune", "channel": CHANNEL})
        ipc = playing_socket(ipc_dir, time.time() + 90)
        if not ipc:
            raise SystemExit("Quorvex never played the channel")
        return watch(ipc, a.segundos, a.assentar)
    finally:
        pares.stop(proc)
        log.close()


def run_mpv(a, work, base, display, core, r):
    ipc_path = os.path.join(work, f"mpv-{r}.sock")
    cmd = ["taskset", "-c", str(core), "mpv", "--no-config", "--really-quiet", "--vo=gpu", "--gpu-sw",
           "--ao=null", "--geometry=1280x720", f"--input-ipc-server={ipc_path}", *PLAYER_OPTIONS,
           f"{base}/streams/{STREAM}.m3u8"]
    proc = subprocess.Popen(cmd, env=dict(os.environ, DISPLAY=display), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = time.time() + 90
        ipc = None
        while time.time() < deadline and not ipc:
            time.sleep(0.5)
            try:
                ipc = Ipc(ipc_path)
                if ipc.get("time-pos") is None:
                    ipc.close()
                    ipc = None
            except OSError:
                ipc = None
        if not ipc:
            raise SystemExit("mpv never played the channel")
        return watch(ipc, a.segundos, a.assentar)
    finally:
        pares.stop(proc)


def fetch_gaps(base):
    """The longest gap, in seconds, between two segment fetches the data service saw."""
    import urllib.request
    with urllib.request.urlopen(base + "/__pedidos") as f:
        log = json.load(f)
    times = sorted(r["t"] for r in log
                   if r.get("caminho", "").startswith(f"/streams/{STREAM}-") and r.get("caminho", "").endswith(".ts"))
    return len(times), max((b - a for a, b in zip(times, times[1:])), default=0.0)


def line(name, f):
    return (f"{name:8} {f['pace']:.2f}x  ({f['media']:.1f} s of media in {f['wall']:.1f} s, "
            f"{f['skipped']:.1f} s of it skipped ahead; playing {f['clock']:.2f}x between skips; "
            f"{f['drops']} pictures dropped; "
            f"reopened {f['reopens']}x{'; GAVE UP (idle)' if f['idle'] else ''}; {f['sound']})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--segundos", type=float, default=40)
    ap.add_argument("--rodadas", type=int, default=2)
    ap.add_argument("--assentar", type=float, default=8, help="seconds played before the watch")
    ap.add_argument("--nucleo", type=int, default=None, help="the core (default: the last one allowed)")
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "quorvex"))
    ap.add_argument("--so-quorvex", action="store_true")
    a = ap.parse_args()
    a.bin = os.path.abspath(a.bin)
    core = a.nucleo if a.nucleo is not None else sorted(os.sched_getaffinity(0))[-1]
    work = tempfile.mkdtemp(prefix="quorvex-ritmo-")
    subprocess.run(["gcc", "-shared", "-fPIC", "-O1", "-o", os.path.join(work, "espiao.so"),
                    os.path.join(HERE, "ritmo_espiao.c"), "-lmpv", "-ldl"], check=True)
    served = os.path.join(work, "servido")
    kept = os.path.join(ROOT, "build", "ritmo-demo")
    if not os.path.exists(os.path.join(kept, f"{STREAM}.m3u8")):
        gerar_stream.build(kept, STREAM, "darkgreen", 60, "hls", "640x360", 523, segment=4)
    shutil.copytree(kept, os.path.join(served, "streams"))
    service = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools", "servico_dados.py"), "--raiz",
                                served, "--porta", "0", "--ao-vivo", "/streams/"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    base = "http://127.0.0.1:" + service.stdout.readline().strip().split("=", 1)[1]
    os.makedirs(os.path.join(served, "mirror"))
    with open(os.path.join(served, "mirror", "catalogo.txt"), "w", encoding="utf-8") as f:
        f.write(f"canal: {CHANNEL}\ncategoria: Esportes\nfonte: {base}/streams/{STREAM}.m3u8\n\n")
    xvfb, display = pares.start_xvfb()
    loops = busy_loops(core)
    print(f"core {core} shared with two busy loops; {a.segundos:.0f} s watched after {a.assentar:.0f} s; "
          f"software OpenGL under Xvfb", flush=True)
    try:
        for r in range(a.rodadas):
            import urllib.request
            urllib.request.urlopen(urllib.request.Request(base + "/__limpar", data=b"{}")).read()
            q = run_quorvex(a, work, base, display, core, r)
            print(f"round {r + 1}: " + line("Quorvex", q), flush=True)
            if a.so_quorvex:
                n, gap = fetch_gaps(base)
                print(f"         {n} segments fetched, longest gap between two {gap:.1f} s", flush=True)
                continue
            m = run_mpv(a, work, base, display, core, r)
            print(f"round {r + 1}: " + line("mpv", m), flush=True)
        print(pares.load())
    finally:
        for p in loops:
            p.kill()
        pares.stop(xvfb)
        service.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
