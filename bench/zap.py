#!/usr/bin/env python3
"""Zapping benchmark: Quorvex's time from opening a live channel to its first frame, against
the mpv player's own time to first frame on the same live streams.

Makes two live HLS channels (2-s segments, red and blue pictures) with tools/gerar_stream.py,
serves them as endless live playlists with tools/servico_dados.py on 127.0.0.1, starts a
private Xvfb, then:
  - runs build/zap_bench (Quorvex's engine in a real window: open -> first matching frame);
  - drives one mpv process over its IPC socket: loadfile -> "playback-restart" (the first
    frame is ready), alternating the two channels as well.
Prints each median and the ratio.

  bench/zap.py [--build build] [--runs 9]
"""
import argparse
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


def start_service(root):
    p = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools", "servico_dados.py"), "--raiz", root,
                          "--ao-vivo", "/streams/"], stdout=subprocess.PIPE, text=True)
    line = p.stdout.readline().strip()
    assert line.startswith("porta="), line
    return p, int(line.split("=")[1])


def start_xvfb():
    r, w = os.pipe()
    p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x720x24", "-nolisten", "tcp"],
                         pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        return p, ":" + f.readline().strip()


class MpvIpc:
    def __init__(self, env, sock_path):
        self.proc = subprocess.Popen(
            ["mpv", "--no-config", "--idle=yes", "--force-window=yes", "--ao=null", "--hwdec=no",
             "--geometry=640x360", f"--input-ipc-server={sock_path}", "--really-quiet"], env=env)
        deadline = time.time() + 15
        while not os.path.exists(sock_path):
            if time.time() > deadline:
                raise RuntimeError("mpv did not open its IPC socket")
            time.sleep(0.05)
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(sock_path)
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


def mpv_times(env, urls, runs, tmp):
    ipc = MpvIpc(env, os.path.join(tmp, "mpv.sock"))
    times = []
    try:
        for i in range(runs):
            t0 = time.monotonic()
            ipc.send("loadfile", urls[i % 2])
            if not ipc.wait_event("playback-restart"):
                raise RuntimeError("mpv never showed the channel")
            times.append(time.monotonic() - t0)
    finally:
        ipc.close()
    return times


def quorvex_times(build, env, runs):
    out = subprocess.run([os.path.join(build, "zap_bench"), "--benchmark_format=json",
                          f"--benchmark_repetitions={runs}"], env=env, capture_output=True, text=True, check=True)
    doc = json.loads(out.stdout)
    times = {}
    for b in doc["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        times.setdefault(b["run_name"].split("/")[0], []).append(b["real_time"] / 1000.0)  # ms -> s
    return times


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=9)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="quorvex-zap-") as tmp:
        streams = os.path.join(tmp, "streams")
        for name, colour in (("vermelho", "red"), ("azul", "blue")):
            subprocess.run([sys.executable, os.path.join(ROOT, "tools", "gerar_stream.py"), "--saida", streams,
                            "--nome", name, "--cor", colour, "--segundos", "60"], check=True)
        svc, port = start_service(tmp)
        xvfb, display = start_xvfb()
        try:
            base = f"http://127.0.0.1:{port}/streams/"
            urls = [base + "vermelho.m3u8", base + "azul.m3u8"]
            env = dict(os.environ, DISPLAY=display, ZAP_VERMELHO=urls[0], ZAP_AZUL=urls[1],
                       ZAP_MORTO="http://127.0.0.1:1/morto.m3u8")
            q = quorvex_times(a.build, env, a.runs)
            m = mpv_times(env, urls, a.runs, tmp)
        finally:
            xvfb.terminate()
            svc.terminate()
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
