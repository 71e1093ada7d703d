#!/usr/bin/env python3
"""Idle cost of the player: nothing playing, no input, 30 s under a private Xvfb.

Reports, over the measured window (start-up excluded), the process's CPU time as a share
of one core (from /proc) and how often the GUI thread's event loop wakes: the number of
timed waits of that thread per second, counted with strace (the other waits of a frame are
round trips to the X server inside one frame). /usr/bin/time gives the whole run's figure.
The target: about four wake-ups a second and under 1 % of one core.

    bench/nucleo_ocioso.py [--segundos 30] [--bin build/quorvex]
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pares  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--segundos", type=float, default=30.0)
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "build", "quorvex"))
    args = ap.parse_args()

    root = tempfile.mkdtemp(prefix="quorvex-bench-")
    xvfb, display = pares.start_xvfb()
    env = dict(os.environ, DISPLAY=display, APPDATA=root, XDG_CONFIG_HOME=os.path.join(root, "cfg"), TMPDIR=root,
               QUORV_CONFIG=os.path.join(root, "nenhum.json"), QUORV_SEM_ABERTURA="1", QUORV_SEM_TELEMETRIA="1",
               QUORVEX_SEM_CONNECT="1", QUORV_SEM_CONTROLE="1")
    timing = os.path.join(root, "tempo.txt")
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%U %S %e", "-o", timing, args.bin], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # The player is the child of /usr/bin/time; wait for its App (the marker file).
        deadline = time.time() + 20
        while not os.path.exists(os.path.join(root, "Quorvex", "app-rodando.flag")):
            if time.time() > deadline:
                sys.exit("the player did not start")
            time.sleep(0.05)
        child = int(subprocess.check_output(["pgrep", "-P", str(proc.pid)]).split()[0])
        time.sleep(2)  # start-up settles
        # CPU first, untraced; then the wake-ups over a second window of the same length.
        t0, c0 = time.monotonic(), pares.cpu_seconds(child)
        time.sleep(args.segundos)
        t1, c1 = time.monotonic(), pares.cpu_seconds(child)
        trace = os.path.join(root, "strace.txt")
        t2 = time.monotonic()
        st = subprocess.Popen(["strace", "-p", str(child), "-e", "trace=poll,ppoll", "-o", trace],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(args.segundos)
        st.send_signal(signal.SIGINT)
        st.wait(timeout=10)
        t3 = time.monotonic()
        os.kill(child, signal.SIGTERM)
        proc.wait(timeout=20)
        user, system, elapsed = (float(x) for x in open(timing).read().split()[-3:])
        # Timed waits: the last argument of poll is not -1.
        waits = sum(1 for line in open(trace) if line.startswith("poll(") and not line.split(")", 1)[0].endswith(", -1"))
        print(json.dumps({
            "janela_s": round(t1 - t0, 1),
            "cpu_percent_de_um_nucleo": round(100.0 * (c1 - c0) / (t1 - t0), 2),
            "despertares_por_segundo": round(waits / (t3 - t2), 2),
            "execucao_inteira": {"s": elapsed, "cpu_usuario_s": user, "cpu_sistema_s": system},
        }))
    finally:
        if proc.poll() is None:
            proc.kill()
        xvfb.terminate()
        xvfb.wait(timeout=10)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
