"""The desktop's media controls end to end: the real player under Xvfb on a private session
bus, read and called with gdbus as a desktop does, and watched with dbus-monitor.
- Its last channel (a live one, with a "file:" logo) starting by itself: the channel's name
  in Metadata and no "mpris:artUrl", CanPause false, Pause and Next change nothing, the
  channel's arrival announced by exactly one PropertiesChanged and unchanged frames by none;
  a second player on the same bus takes the ".instance<pid>" name.
- A film started from the films page: Pause freezes the picture ("Paused", announced once),
  PlayPause starts it again ("Playing"), Next changes nothing, and its end is announced by
  exactly one "Stopped".
- Without a session bus the player still starts and draws."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import (Player, Xvfb, data_service, grab, play_second_film, popen, serve_films,  # noqa: E402
                       serve_test_channels, xdotool)

SOURCE = os.environ.get("QUORVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
NAME = "org.mpris.MediaPlayer2.quorvex"
PLAYER = "org.mpris.MediaPlayer2.Player"
FILM_SECONDS = 60
TRACK = re.compile(r"'mpris:trackid': <objectpath '([^']*)'>")


class MediaControls(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="quorvex-e2e-mpris-")
        self.bus = popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.bus.stdout.readline().strip()
        self.assertTrue(self.address, "no private session bus")
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.x = Xvfb()
        self.served = os.path.join(self.tmp, "servido")
        self.svc, self.base = data_service(self.served, "--ao-vivo", "/streams/")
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

    def start(self, last_channel=None, env=None, config=None):
        appdata = tempfile.mkdtemp(prefix="app-", dir=self.tmp)
        if last_channel:
            os.makedirs(os.path.join(appdata, "Quorvex"))
            with open(os.path.join(appdata, "Quorvex", "ultimo-canal.txt"), "w") as f:
                f.write(last_channel)
        config_file = os.path.join(appdata, "config.json")
        with open(config_file, "w") as f:
            json.dump({"servico_dados": self.base, **(config or {})}, f)
        p = Player(self.x.display, appdata=appdata,
                   env={"DBUS_SESSION_BUS_ADDRESS": self.address, "QUORV_CONFIG": config_file,
                        "QUORV_SEM_CONTROLE": "1", **(env or {})})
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

    def signals_with(self, text, timeout=10, settle=0.5):
        """The signals holding `text`, once the monitor has written at least one and `settle`
        more seconds have passed, so a repeat sent just after the first is counted too."""
        deadline = time.time() + timeout
        while not [s for s in self.signals() if text in s] and time.time() < deadline:
            time.sleep(0.1)
        time.sleep(settle)
        return [s for s in self.signals() if text in s]

    def names(self):
        return self.gdbus("--object-path", "/org/freedesktop/DBus", "--method",
                          "org.freedesktop.DBus.ListNames", dest="org.freedesktop.DBus") or ""

    def test_live_channel_seen_and_left_alone_by_the_desktop(self):
        serve_test_channels(self.served, self.base, ("Canal Teste",))
        catalogue = os.path.join(self.served, "mirror", "catalogo.txt")
        with open(catalogue, encoding="utf-8") as f:
            text = f.read()
        with open(catalogue, "w", encoding="utf-8") as f:
            f.write(text.replace("canal: Canal Teste\n", "canal: Canal Teste\nlogo: file:///etc/hostname\n"))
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
        arrivals = self.signals_with("Canal Teste")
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

    def wait_for(self, prop, wanted, timeout):
        """The property's value once `wanted` is in it, or its last value at the deadline."""
        deadline = time.time() + timeout
        value = self.get(prop)
        while (value is None or wanted not in value) and time.time() < deadline:
            time.sleep(0.1)
            value = self.get(prop)
        return value

    def clock(self):
        """The part of the screen where the film's running clock is drawn."""
        w, h, raw = grab(self.x.display, os.path.join(self.tmp, "tela.png"))
        band = range(h * 55 // 100, h * 80 // 100)
        return b"".join(raw[(y * w + w * 3 // 10) * 3:(y * w + w * 7 // 10) * 3] for y in band)

    def clock_runs(self, timeout):
        """True once two grabs of the clock differ; False at the deadline."""
        deadline = time.time() + timeout
        last = self.clock()
        while time.time() < deadline:
            time.sleep(0.3)
            now = self.clock()
            if now != last:
                return True
            last = now
        return False

    def test_on_demand_title_paused_and_resumed_by_the_desktop(self):
        # Long enough that a busy computer's slow screen grabs can't run it out before the
        # checks; its end is reached by seeking.
        serve_films(self.served, self.base, seconds=FILM_SECONDS)
        run = self.start(env={"QUORV_ABA": "filmes", "TMPDIR": self.tmp}, config={"pasta_secoes": "secoes"})
        play_second_film(run, self.x.display, run.window(timeout=30), os.path.join(self.tmp, "ficha.png"),
                         started=lambda: "Estrada Vermelha" in (self.get("Metadata") or ""))
        metadata = self.get("Metadata")
        self.assertIn("'xesam:title': <'Estrada Vermelha'>", metadata or "", "the film never showed")
        self.assertEqual(self.get("CanPause"), "(<true>,)")
        self.assertTrue(self.clock_runs(20), "the film never moved")

        # Pause freezes the picture; PlayPause on a paused title plays it again.
        self.assertIsNotNone(self.call("Pause"))
        self.assertEqual(self.wait_for("PlaybackStatus", "Paused", 10), "(<'Paused'>,)")
        time.sleep(0.5)  # the frame that was on its way
        self.assertFalse(self.clock_runs(1.5), "the picture went on while paused")
        self.assertIsNotNone(self.call("PlayPause"))
        self.assertEqual(self.wait_for("PlaybackStatus", "Playing", 10), "(<'Playing'>,)")
        self.assertTrue(self.clock_runs(10), "the film did not start again")
        paused = self.signals_with('"Paused"')
        self.assertEqual(len(paused), 1, paused)

        # Next is accepted and changes nothing (the cover may still arrive, on the same track).
        track = TRACK.search(self.get("Metadata")).group(1)
        self.assertIsNotNone(self.call("Next"))
        time.sleep(0.5)
        self.assertEqual(self.get("PlaybackStatus"), "(<'Playing'>,)")
        metadata = self.get("Metadata")
        self.assertEqual(TRACK.search(metadata).group(1), track)
        self.assertIn("'xesam:title': <'Estrada Vermelha'>", metadata)

        # The end of the film (sought to with the arrow key) clears the display once.
        xdotool(run.env, "key", "--delay", "200", *["Right"] * (FILM_SECONDS // 10 + 1))
        self.assertEqual(self.wait_for("PlaybackStatus", "Stopped", FILM_SECONDS + 10), "(<'Stopped'>,)")
        self.assertEqual(self.get("CanPause"), "(<false>,)")
        metadata = self.get("Metadata") or ""
        self.assertEqual(TRACK.findall(metadata), ["/org/mpris/MediaPlayer2/TrackList/NoTrack"], metadata)
        self.assertNotIn("xesam:", metadata)
        time.sleep(1)  # frames go on
        stopped = [s for s in self.signals() if '"Stopped"' in s]
        self.assertEqual(len(stopped), 1, stopped)
        self.assertEqual(run.close()[0], 0)

    def test_without_a_bus_the_player_starts_and_draws(self):
        run = self.start(env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.tmp, "sem-barramento"),
                              "QUORV_SAIR_NO_PRIMEIRO_QUADRO": "1"})
        _, err = run.proc.communicate(timeout=60)
        self.assertEqual(run.proc.returncode, 0, err[-2000:])


if __name__ == "__main__":
    unittest.main()
