"""Keys reach the App: on live TV, Down moves the channel list's cursor to the second
channel and Enter starts it on the real libmpv (it is then remembered as the last channel)."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import Xvfb, serve_test_channels  # noqa: E402
from test_app_telemetria import FixtureService, Run  # noqa: E402


def xdotool(display, *args):
    env = dict(os.environ, DISPLAY=display)
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=30)


class Keys(unittest.TestCase):
    def test_down_then_enter_starts_the_second_channel(self):
        served = tempfile.mkdtemp(prefix="quorvex-e2e-teclas-")
        x = Xvfb()
        svc = FixtureService(served)
        run = None
        try:
            serve_test_channels(served, svc.base, ("Canal A", "Canal B"))
            run = Run(x.display, {"servico_dados": svc.base}, {})

            deadline = time.time() + 30
            window = ""
            while time.time() < deadline and not window:
                r = xdotool(x.display, "search", "--onlyvisible", "--pid", str(run.proc.pid))
                window = (r.stdout.split() or [""])[0]
                time.sleep(0.2)
            self.assertTrue(window, "the window did not appear")
            deadline = time.time() + 30
            while time.time() < deadline and not any(r["caminho"] == "/mirror/catalogo.txt" for r in svc.requests()):
                time.sleep(0.2)
            time.sleep(1.5)  # the list is applied on the GUI thread's next frames
            self.assertFalse(os.path.exists(os.path.join(run.data, "ultimo-canal.txt")))

            xdotool(x.display, "windowfocus", "--sync", window)
            xdotool(x.display, "key", "--delay", "150", "Down", "Return")
            path = run.wait_file("ultimo-canal.txt", timeout=40)
            time.sleep(0.2)
            with open(path) as f:
                self.assertEqual(f.read().strip(), "Canal B")
            self.assertEqual(run.close(), 0)
        finally:
            if run:
                run.cleanup()
            svc.close()
            x.close()
            shutil.rmtree(served, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
