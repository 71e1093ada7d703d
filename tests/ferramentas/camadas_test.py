#!/usr/bin/env python3
"""Runs scripts/camadas.py on copies of a tiny tree (tests/fixtures/camadas) with faults planted,
so the layer check is known to fail where it must and to stay quiet on allowed includes."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(TOP, "scripts", "camadas.py")
FIXTURE = os.path.join(TOP, "tests", "fixtures", "camadas")
PLANTED = "src/base/a.h:4: base (layer 1) includes nucleo/app.h (layer 8)"


class LayerCheck(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="camadas-")
        self.fresh()

    def fresh(self):
        self.root = tempfile.mkdtemp(dir=self.tmp)
        shutil.copytree(FIXTURE, self.root, dirs_exist_ok=True)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def run_check(self):
        r = subprocess.run([sys.executable, SCRIPT, "--root", self.root],
                           capture_output=True, text=True, timeout=60)
        return r.returncode, r.stdout.splitlines()

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def remove_planted(self):
        path = os.path.join(self.root, "src/base/a.h")
        with open(path) as f:
            kept = [l for l in f if "nucleo/app.h" not in l]
        with open(path, "w") as f:
            f.writelines(kept)

    def test_planted_upward_include_is_the_only_report(self):
        # The fixture also holds allowed edges (down, same layer, controle over nucleo, top files).
        rc, out = self.run_check()
        self.assertEqual(rc, 1, out)
        self.assertEqual(out[:-1], [PLANTED])
        self.assertIn("1 layering violation", out[-1])

    def test_clean_tree_passes(self):
        self.remove_planted()
        rc, out = self.run_check()
        self.assertEqual(rc, 0, out)
        self.assertEqual(len(out), 1)
        self.assertIn("layering ok", out[0])

    def test_each_planted_fault_is_reported(self):
        cases = [
            ("plataforma includes nothing of ours", {
                "src/plataforma/ambiente.cpp": '#include "base/a.h"\n'
            }, "src/plataforma/ambiente.cpp:1: plataforma (layer 0) includes base/a.h (layer 1)"),
            ("a relative path is resolved like the compiler does", {
                "src/mpv/player.cpp": '\n#include "../nucleo/app.h"\n'
            }, "src/mpv/player.cpp:2: mpv (layer 5) includes ../nucleo/app.h (layer 8)"),
            ("nucleo below controle", {
                "src/nucleo/frame.cpp": '#include "controle/acoes.h"\n'
            }, "src/nucleo/frame.cpp:1: nucleo (layer 8) includes controle/acoes.h (layer 9)"),
            ("test support never enters src", {
                "src/tela/x.cpp": '#include "apoio/apoio.h"\n'
            }, "src/tela/x.cpp:1: tela (layer 10) includes apoio/apoio.h from the test support"),
            ("nor does anything outside src", {
                "tests/apoio/apoio.h": "#pragma once\n",
                "src/base/b.cpp": '#include "../../tests/apoio/apoio.h"\n'
            }, "src/base/b.cpp:1: base (layer 1) includes ../../tests/apoio/apoio.h, outside src/"),
            ("a new folder must be added to the table", {
                "src/novo/x.h": "#pragma once\n",
            }, "src/novo/x.h:1: folder novo is not in the layer table of scripts/camadas.py"),
            ("an include of a folder missing from the table", {
                "src/novo/x.h": "#pragma once\n",
                "src/base/c.cpp": '#include "novo/x.h"\n'
            }, "src/base/c.cpp:1: base (layer 1) includes novo/x.h (novo is not in the layer table: add it)"),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                self.fresh()
                self.remove_planted()
                for rel, text in files.items():
                    self.write(rel, text)
                rc, out = self.run_check()
                self.assertEqual(rc, 1, out)
                self.assertIn(expected, out)

    def test_commented_includes_are_ignored(self):
        self.remove_planted()
        self.write("src/base/d.cpp",
                   '// #include "nucleo/app.h"\n/*\n#include "tela/pagina.h"\n*/\n'
                   '#include "base/a.h"  // ok\n#include "nlohmann/json.hpp"\n')
        rc, out = self.run_check()
        self.assertEqual(rc, 0, out)


if __name__ == "__main__":
    unittest.main()
