#!/usr/bin/env python3
"""Start-up CPU against mpv under a private Xvfb, counted two ways, in alternating rounds.

Quorvex starts with no opening video, no telemetry, phone link and gamepad mapper off and an
empty configuration, in its 1280x720 window; mpv shows one 1280x720 picture (`--frames=1`,
`--geometry=1280x720`, software GL like ours) on the same display. Both windows cover the
same spot of the screen. CPU is user + system time of every thread of the process.

(a) launch -> first frame on screen. The runner starts the process and reads a patch of the
    screen that both windows cover back from the X server every few milliseconds (as bench/zap.py times a
    picture). The first frame is on screen when the patch differs from the empty screen and
    is not plain black (a mapped window nothing has drawn into yet). At that moment it reads
    the process's CPU time from /proc (clock ticks) and ends the process; what it does
    afterwards is not counted. Quorvex runs as a user would start it; mpv runs `--frames=1`
    with `--keep-open=always`, so it stays on its picture instead of tearing down while it
    is read.
(b) launch -> exit, the whole process: CPU from the process's own resource use once it has
    exited (wait4; children it waited for included). Quorvex runs with
    QUORV_SAIR_NO_PRIMEIRO_QUADRO: once its first frame is on screen it closes the way a
    user's close does (workers stopped, user data saved). mpv runs plain `--frames=1`: it
    exits after its one picture.

Each round runs Quorvex (a), mpv (a), Quorvex (b), mpv (b). Prints, for each measure, both
sides' medians, each round's figures, the median of the rounds' own ratios and the load
average; then the wall times of (b). Target: both ratios at most 1.

    bench/mpv_partida.py [--rodadas 7] [--bin build/quorvex]
"""
import argparse
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pares  # noqa: E402
from mpv_ocioso import quorvex_env  # noqa: E402
from zap import ScreenReader  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SCREEN = (1920, 1080)
# Both windows open centred, at (320, 180): this square lies over Quorvex's channel list
# panel and over the test picture's coloured left part.
PATCH_AT, PATCH = (360, 300), 96
POLL_S = 0.002
TIMEOUT_S = 60.0


class Patch(ScreenReader):
    """The square PATCH_AT of the screen, as raw 32-bit pixels."""

    def read(self):
        img = self.x.XGetImage(self.display, self.root, *PATCH_AT, PATCH, PATCH, 0xFFFFFFFF, 2)  # ZPixmap
        im = img.contents
        raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        self.x.XDestroyImage(img)
        return raw


def cpu_to_first_frame(cmd, env, screen, empty):
    """CPU seconds of `cmd` from launch until its first frame shows in the patch."""
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + TIMEOUT_S
        while True:
            patch = screen.read()
            if patch != empty and any(patch):
                return pares.cpu_seconds(proc.pid)
            if proc.poll() is not None:
                raise RuntimeError(f"{cmd[0]} exited before its first frame was on screen")
            if time.monotonic() > deadline:
                raise RuntimeError(f"{cmd[0]} showed no frame in {TIMEOUT_S:.0f} s")
            time.sleep(POLL_S)
    finally:
        pares.stop(proc, 30)


def cpu_to_exit(cmd, env):
    """(CPU seconds, wall seconds) of `cmd` from launch to exit, from its resource use."""
    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        _, status, usage = os.wait4(proc.pid, 0)
    except BaseException:
        proc.kill()
        proc.wait()
        raise
    proc.returncode = os.waitstatus_to_exitcode(status)
    wall = time.monotonic() - t0
    if proc.returncode != 0:
        raise RuntimeError(f"{cmd[0]} exited with {proc.returncode}")
    return usage.ru_utime + usage.ru_stime, wall


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rodadas", type=int, default=7)
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "build", "quorvex"))
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="quorvex-partida-")
    picture = os.path.join(work, "quadro.png")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1280x720",
                    "-frames:v", "1", picture], check=True)
    xvfb, display = pares.start_xvfb(f"{SCREEN[0]}x{SCREEN[1]}x24")
    mpv = ["mpv", "--no-config", "--really-quiet", "--gpu-sw", "--vo=gpu", "--ao=null", "--frames=1",
           "--geometry=1280x720"]
    mpv_env = dict(os.environ, DISPLAY=display)
    shown = {"quorvex": [], "mpv": []}
    whole = {"quorvex": [], "mpv": []}
    wall = {"quorvex": [], "mpv": []}
    try:
        screen = Patch(display)
        empty = screen.read()
        for r in range(a.rodadas):
            def env_for(tag, exit_switch):
                root = os.path.join(work, f"rodada{r}-{tag}")
                os.makedirs(root)
                env = quorvex_env(dict(os.environ, DISPLAY=display), root)
                return dict(env, QUORV_SAIR_NO_PRIMEIRO_QUADRO="1") if exit_switch else env

            shown["quorvex"].append(cpu_to_first_frame([a.bin], env_for("a", False), screen, empty))
            shown["mpv"].append(cpu_to_first_frame(mpv + ["--keep-open=always", picture], mpv_env, screen, empty))
            for side, cmd, env in (("quorvex", [a.bin], env_for("b", True)), ("mpv", mpv + [picture], mpv_env)):
                cpu, seconds = cpu_to_exit(cmd, env)
                whole[side].append(cpu)
                wall[side].append(seconds)
            print(f"round {r + 1}: to first frame quorvex {shown['quorvex'][-1]:.2f} s, mpv {shown['mpv'][-1]:.2f} s;"
                  f" to exit quorvex {whole['quorvex'][-1]:.2f} s, mpv {whole['mpv'][-1]:.2f} s", flush=True)
    finally:
        xvfb.terminate()
        shutil.rmtree(work, ignore_errors=True)
    pares.report("(a) start-up CPU, launch -> first frame on screen", "s", shown["quorvex"], shown["mpv"], "mpv")
    pares.report("(b) start-up CPU, launch -> exit (whole process)", "s", whole["quorvex"], whole["mpv"], "mpv")
    print(f"  wall of (b): quorvex {statistics.median(wall['quorvex']):.2f} s, "
          f"mpv {statistics.median(wall['mpv']):.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
