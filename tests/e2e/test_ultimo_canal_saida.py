"""The last channel survives a close while its write waits for the disk. The player's fsync of
"ultimo-canal.txt" is held (a preloaded shim, while a gate file exists): the remembered channel
starts and its write hangs on the disk, a zap starts the next one, whose write waits behind it,
and the player is closed. The close waits for both writes, and only then says the run ended
well (the running marker goes); the file then names the channel played last (what the next run
starts, as test_app_ao_vivo shows)."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import Xvfb, serve_test_channels  # noqa: E402
from test_app_telemetria import FixtureService, Run  # noqa: E402

SHIM = os.environ.get("QUORVEX_ATRASO_FSYNC",
                      os.path.join(os.path.dirname(__file__), "../../build/libatraso_fsync.so"))


def xdotool(display, *args):
    env = dict(os.environ, DISPLAY=display)
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=30)


def started(svc, title):
    """Whether the player reported `title` started (telemetry's play_ok)."""
    for r in svc.requests():
        if r["caminho"] == "/tel/v1/event":
            e = json.loads(r["corpo"])
            if e["type"] == "play_ok" and e["title"] == title:
                return True
    return False


def wait_until(done, timeout, what):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if done():
            return
        time.sleep(0.1)
    raise AssertionError(what)


class LastChannelAtExit(unittest.TestCase):
    def test_a_close_waits_for_the_last_channels_write(self):
        if not os.path.exists(SHIM):
            self.skipTest("the fsync shim is not built")
        served = tempfile.mkdtemp(prefix="quorvex-e2e-saida-")
        gate = os.path.join(served, "portao")
        x = Xvfb()
        svc = FixtureService(served)
        run = None
        try:
            serve_test_channels(served, svc.base, ("Canal A", "Canal B"))
            config = {"servico_dados": svc.base, "telemetria": svc.base + "/tel"}
            open(gate, "w").close()
            run = Run(x.display, config, {"LD_PRELOAD": SHIM, "ATRASO_FSYNC_NOME": "ultimo-canal.txt",
                                          "ATRASO_FSYNC_PORTAO": gate})
            os.makedirs(run.data, exist_ok=True)
            with open(os.path.join(run.data, "ultimo-canal.txt"), "w") as f:
                f.write("Canal A")

            def temporaries():
                return [n for n in os.listdir(run.data) if n.startswith("ultimo-canal.txt.")]

            # Canal A starts by itself; its write reaches the disk and is held there.
            wait_until(lambda: started(svc, "Canal A"), 60, "Canal A never started")
            wait_until(temporaries, 20, "Canal A's write never reached the disk")

            window = ""
            deadline = time.time() + 30
            while time.time() < deadline and not window:
                r = xdotool(x.display, "search", "--onlyvisible", "--pid", str(run.proc.pid))
                window = (r.stdout.split() or [""])[0]
                time.sleep(0.2)
            self.assertTrue(window, "the window did not appear")
            xdotool(x.display, "windowfocus", "--sync", window)
            xdotool(x.display, "key", "Next")  # Page Down: the next channel
            wait_until(lambda: started(svc, "Canal B"), 40, "the zap to Canal B never started")

            # Closed with Canal A's write held and Canal B's waiting behind it.
            run.proc.send_signal(signal.SIGTERM)
            time.sleep(1.0)
            self.assertIsNone(run.proc.poll(), "the player ended with its writes still held")
            # A run marked as ended well must have its last channel on the disk: killed now, the
            # next start would trust a stale file.
            self.assertTrue(os.path.exists(os.path.join(run.data, "app-rodando.flag")),
                            "the run was marked as ended well with its last channel still held")
            os.remove(gate)
            run.proc.communicate(timeout=60)
            self.assertEqual(run.proc.returncode, 0)
            with open(os.path.join(run.data, "ultimo-canal.txt")) as f:
                self.assertEqual(f.read().strip(), "Canal B")
            self.assertEqual(temporaries(), [])
        finally:
            if run:
                run.cleanup()
            svc.close()
            x.close()
            shutil.rmtree(served, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
