#!/usr/bin/env python3
"""Zapping benchmark: Quorvex's time from opening a live channel to its first frame, against
the mpv player's own time to first frame on the same live streams.

Makes two live HLS channels (2-s segments, red and blue pictures) with tools/gerar_stream.py,
serves them as endless live playlists with tools/servico_dados.py on 127.0.0.1, starts a
private Xvfb, then:
  - runs build/zap_bench (Quorvex's engine in a real window: open -> first matching frame);
  - drives one mpv process over its IPC socket: loadfile -> "playback-restart" (the first
    frame is ready), alternating the two channels as well.
The end point both sides share is the picture on the X server's screen: a corner of the
window read back from the server (XGetImage on the root window, here through ctypes, in
zap_bench through Xlib) until it shows the channel's colour. Both sides run in
alternating rounds. Prints each median and the ratios.

With --comparar OTHER_BUILD... it times, in the same run, this build and each other one
(for example a worktree of an older commit, built on its own) against mpv: alternating
rounds of a few zaps each to the picture on screen, the order turned every round; medians,
each build against the first other one, and each against mpv.

With --rele it times instead our zap with the phone link running on loopback (the player
loads live playlists through the link's relay) against the link off (direct), on the same
screen end point: alternating rounds, each in a fresh process, the order swapped every
round. It prints both medians and the difference, then one playlist GET direct and through
the relay, which is the relay's own share (fetch, rewrite, its connection).

  bench/zap.py [--build build] [--runs 9]
  bench/zap.py --comparar ../old/build [--rodadas 6] [--por-rodada 12]
  bench/zap.py --rele [--rodadas 7] [--por-rodada 3]
"""
import argparse
import ctypes
import ctypes.util
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import pares  # noqa: E402


