#!/usr/bin/env python3
"""Start-up CPU against mpv: launch -> first frame on screen -> exit, under a private Xvfb.

Quorvex starts with no opening video, no telemetry, phone link and gamepad mapper off and
an empty configuration, and closes once its first frame is on screen
(QUORV_SAIR_NO_PRIMEIRO_QUADRO). mpv shows one 1280x720 picture and exits
(`--frames=1`). Both run under /usr/bin/time, alternating; prints each side's CPU seconds
(user + system, medians), wall seconds and the median of the rounds' CPU ratios.
Target: ratio at most 1.

    bench/mpv_partida.py [--rodadas 7] [--bin build/quorvex]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pares  # noqa: E402
from mpv_ocioso import quorvex_env  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rodadas", type=int, default=7)
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "build", "quorvex"))
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="quorvex-partida-")
    picture = os.path.join(work, "quadro.png")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1280x720",
                    "-frames:v", "1", picture], check=True)
    xvfb, display = pares.start_xvfb()
    ours, peer, ours_wall, peer_wall = [], [], [], []
    try:
        for r in range(a.rodadas):
            root = os.path.join(work, f"rodada{r}")
            os.makedirs(root)
            env = dict(quorvex_env(dict(os.environ, DISPLAY=display), root), QUORV_SAIR_NO_PRIMEIRO_QUADRO="1")
            cpu, wall, _ = pares.timed_run([a.bin], env, os.path.join(work, "t"))
            ours.append(cpu)
            ours_wall.append(wall)
            cpu, wall, _ = pares.timed_run(
                ["mpv", "--no-config", "--really-quiet", "--gpu-sw", "--vo=gpu", "--ao=null", "--frames=1",
                 "--geometry=1280x720", picture], dict(os.environ, DISPLAY=display), os.path.join(work, "t"))
            peer.append(cpu)
            peer_wall.append(wall)
            print(f"round {r + 1}: quorvex {ours[-1]:.2f} s cpu, mpv {peer[-1]:.2f} s cpu", flush=True)
    finally:
        xvfb.terminate()
        shutil.rmtree(work, ignore_errors=True)
    pares.report("start-up CPU, launch -> first frame -> exit", "s", ours, peer, "mpv")
    print(f"  wall: quorvex {statistics.median(ours_wall):.2f} s, mpv {statistics.median(peer_wall):.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
