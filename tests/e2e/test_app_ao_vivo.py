"""The App drives the playback engine end to end: the catalogue arrives from the fixture
service, the last channel starts by itself on the real libmpv, and telemetry reports the
start ("play_start" is not announced for an automatic start; "play_ok" is), with no GPU
library probed on the software renderer."""
import json
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import Xvfb, serve_test_channels  # noqa: E402
from test_app_telemetria import FixtureService, Run  # noqa: E402


class LiveStart(unittest.TestCase):
    def test_last_channel_starts_and_is_reported(self):
        served = tempfile.mkdtemp(prefix="quorvex-e2e-aovivo-")
        x = Xvfb()
        svc = FixtureService(served)
        run = None
        try:
            serve_test_channels(served, svc.base, ("Canal Teste",))
            run = Run(x.display, {"servico_dados": svc.base, "telemetria": svc.base + "/tel"}, {})
            os.makedirs(run.data, exist_ok=True)
            with open(os.path.join(run.data, "ultimo-canal.txt"), "w") as f:
                f.write("Canal Teste")
            deadline = time.time() + 60
            ok = []
            while time.time() < deadline and not ok:
                events = [json.loads(r["corpo"]) for r in svc.requests() if r["caminho"] == "/tel/v1/event"]
                ok = [e for e in events if e["type"] == "play_ok"]
                time.sleep(0.2)
            self.assertTrue(ok, "the channel never reported its start")
            self.assertEqual(ok[0]["title"], "Canal Teste")
            self.assertEqual(ok[0]["kind"], "live")
            self.assertEqual(ok[0]["host"], "127.0.0.1")
            self.assertEqual(ok[0]["detail"], f"{ok[0]['ms']} ms")
            # Under Xvfb the renderer is a software one: with no hwdec configured, neither the
            # decoder nor the render context probes GPU libraries, whose failures would print.
            run.proc.send_signal(signal.SIGTERM)
            _, err = run.proc.communicate(timeout=20)
            self.assertEqual(run.proc.returncode, 0)
            for probe in ("libcuda", "VDPAU"):
                self.assertNotIn(probe, err)
        finally:
            if run:
                run.cleanup()
            svc.close()
            x.close()
            shutil.rmtree(served, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
