#!/usr/bin/env python3
"""Frame time of the live page (channel list + player screen, 100 and 100,000 channels,
searching or not) in the headless harness: build/telas_bench run several times; prints
each run's 99th percentile and mean of the frame's thread CPU time, and their medians.
There is no peer for this row. Target: p99 at most 4 ms with 100,000 channels.

    bench/quadro_p99.py [--rodadas 5] [--build build]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pares  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rodadas", type=int, default=5)
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    a = ap.parse_args()
    runs = {}
    for _ in range(a.rodadas):
        out = subprocess.run([os.path.join(a.build, "telas_bench"), "--benchmark_format=json",
                              "--benchmark_filter=BM_LivePage"], capture_output=True, text=True, check=True)
        for b in json.loads(out.stdout)["benchmarks"]:
            runs.setdefault(b["name"], []).append((b["p99_ms"], b["cpu_time"]))
    print(f"live page frame, thread CPU ({a.rodadas} runs of 300 frames, medians; {pares.load()})")
    for name, rs in runs.items():
        p99s = [p for p, _ in rs]
        means = [m for _, m in rs]
        print(f"  {name}: p99 {statistics.median(p99s):.2f} ms (runs {' '.join(f'{x:.2f}' for x in p99s)}), "
              f"mean {statistics.median(means):.2f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
