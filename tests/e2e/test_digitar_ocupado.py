"""Typing into the M3U field on one core shared with two busy loops, where frames come slower
than keys: an address typed at a person's pace and Enter right after it, in one xdotool run.
Every character lands, in order, before the Enter that saves it; the seconds from the last key
to the saved file are printed for review."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import test_ajustes as ajustes  # noqa: E402  (the settings page's layout and set-up)
from apoio_e2e import BIN, grab_window, one_core, popen  # noqa: E402

ADDRESS = "http://tv.exemplo.com.br:8080/nova.m3u"  # 38 characters


class BusyTyping(unittest.TestCase):
    setUpClass = classmethod(ajustes.SettingsPage.setUpClass.__func__)
    tearDownClass = classmethod(ajustes.SettingsPage.tearDownClass.__func__)
    start = ajustes.SettingsPage.start

    def test_an_address_and_enter_typed_on_a_busy_core(self):
        old = "http://velho.example/uma-lista-antiga.m3u"
        env, _, data = self.start({"m3u-personalizada.txt": old}, {"QUORV_ABA": "ajustes"})
        for _ in range(2):
            loop = popen(["taskset", "-c", one_core(), sys.executable, "-c", "while True: pass"])
            self.addCleanup(lambda p=loop: (p.kill(), p.wait()))
        proc = popen(["taskset", "-c", one_core(), BIN], env=env, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())

        def xdo(*args):
            return ajustes.xdotool(env, *args)

        def saved():
            with open(m3u_file, encoding="utf-8") as f:
                return f.read()

        win = ajustes.place_window(env, proc)
        m3u_file = os.path.join(data, "m3u-personalizada.txt")
        m3u_row = ajustes.app_row_top(2) + ajustes.ROW // 2
        field_middle = ajustes.app_row_top(2) + 10 + 16 + 8 + 44 // 2
        title_top = ajustes.TOP_BAR + 30 + 40
        out = os.path.join(ajustes.OUT, "digitar-ocupado.png")

        def on_settings():
            img = grab_window(env, win, out)
            return ajustes.count_near(img, (64, title_top, 260, title_top + 48), (255, 255, 255)) > 300

        def editor_open():
            """The field's accent outline once it holds the keyboard."""
            img = grab_window(env, win, out)
            box = (int(ajustes.LIST_X) + 100, field_middle - 30, int(ajustes.LIST_X) + 400, field_middle - 14)
            return ajustes.count_near(img, box, (79, 227, 208)) > 150

        self.assertTrue(ajustes.until(on_settings, timeout=60), "the settings page did not show")
        xdo("mousemove", "--window", win, str(int(ajustes.LIST_X) + 200), str(m3u_row))
        xdo("click", "1")
        self.assertTrue(ajustes.until(editor_open, timeout=30), "the M3U field did not take the keyboard")
        # About 45 ms a key: 38 characters in about 1.7 s, then Enter at once.
        xdo("key", "ctrl+a", "BackSpace", "type", "--delay", "45", ADDRESS)
        typed = time.time()
        xdo("key", "Return")
        self.assertTrue(ajustes.until(lambda: saved() == ADDRESS, timeout=30), saved())
        print(f"saved {time.time() - typed:.2f} s after the last character", file=sys.stderr)

        proc.terminate()
        proc.wait(timeout=20)


if __name__ == "__main__":
    unittest.main()
