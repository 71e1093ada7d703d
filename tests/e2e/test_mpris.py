"""The desktop's media controls end to end: the real player under Xvfb on a private session
bus, its last channel (a live one, with a "file:" logo) starting by itself. Read and called
with gdbus as a desktop does, and watched with dbus-monitor: the channel's name in
Metadata and no "mpris:artUrl", CanPause false, Pause and Next change nothing, the channel's
arrival announced by exactly one PropertiesChanged and unchanged frames by none; a second
player on the same bus takes the ".instance<pid>" name."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import Player, Xvfb, popen, serve_test_channels  # noqa: E402

SOURCE = os.environ.get("QUORVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
NAME = "org.mpris.MediaPlayer2.quorvex"
PLAYER = "org.mpris.MediaPlayer2.Player"


class MediaControls(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="quorvex-e2e-mpris-")
        self.bus = popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.bus.stdout.readline().strip()
        self.assertTrue(self.address, "no private session bus")
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.x = Xvfb()
        served = os.path.join(self.tmp, "servido")
        self.svc = popen([sys.executable, os.path.join(SOURCE, "tools", "servico_dados.py"), "--raiz",
                          served, "--porta", "0", "--ao-vivo", "/streams/"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.svc.stdout.readline().strip()
        self.assertTrue(line.startswith("porta="), line)
        self.base = "http://127.0.0.1:" + line.split("=", 1)[1]
        serve_test_channels(served, self.base, ("Canal Teste",))
        catalogue = os.path.join(served, "mirror", "catalogo.txt")
        with open(catalogue, encoding="utf-8") as f:
            text = f.read()
        with open(catalogue, "w", encoding="utf-8") as f:
            f.write(text.replace("canal: Canal Teste\n", "canal: Canal Teste\nlogo: file:///etc/hostname\n"))
        self.monitor_log = os.path.join(self.tmp, "monitor.txt")
        self.monitor_out = open(self.monitor_log, "w")
        self.monitor = popen(["dbus-monitor", "--address", self.address,
                              "type='signal',interface='org.freedesktop.DBus.Properties',"
                              "member='PropertiesChanged',path='/org/mpris/MediaPlayer2'"],
                             stdout=self.monitor_out, stderr=subprocess.DEVNULL)
        self.players = []

    def tearDown(self):
        for p in self.players:
            p.cleanup()
        for proc in (self.monitor, self.svc, self.bus):
            proc.terminate()
            proc.wait(timeout=10)
        self.monitor_out.close()
        self.svc.stdout.close()
        self.bus.stdout.close()
        self.x.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, last_channel=None):
        appdata = tempfile.mkdtemp(prefix="app-", dir=self.tmp)
        if last_channel:
            os.makedirs(os.path.join(appdata, "Quorvex"))
            with open(os.path.join(appdata, "Quorvex", "ultimo-canal.txt"), "w") as f:
                f.write(last_channel)
        config = os.path.join(appdata, "config.json")
        with open(config, "w") as f:
            f.write('{"servico_dados": "%s"}' % self.base)
        p = Player(self.x.display, appdata=appdata,
                   env={"DBUS_SESSION_BUS_ADDRESS": self.address, "QUORV_CONFIG": config,
                        "QUORV_SEM_CONTROLE": "1"})
        self.players.append(p)
        return p

    def gdbus(self, *args, dest=NAME):
        r = subprocess.run(["gdbus", "call", "--session", "--dest", dest, *args], env=self.env,
                           capture_output=True, text=True, timeout=20)
        return r.stdout.strip() if r.returncode == 0 else None

    def get(self, prop):
        return self.gdbus("--object-path", "/org/mpris/MediaPlayer2", "--method",
                          "org.freedesktop.DBus.Properties.Get", PLAYER, prop)

    def call(self, method):
        return self.gdbus("--object-path", "/org/mpris/MediaPlayer2", "--method", f"{PLAYER}.{method}")

    def signals(self):
        """The PropertiesChanged signals seen so far, each as its text."""
        self.monitor_out.flush()
        with open(self.monitor_log, encoding="utf-8", errors="replace") as f:
            text = f.read()
        return [s for s in re.split(r"\n(?=signal )", text) if "member=PropertiesChanged" in s]

    def names(self):
        return self.gdbus("--object-path", "/org/freedesktop/DBus", "--method",
                          "org.freedesktop.DBus.ListNames", dest="org.freedesktop.DBus") or ""

    def test_live_channel_seen_and_left_alone_by_the_desktop(self):
        first = self.start("Canal Teste")
        deadline = time.time() + 60
        metadata = None
        while time.time() < deadline:
            metadata = self.get("Metadata")
            if metadata and "Canal Teste" in metadata:
                break
            time.sleep(0.2)
        self.assertIn("'xesam:title': <'Canal Teste'>", metadata or "", "the channel never showed")
        self.assertIn("'xesam:album': <'Quorvex'>", metadata)
        self.assertNotIn("mpris:artUrl", metadata, "a file: logo must not reach the desktop")
        self.assertEqual(self.get("CanPause"), "(<false>,)")
        self.assertEqual(self.get("CanControl"), "(<true>,)")
        self.assertEqual(self.get("PlaybackStatus"), "(<'Playing'>,)")
        time.sleep(0.3)  # the monitor catches up with the bus
        arrivals = [s for s in self.signals() if "Canal Teste" in s]
        self.assertEqual(len(arrivals), 1, arrivals)

        # Frames go on, a refused Pause and a Next arrive: nothing changes, nothing is sent.
        before = len(self.signals())
        self.assertIsNotNone(self.call("Pause"))
        self.assertIsNotNone(self.call("Next"))
        time.sleep(1.5)
        self.assertEqual(self.get("PlaybackStatus"), "(<'Playing'>,)")
        self.assertEqual(self.get("Metadata"), metadata)
        self.assertEqual(len(self.signals()), before, self.signals()[before:])

        second = self.start()
        wanted = f"{NAME}.instance{second.proc.pid}"
        deadline = time.time() + 30
        while time.time() < deadline and f"'{wanted}'" not in self.names():
            time.sleep(0.2)
        self.assertIn(f"'{wanted}'", self.names())
        self.assertEqual(second.close()[0], 0)
        self.assertEqual(first.close()[0], 0)


if __name__ == "__main__":
    unittest.main()
