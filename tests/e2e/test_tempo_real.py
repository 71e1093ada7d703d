"""Playback keeps real time on a slow computer: software OpenGL (Xvfb's llvmpipe), the
default settings, and the player and its display confined to one core that two busy loops
keep busy (harder than two such cores, where the suite also runs). A film asked for by a
paired phone must advance at least 50 s in 60 s of wall time, as the phone's state reports
its position: late pictures are dropped, the timeline never slows. The load average is
printed, since other builds share the machine."""
import contextlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import Player, Xvfb, data_service, popen, serve_films, stop_data_service  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apoio"))
from apoio_rede import connect_phone, free_port  # noqa: E402
from test_connect_relay import next_message  # noqa: E402

FILM = "Aurora Boreal (2021)"
CORES = 1
LOOPS_PER_CORE = 2


@contextlib.contextmanager
def pinned_to_busy_cores(*pids):
    """This process (so the children it starts inside), and `pids`, on the first CORES
    cores allowed, each shared with LOOPS_PER_CORE busy loops."""
    allowed = os.sched_getaffinity(0)
    cores = sorted(allowed)[:CORES]
    loops = []
    try:
        for core in cores:
            for _ in range(LOOPS_PER_CORE):
                loops.append(popen(["taskset", "-c", str(core), "sh", "-c", "while :; do :; done"]))
        for pid in pids:
            os.sched_setaffinity(pid, cores)
        os.sched_setaffinity(0, cores)
        yield cores
    finally:
        os.sched_setaffinity(0, allowed)
        for p in loops:
            p.kill()
            p.wait()


def position(title):
    def wanted(m):
        v = m.get("vod") if m.get("t") == "state" else None
        return bool(v) and v.get("title") == title and m.get("playing") and v.get("pos", 0) > 0
    return wanted


class RealTime(unittest.TestCase):
    def test_sixty_seconds_play_fifty_seconds_of_media_or_more(self):
        served = tempfile.mkdtemp(prefix="quorvex-e2e-tempo-")
        svc, base = data_service(served)
        x = Xvfb()
        run = None
        try:
            serve_films(served, base, seconds=90)
            appdata = tempfile.mkdtemp(prefix="quorvex-e2e-")
            os.makedirs(os.path.join(appdata, "Quorvex"))
            with open(os.path.join(appdata, "Quorvex", "connect-celulares.txt"), "w") as f:
                f.write("e2e-tempo\t127.0.0.1")
            config = os.path.join(appdata, "config.json")
            with open(config, "w") as f:
                json.dump({"servico_dados": base}, f)
            port = free_port()
            with pinned_to_busy_cores(x.proc.pid):
                run = Player(x.display, appdata=appdata,
                             env={"QUORVEX_SEM_CONNECT": None, "QUORVEX_CONNECT_PORTA": str(port),
                                  "QUORVEX_CONNECT_ENDERECO": "127.0.0.1", "QUORV_CONFIG": config,
                                  "TMPDIR": appdata})
                self.watch(run, port)
            phone = self.phone
            phone.s.close()
            self.assertEqual(run.close()[0], 0)
        finally:
            if run:
                run.cleanup()
            x.close()
            stop_data_service(svc)
            shutil.rmtree(served, ignore_errors=True)

    def watch(self, run, port):
        """Plays the film for a minute and checks its pace."""
        run.window(timeout=60)
        phone = self.phone = connect_phone(port, within=60)
        phone.send({"t": "hello", "cid": "e2e-tempo", "name": "Tempo"})
        self.assertIsNotNone(next_message(phone, lambda m: m.get("t") == "welcome", time.time() + 30))
        phone.send({"t": "playVod", "key": f"quorvex|f|A|{FILM}"})
        first = next_message(phone, position(FILM), time.time() + 40)
        self.assertIsNotNone(first, "the film did not play")
        t0, p0 = time.monotonic(), first["vod"]["pos"]
        last = first
        seen = []

        def note(m):
            if m.get("t") == "state":
                seen.append((round(time.monotonic() - t0, 1), m.get("mode"), m.get("playing"),
                             (m.get("vod") or {}).get("pos")))
            return position(FILM)(m)
        while time.monotonic() - t0 < 60:
            phone.send({"t": "ping"})  # keeps the session from timing out
            m = next_message(phone, note, time.time() + 10)
            self.assertIsNotNone(m, f"the film stopped; states seen: {seen[-8:]}; {run.proc.poll()}")
            last = m
        wall = time.monotonic() - t0
        media = (last["vod"]["pos"] - p0) / 1000.0
        load = os.getloadavg()
        print(f"{media:.1f} s of media in {wall:.1f} s; load average {load}", file=sys.stderr)
        self.assertGreaterEqual(media / wall, 50 / 60,
                                f"{media:.1f} s of media in {wall:.1f} s (load average {load}); "
                                f"states: {seen}")


if __name__ == "__main__":
    unittest.main()