def start_service(root):
    p = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools", "servico_dados.py"), "--raiz", root,
                          "--ao-vivo", "/streams/"], stdout=subprocess.PIPE, text=True)
    line = p.stdout.readline().strip()
    assert line.startswith("porta="), line
    return p, int(line.split("=")[1])


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_uint8)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class ScreenReader:
    """The patch (10, 10)-(100, 60) of the screen, read back from the X server, as zap_bench does."""

    def __init__(self, display):
        x = ctypes.CDLL(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(_XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        self.x = x
        self.display = x.XOpenDisplay(display.encode())
        self.root = x.XDefaultRootWindow(self.display)

    def corner(self):
        img = self.x.XGetImage(self.display, self.root, 10, 10, 90, 50, 0xFFFFFFFF, 2)  # ZPixmap
        im = img.contents
        assert im.bits_per_pixel == 32, im.bits_per_pixel
        width, height, stride = im.width, im.height, im.bytes_per_line
        raw = ctypes.string_at(im.data, stride * height)
        self.x.XDestroyImage(img)
        n = width * height
        r = g = b = 0
        for y in range(height):
            row = raw[y * stride:y * stride + 4 * width]
            b += sum(row[0::4])
            g += sum(row[1::4])
            r += sum(row[2::4])
        return r / n, g / n, b / n


def is_colour(rgb, red):
    r, g, b = rgb
    return (r > 150 and g < 80 and b < 80) if red else (b > 150 and r < 80 and g < 80)


class MpvIpc:
    def __init__(self, env, sock_path):
        self.proc = subprocess.Popen(
            ["mpv", "--no-config", "--idle=yes", "--force-window=yes", "--ao=null", "--hwdec=no", "--gpu-sw",
             "--geometry=640x360+0+0", f"--input-ipc-server={sock_path}", "--really-quiet"], env=env)
        deadline = time.time() + 15
        while not os.path.exists(sock_path):
            if time.time() > deadline:
                raise RuntimeError("mpv did not open its IPC socket")
            time.sleep(0.05)
        while True:  # the socket file shows up a moment before mpv listens on it
            self.sock = socket.socket(socket.AF_UNIX)
            try:
                self.sock.connect(sock_path)
                break
            except ConnectionRefusedError:
                self.sock.close()
                if time.time() > deadline:
                    raise
                time.sleep(0.05)
        self.buf = b""

    def send(self, *cmd):
        self.sock.sendall(json.dumps({"command": list(cmd)}).encode() + b"\n")

    def wait_event(self, name, limit=20.0):
        deadline = time.time() + limit
        self.sock.settimeout(0.2)
        while time.time() < deadline:
            while b"\n" in self.buf:
                line, self.buf = self.buf.split(b"\n", 1)
                if json.loads(line).get("event") == name:
                    return True
            try:
                self.buf += self.sock.recv(65536)
            except socket.timeout:
                pass
        return False

    def close(self):
        self.send("quit")
        self.proc.wait(timeout=10)


def mpv_times(env, urls, runs, tmp, first):
    """(loadfile -> playback-restart, loadfile -> picture on screen) of each zap."""
    ipc = MpvIpc(env, os.path.join(tmp, "mpv.sock"))
    screen = ScreenReader(env["DISPLAY"])
    restart, shown = [], []
    try:
        for i in range(first, first + runs):
            red = i % 2 == 0
            t0 = time.monotonic()
            ipc.send("loadfile", urls[i % 2])
            if not ipc.wait_event("playback-restart"):
                raise RuntimeError("mpv never showed the channel")
            restart.append(time.monotonic() - t0)
            deadline = t0 + 20
            while not is_colour(screen.corner(), red):
                if time.monotonic() > deadline:
                    raise RuntimeError("mpv's picture never reached the screen")
            shown.append(time.monotonic() - t0)
    finally:
        ipc.close()
    return restart, shown


def quorvex_times(build, env, runs, only=None):
    cmd = [os.path.join(build, "zap_bench"), "--benchmark_format=json", f"--benchmark_repetitions={runs}"]
    if only:
        cmd.append(f"--benchmark_filter={only}")
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, check=True)
    doc = json.loads(out.stdout)
    times = {}
    for b in doc["benchmarks"]:
        if b.get("error_occurred"):
            print(f"{b['name']}: {b.get('error_message')}", file=sys.stderr)
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        times.setdefault(b["run_name"].split("/")[0], []).append(b["real_time"] / 1000.0)  # ms -> s
    return times


def relay_rounds(build, env, rounds, per_round):
    """(direct, relayed) medians of each round, in seconds."""
    direct, relayed = [], []
    names = {False: "BM_ZapToScreen", True: "BM_RelayedZapToScreen"}
    for r in range(rounds):
        got = {}
        for via_relay in ((False, True) if r % 2 == 0 else (True, False)):
            times = quorvex_times(build, env, per_round, "^" + names[via_relay]).get(names[via_relay])
            if not times:
                raise RuntimeError(f"{names[via_relay]} timed no zap")
            got[via_relay] = statistics.median(times)
        direct.append(got[False])
        relayed.append(got[True])
        print(f"round {r + 1}: direct {got[False] * 1000:.0f} ms, relayed {got[True] * 1000:.0f} ms, "
              f"added {(got[True] - got[False]) * 1000:+.0f} ms", flush=True)
    return direct, relayed


def report_relay(direct, relayed, playlists):
    med = statistics.median
    uptime = subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()
    print(f"zap, open -> picture on the X screen, link off (direct) against link on (relayed): "
          f"{len(direct)} alternating rounds, medians")
    print(f"  direct:  {med(direct) * 1000:.0f} ms   rounds: {' '.join(f'{x * 1000:.0f}' for x in direct)}")
    print(f"  relayed: {med(relayed) * 1000:.0f} ms   rounds: {' '.join(f'{x * 1000:.0f}' for x in relayed)}")
    added = med(relayed) - med(direct)
    per_round = med([b - a for a, b in zip(direct, relayed)])
    print(f"  added by the relay: {added * 1000:+.0f} ms (median of the rounds' own differences "
          f"{per_round * 1000:+.0f} ms; target under 50 ms)")
    for name, label in (("BM_PlaylistDirect", "playlist GET direct"), ("BM_PlaylistRelayed", "playlist GET relayed")):
        if playlists.get(name):
            print(f"  {label}: median {med(playlists[name]) * 1000:.1f} ms over {len(playlists[name])} runs of 20")
    print(f"  {uptime}")


def compare_rounds(builds, env, urls, rounds, per_round, tmp):
    """Per side (each build, then mpv), the median of each round, in seconds."""
    sides = [("build", b) for b in builds] + [("mpv", None)]
    medians = {i: [] for i in range(len(sides))}
    for r in range(rounds):
        order = list(range(len(sides)))
        order = order[r % len(order):] + order[:r % len(order)]
        for i in order:
            kind, build = sides[i]
            if kind == "mpv":
                _, times = mpv_times(env, urls, per_round, tmp, r)
            else:
                times = quorvex_times(build, env, per_round, "^BM_ZapToScreen(/|$)").get("BM_ZapToScreen")
                if not times:
                    raise RuntimeError(f"{build}: no zap timed")
            medians[i].append(statistics.median(times))
        print(f"round {r + 1}: " + ", ".join(
            f"{'mpv' if sides[i][0] == 'mpv' else sides[i][1]} {medians[i][-1] * 1000:.0f} ms"
            for i in range(len(sides))), flush=True)
    return sides, medians


def report_compare(sides, medians):
    med = statistics.median
    print("zap, open -> picture on the X screen, side by side in one run: median of the rounds' medians")
    mpv_med = med(medians[len(sides) - 1])
    base = med(medians[1]) if len(sides) > 2 else None
    for i, (kind, build) in enumerate(sides):
        m = med(medians[i])
        rounds = " ".join(f"{x * 1000:.0f}" for x in medians[i])
        extra = ""
        if kind != "mpv":
            extra = f"  {m / mpv_med:.2f}x mpv"
            if base and i != 1:
                extra += f", {m / base:.2f}x {sides[1][1]}"
        print(f"  {'mpv' if kind == 'mpv' else build}: {m * 1000:.0f} ms{extra}   rounds: {rounds}")
    print(f"  {subprocess.run(['uptime'], capture_output=True, text=True).stdout.strip()}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--rodadas", type=int, default=5, help="alternating rounds of the on-screen end point")
    ap.add_argument("--rele", action="store_true", help="link on (through the relay) against link off")
    ap.add_argument("--por-rodada", type=int, default=3, help="zaps per side in a --rele or --comparar round")
    ap.add_argument("--comparar", nargs="+", metavar="BUILD", help="other builds timed beside this one")
    a = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="quorvex-zap-") as tmp:
        streams = os.path.join(tmp, "streams")
        for name, colour in (("vermelho", "red"), ("azul", "blue")):
            subprocess.run([sys.executable, os.path.join(ROOT, "tools", "gerar_stream.py"), "--saida", streams,
                            "--nome", name, "--cor", colour, "--segundos", "60"], check=True)
        svc, port = start_service(tmp)
        xvfb, display = pares.start_xvfb("1280x720x24")
        try:
            base = f"http://127.0.0.1:{port}/streams/"
            urls = [base + "vermelho.m3u8", base + "azul.m3u8"]
            env = dict(os.environ, DISPLAY=display, ZAP_VERMELHO=urls[0], ZAP_AZUL=urls[1],
                       ZAP_MORTO="http://127.0.0.1:1/morto.m3u8")
            if a.comparar:
                sides, medians = compare_rounds([a.build] + a.comparar, env, urls, a.rodadas, a.por_rodada, tmp)
                report_compare(sides, medians)
                return 0
            if a.rele:
                # The link writes its id file: keep it in the run's folder.
                env["XDG_DATA_HOME"] = os.path.join(tmp, "dados")
                env.pop("APPDATA", None)
                direct, relayed = relay_rounds(a.build, env, a.rodadas, a.por_rodada)
                playlists = quorvex_times(a.build, env, 5, "^BM_Playlist")
                report_relay(direct, relayed, playlists)
                return 0
            q = quorvex_times(a.build, env, a.runs, "^BM_(Zap|Dead)")
            m, _ = mpv_times(env, urls, a.runs, tmp, 0)
            # The shared end point: rounds of a few zaps on each side, one side after the other.
            ours_screen, peer_screen = [], []
            for r in range(a.rodadas):
                ours = quorvex_times(a.build, env, 3, "BM_ZapToScreen")["BM_ZapToScreen"]
                _, peer = mpv_times(env, urls, 3, tmp, r)
                ours_screen.append(statistics.median(ours))
                peer_screen.append(statistics.median(peer))
                print(f"round {r + 1}: quorvex {ours_screen[-1] * 1000:.0f} ms, mpv {peer_screen[-1] * 1000:.0f} ms "
                      "to the picture on screen", flush=True)
        finally:
            xvfb.terminate()
            svc.terminate()
    pares.report("zap, open -> picture on the X screen (s)", "s", ours_screen, peer_screen, "mpv")
    med = {k: statistics.median(v) for k, v in q.items()}
    mpv_med = statistics.median(m)
    frame = med.get("BM_ZapToFirstFrame")
    for k, v in sorted(med.items()):
        print(f"{k}: median {v * 1000:.0f} ms over {len(q[k])} runs")
    print(f"mpv loadfile -> playback-restart: median {mpv_med * 1000:.0f} ms over {len(m)} runs")
    if frame:
        print(f"ratio (Quorvex first frame / mpv): {frame / mpv_med:.2f}")
    restart = med.get("BM_ZapToPlaybackRestart")
    if restart:
        print(f"ratio (Quorvex playback restart / mpv, the same event): {restart / mpv_med:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
