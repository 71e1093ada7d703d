"""What the bench runners share: a private Xvfb, CPU time and resident memory from /proc,
the machine's load, and the report of alternating rounds (each side's median and the median
of the rounds' own ratios: on a shared machine a round's two runs see about the same load)."""
import os
import signal
import statistics
import subprocess


def start_xvfb(size="1920x1080x24"):
    """A private X display; returns (process, ":N")."""
    r, w = os.pipe()
    p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", size, "-nolisten", "tcp", "-noreset"],
                         pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        return p, ":" + f.readline().strip()


def rss_mib(pid):
    """Resident memory of one process in MiB (0 when /proc doesn't say)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def cpu_seconds(pid):
    """User + system CPU seconds of one process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_seconds_fine(pid):
    """On-CPU seconds of a process's live threads, from the scheduler's nanosecond counters:
    /proc's ticks (10 ms) are too coarse for a process that is nearly idle. A thread that
    ends between two readings takes its time with it, so use this over windows where the
    threads stay (an idle program)."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total / 1e9


def stop(proc, timeout=30):
    """Ends a side's process the normal way (SIGTERM), killing it after `timeout` seconds."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def timed_run(cmd, env, out_file, timeout=120):
    """Runs `cmd` under /usr/bin/time; returns (cpu seconds, wall seconds, max RSS in MiB),
    children included."""
    subprocess.run(["/usr/bin/time", "-f", "%U %S %e %M", "-o", out_file, *cmd], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)
    user, system, wall, rss_kib = open(out_file).read().split()[-4:]
    return float(user) + float(system), float(wall), int(rss_kib) / 1024.0


def load():
    return "load average " + ", ".join(open("/proc/loadavg").read().split()[:3])


def report(title, unit, ours, peer, peer_name):
    """Prints both sides' medians and the median of the per-round ratios ours / peer."""
    med = statistics.median
    ratios = [a / b for a, b in zip(ours, peer) if b > 0]
    print(f"{title} ({len(ours)} alternating rounds, medians; {load()})")
    print(f"  quorvex:      {med(ours):.3f} {unit}   rounds: {' '.join(f'{x:.3f}' for x in ours)}")
    print(f"  {peer_name + ':':<13} {med(peer):.3f} {unit}   rounds: {' '.join(f'{x:.3f}' for x in peer)}")
    print(f"  ratio quorvex / {peer_name}: {med(ratios):.2f}" if ratios else "  ratio: n/a")
