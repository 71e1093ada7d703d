#!/usr/bin/env python3
"""Idle CPU against mpv: nothing playing, no input, a window open under a private Xvfb.

Each round runs Quorvex (no opening video, no telemetry, phone link and gamepad mapper
off, an empty configuration) and then `mpv --idle --force-window`, lets each settle for two
seconds and reads its CPU time over the window from the scheduler's per-thread nanosecond
counters (/proc's 10-ms ticks read an idle mpv as zero). Prints each side's share of one
core (medians) and the median of the rounds' ratios. Target: ratio at most 1.

    bench/mpv_ocioso.py [--segundos 30] [--rodadas 5] [--bin build/quorvex]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pares  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SETTLE_S = 2.0


def quorvex_env(base, root):
    return dict(base, APPDATA=root, XDG_CONFIG_HOME=os.path.join(root, "cfg"), TMPDIR=root,
                QUORV_CONFIG=os.path.join(root, "nenhum.json"), QUORV_SEM_ABERTURA="1",
                QUORV_SEM_TELEMETRIA="1", QUORVEX_SEM_CONNECT="1", QUORV_SEM_CONTROLE="1")


def idle_share(cmd, env, ready, seconds):
    """Share of one core (percent) that `cmd` uses over `seconds` once `ready()` holds."""
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.time() + 30
        while not ready():
            if time.time() > deadline or proc.poll() is not None:
                raise RuntimeError(f"{cmd[0]} did not start")
            time.sleep(0.05)
        time.sleep(SETTLE_S)
        t0, c0 = time.monotonic(), pares.cpu_seconds_fine(proc.pid)
        time.sleep(seconds)
        t1, c1 = time.monotonic(), pares.cpu_seconds_fine(proc.pid)
        return 100.0 * (c1 - c0) / (t1 - t0)
    finally:
        pares.stop(proc, 20)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--segundos", type=float, default=30.0)
    ap.add_argument("--rodadas", type=int, default=5)
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "build", "quorvex"))
    a = ap.parse_args()
    xvfb, display = pares.start_xvfb()
    ours, peer = [], []
    try:
        for r in range(a.rodadas):
            root = tempfile.mkdtemp(prefix="quorvex-ocioso-")
            try:
                env = quorvex_env(dict(os.environ, DISPLAY=display), root)
                marker = os.path.join(root, "Quorvex", "app-rodando.flag")
                ours.append(idle_share([a.bin], env, lambda: os.path.exists(marker), a.segundos))
                sock = os.path.join(root, "mpv.sock")
                peer.append(idle_share(
                    ["mpv", "--no-config", "--really-quiet", "--idle=yes", "--force-window=yes", "--gpu-sw",
                     "--vo=gpu", "--geometry=1280x720", f"--input-ipc-server={sock}"],
                    dict(os.environ, DISPLAY=display), lambda: os.path.exists(sock), a.segundos))
            finally:
                shutil.rmtree(root, ignore_errors=True)
            print(f"round {r + 1}: quorvex {ours[-1]:.4f} %, mpv {peer[-1]:.4f} %", flush=True)
    finally:
        xvfb.terminate()
    pares.report(f"idle CPU over {a.segundos:.0f} s", "% of a core", ours, peer, "mpv")
    return 0


if __name__ == "__main__":
    sys.exit(main())
