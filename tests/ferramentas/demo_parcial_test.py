#!/usr/bin/env python3
"""The demo's streams after a first run stopped by Ctrl+C: no playlist is left in place cut
short, and the next run makes again what an earlier one left missing or short."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools"))
import demo  # noqa: E402

# The length every stream of a folder must reach (channels, radios, on-demand titles).
KIND_SECONDS = {"streams": 60, "streams/radios": 30, "vod-streams": 600}


def playlists(root, staging):
    """The playlists under `root`: those in place, or (`staging`) those in hidden folders."""
    out = []
    for folder, dirs, files in os.walk(root):
        hidden = any(p.startswith(".") for p in os.path.relpath(folder, root).split(os.sep))
        if hidden == staging:
            out += [os.path.join(folder, f) for f in files if f.endswith(".m3u8")]
    return out


def write_playlist(path, seconds, segment=5):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write("#EXTM3U\n#EXT-X-TARGETDURATION:5\n")
        for i in range(int(seconds // segment)):
            f.write(f"#EXTINF:{segment:.6f},\nx-{i:03d}.ts\n")
        f.write("#EXT-X-ENDLIST\n")


class InterruptedRun(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="quorvex-demo-parcial-")
        self.addCleanup(shutil.rmtree, self.root, True)

    def test_ctrl_c_while_streams_are_made_leaves_none_cut_short(self):
        proc = subprocess.Popen([sys.executable, os.path.join(TOP, "tools", "demo.py"), "--saida", self.root,
                                 "--endereco", "http://127.0.0.1:1"], start_new_session=True,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and os.killpg(proc.pid, signal.SIGKILL))
        # Interrupt once ffmpeg has written a first segment's playlist, wherever it writes it.
        deadline = time.time() + 60
        while not (playlists(self.root, False) or playlists(self.root, True)) and time.time() < deadline:
            self.assertIsNone(proc.poll(), "the demo ended before making anything")
            time.sleep(0.02)
        os.killpg(proc.pid, signal.SIGINT)  # as Ctrl+C in a terminal: the demo and its ffmpegs
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        in_place = playlists(self.root, False)
        for path in in_place:
            kind = os.path.relpath(os.path.dirname(path), self.root)
            self.assertGreaterEqual(demo.playlist_seconds(path), KIND_SECONDS[kind] - 1,
                                    os.path.relpath(path, self.root))
        self.assertEqual(playlists(self.root, True), [], "staging left behind")
        # The next run makes exactly what is not in place.
        planned = {os.path.join(folder, f"{name}.m3u8") for _, folder, name, _, _ in demo.plan(self.root, "")}
        self.assertEqual(planned & set(in_place), set())
        self.assertEqual(len(planned) + len(in_place),
                         len(demo.CHANNELS) + len(demo.RADIOS) + len(demo.demo_catalogo.VOD_STREAMS))

    def test_streams_an_earlier_run_left_short_are_made_again(self):
        cases = [  # (stream, seconds in its playlist, made again)
            ("streams/quorvex-noticias.m3u8", 12, True),   # channel cut at its third segment
            ("streams/quorvex-esportes.m3u8", 60, False),
            ("streams/radios/canal-jazz.m3u8", 0, True),   # radio whose playlist holds nothing
            ("streams/radios/som-gospel.m3u8", 30, False),
            ("vod-streams/vale-1-1.m3u8", 300, True),
            ("vod-streams/vale-1-2.m3u8", 600, False),
        ]
        for rel, seconds, _ in cases:
            write_playlist(os.path.join(self.root, rel), seconds)
        planned = {os.path.relpath(os.path.join(folder, f"{name}.m3u8"), self.root)
                   for _, folder, name, _, _ in demo.plan(self.root, "")}
        for rel, seconds, again in cases:
            self.assertEqual(rel in planned, again, f"{rel} ({seconds} s)")


if __name__ == "__main__":
    unittest.main()
