#!/usr/bin/env python3
"""The e2e helpers' own faults: waiting for the window of a program that has already ended
fails at once with its exit code and the end of its stderr, even while a child it left
behind still holds that pipe open; the player's own wait does the same. A display that
failed to start is retried and then reported with the server's stderr, and the process-end
cleanup never signals the group id of a child already reaped."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
import apoio_e2e  # noqa: E402


class WaitWindow(unittest.TestCase):
    def ended(self, script):
        p = apoio_e2e.popen(["sh", "-c", script], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        p.wait(timeout=10)
        self.addCleanup(p.stderr.close)
        return p

    def test_an_ended_program_fails_at_once_with_its_code_and_stderr(self):
        cases = [("plain", "echo 'falhou: sem tela' >&2; exit 3"),
                 # The pipe stays open in the sleeping child: the read must not wait for it.
                 ("pipe held by a child", "sleep 30 & echo 'falhou: sem tela' >&2; exit 3")]
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        for name, script in cases:
            with self.subTest(name):
                p = self.ended(script)
                started = time.time()
                with self.assertRaises(AssertionError) as e:
                    apoio_e2e.wait_window(p, env, timeout=30)
                self.assertLess(time.time() - started, 10)
                self.assertIn("exit code 3", str(e.exception))
                self.assertIn("falhou: sem tela", str(e.exception))

    def test_the_players_own_wait_fails_the_same_way(self):
        folder = tempfile.mkdtemp(prefix="quorvex-e2e-apoio-")
        self.addCleanup(shutil.rmtree, folder, True)
        program = os.path.join(folder, "quorvex")
        with open(program, "w") as f:
            f.write("#!/bin/sh\necho 'falhou: sem tela' >&2\nexit 3\n")
        os.chmod(program, 0o755)
        with mock.patch.object(apoio_e2e, "BIN", program):
            run = apoio_e2e.Player(None, appdata=folder)
        run.proc.wait(timeout=10)
        self.addCleanup(run.proc.stdout.close)
        self.addCleanup(run.proc.stderr.close)
        started = time.time()
        with self.assertRaises(AssertionError) as e:
            run.window(timeout=30)
        self.assertLess(time.time() - started, 10)
        self.assertIn("exit code 3", str(e.exception))
        self.assertIn("falhou: sem tela", str(e.exception))


class FakeXvfb(unittest.TestCase):
    def on_path(self, script):
        folder = tempfile.mkdtemp(prefix="quorvex-e2e-apoio-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, "Xvfb"), "w") as f:
            f.write("#!/bin/sh\n" + script)
        os.chmod(os.path.join(folder, "Xvfb"), 0o755)
        return mock.patch.dict(os.environ, {"PATH": folder + os.pathsep + os.environ["PATH"]})

    def test_a_server_that_fails_is_retried_then_reported(self):
        cases = [("no number", "echo 'sem bloqueio' >&2; exit 1"),
                 # A number written, then gone: its DISPLAY would reach nothing.
                 ("number then gone", 'echo 987 >&"$2"; echo "sem teclado" >&2; exit 1')]
        for name, script in cases:
            with self.subTest(name), self.on_path(script):
                with self.assertRaises(AssertionError) as e:
                    apoio_e2e.Xvfb(attempts=2)
                text = str(e.exception)
                self.assertEqual(text.count("exit 1"), 2, text)
                self.assertIn("sem", text)

    @unittest.skipUnless(shutil.which("Xvfb"), "Xvfb is not installed")
    def test_a_real_server_answers_until_closed(self):
        x = apoio_e2e.Xvfb("320x240x24")
        self.assertRegex(x.display, r"^:\d+$")
        self.assertTrue(x.answers())
        x.close()
        self.assertFalse(x.answers(timeout=0.2))


class ProcessEndCleanup(unittest.TestCase):
    def test_only_children_not_yet_reaped_are_signalled(self):
        reaped = apoio_e2e.popen(["true"])
        reaped.wait(timeout=10)
        alive = apoio_e2e.popen(["sleep", "30"])
        self.addCleanup(alive.wait, 10)
        self.addCleanup(alive.kill)
        with mock.patch.object(apoio_e2e, "_children", [reaped, alive]), \
                mock.patch("os.killpg") as killpg:
            apoio_e2e._kill_children()
        self.assertEqual([c.args[0] for c in killpg.call_args_list], [alive.pid])


if __name__ == "__main__":
    unittest.main()
