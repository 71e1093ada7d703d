"""Start-up end to end: the window, the unclean-exit marker, and no display."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import Player, Xvfb, xdotool  # noqa: E402


class StartUp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = Xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def test_window_opens_and_normal_close_removes_marker(self):
        p = Player(self.x.display)
        try:
            win = p.window()
            self.assertEqual(xdotool(p.env, "getwindowname", win), "Quorvex")
            geometry = xdotool(p.env, "getwindowgeometry", win)
            self.assertIn("Geometry: 1280x720", geometry)
            marker = p.wait_file("app-rodando.flag")
            with open(marker) as f:
                self.assertEqual(f.read(), "1")
            rc, _, _ = p.close()
            self.assertEqual(rc, 0)
            self.assertFalse(os.path.exists(marker))
            self.assertFalse(os.path.exists(os.path.join(p.data, "crash.log")))
        finally:
            p.cleanup()

    def test_killed_run_is_reported_by_the_next(self):
        first = Player(self.x.display)
        try:
            first.window()
            marker = first.wait_file("app-rodando.flag")
            first.kill()
            self.assertTrue(os.path.exists(marker))

            second = Player(self.x.display, appdata=first.appdata)
            second.window()
            log = second.wait_file("crash.log")
            rc, _, err = second.close()
            self.assertEqual(rc, 0)
            with open(log, encoding="utf-8") as f:
                self.assertRegex(f.read(), r"^\[\d\d/\d\d \d\d:\d\d:\d\d\] fechamento inesperado detectado\n$")
            self.assertIn(f"[Quorvex] fechamento inesperado detectado — registrado em {log}\n", err)
        finally:
            first.cleanup()

    def test_without_a_display_it_fails_with_an_error_line(self):
        p = Player(None)
        try:
            _, err = p.proc.communicate(timeout=20)
            self.assertEqual(p.proc.returncode, 1)
            self.assertTrue(re.search(r"^Error: .+", err, re.M), err)
            self.assertFalse(os.path.exists(os.path.join(p.data, "app-rodando.flag")))
        finally:
            p.cleanup()

    def test_second_instance_on_the_same_data_folder_leaves_at_once(self):
        first = Player(self.x.display)
        try:
            first.window()
            marker = first.wait_file("app-rodando.flag")

            def snapshot():
                out = {}
                for name in sorted(os.listdir(first.data)):
                    path = os.path.join(first.data, name)
                    if os.path.isfile(path):
                        st = os.stat(path)
                        with open(path, "rb") as f:
                            out[name] = (st.st_mtime_ns, f.read())
                return out

            before = snapshot()
            second = Player(self.x.display, appdata=first.appdata)
            _, err = second.proc.communicate(timeout=20)
            self.assertEqual(second.proc.returncode, 1)
            self.assertEqual(len(err.splitlines()), 1, err)
            self.assertIn("já está aberto", err)
            self.assertEqual(snapshot(), before, "the second run touched the first one's files")
            self.assertFalse(os.path.exists(os.path.join(first.data, "crash.log")))

            rc, _, _ = first.close()
            self.assertEqual(rc, 0)
            self.assertFalse(os.path.exists(marker))
        finally:
            first.cleanup()


if __name__ == "__main__":
    unittest.main()
