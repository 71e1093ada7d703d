"""The App end to end: built on the first frame (marker and device id written), the hello
posted to the fixture service when telemetry is configured, nothing posted when
QUORV_SEM_TELEMETRIA is set."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import BIN, Xvfb, data_service, popen, stop_data_service, wait_for_file  # noqa: E402

SOURCE = os.environ.get("QUORVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))


class FixtureService:
    def __init__(self, root):
        self.proc, self.base = data_service(root)

    def requests(self):
        with urllib.request.urlopen(self.base + "/__pedidos", timeout=10) as r:
            return json.loads(r.read())

    def close(self):
        stop_data_service(self.proc)


class Run:
    """The real player with its own data folder and configuration file."""

    def __init__(self, display, config, extra_env):
        self.root = tempfile.mkdtemp(prefix="quorvex-e2e-app-")
        self.data = os.path.join(self.root, "Quorvex")
        config_path = os.path.join(self.root, "config.json")
        with open(config_path, "w") as f:
            json.dump(config, f)
        env = dict(os.environ)
        for k in ("QUORV_SEM_TELEMETRIA", "QUORV_FOTO", "QUORV_ABA"):
            env.pop(k, None)
        env.update({"DISPLAY": display, "APPDATA": self.root, "XDG_CONFIG_HOME": os.path.join(self.root, "cfg"),
                    "TMPDIR": self.root, "QUORV_CONFIG": config_path, "QUORV_SEM_ABERTURA": "1",
                    "QUORVEX_SEM_CONNECT": "1", "QUORV_SEM_CONTROLE": "1"})
        env.update(extra_env)
        self.proc = popen([BIN], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def wait_file(self, name, timeout=20):
        return wait_for_file(self.data, name, timeout)

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.communicate(timeout=20)
        return self.proc.returncode

    def cleanup(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate(timeout=10)
        shutil.rmtree(self.root, ignore_errors=True)


class AppStart(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = Xvfb()
        cls.served = tempfile.mkdtemp(prefix="quorvex-e2e-servico-")
        cls.svc = FixtureService(cls.served)

    @classmethod
    def tearDownClass(cls):
        cls.svc.close()
        cls.x.close()
        shutil.rmtree(cls.served, ignore_errors=True)

    def hellos(self):
        return [r for r in self.svc.requests() if r["caminho"] == "/tel/v1/hello"]

    def test_builds_the_app_and_says_hello(self):
        before = len(self.hellos())
        run = Run(self.x.display, {"telemetria": self.svc.base + "/tel"}, {"LANG": "pt_BR.UTF-8"})
        try:
            with open(run.wait_file("app-rodando.flag")) as f:
                self.assertEqual(f.read(), "1")
            device = run.wait_file("aparelho.txt")
            deadline = time.time() + 20
            while time.time() < deadline and len(self.hellos()) == before:
                time.sleep(0.1)
            hellos = self.hellos()[before:]
            self.assertEqual(len(hellos), 1)
            with open(device) as f:
                device_id = f.read()
            self.assertRegex(device_id, r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
            body = hellos[0]["corpo"]
            doc = json.loads(body)
            self.assertEqual(doc["deviceId"], device_id)
            self.assertEqual(doc["lang"], "pt_BR.UTF-8")
            self.assertEqual(body, json.dumps(doc, separators=(",", ":"), sort_keys=True, ensure_ascii=False))
            self.assertEqual(run.close(), 0)
            self.assertFalse(os.path.exists(os.path.join(run.data, "app-rodando.flag")))
        finally:
            run.cleanup()

    def test_switched_off_posts_nothing(self):
        before = len(self.svc.requests())
        run = Run(self.x.display, {"telemetria": self.svc.base + "/tel"}, {"QUORV_SEM_TELEMETRIA": ""})
        try:
            run.wait_file("app-rodando.flag")
            time.sleep(2)
            self.assertEqual(run.close(), 0)
            time.sleep(0.5)
            self.assertEqual(len(self.svc.requests()), before)
            self.assertFalse(os.path.exists(os.path.join(run.data, "aparelho.txt")))
        finally:
            run.cleanup()


if __name__ == "__main__":
    unittest.main()
