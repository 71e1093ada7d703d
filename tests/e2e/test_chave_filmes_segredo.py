"""The film database key stays secret through a crash: the real player runs with the key
set and telemetry on, opens a title's card (screenshot mode stages it), and its film
database worker is killed by a fatal signal while its request (which carries the key) is
held open by the fixture; the player is then started again so it records the unclean exit. The key, plain or percent-encoded, must not appear in
"falhas.txt", "crash.log", either run's standard error or any body posted to the fixture.
The first run, with a fresh data folder, also shows the on-demand index files cached
protected in "vod/", each asked for once."""
import ctypes
import json
import os
import resource
import shutil
import signal
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import Player, Xvfb, data_service, stop_data_service  # noqa: E402

SOURCE = os.environ.get("QUORVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))

# A "&" makes the encoded form differ from the plain one; both are searched for.
KEY = "Segredo&Chave-7f3a9c51d2"
FILM_WORKERS = ("ficha-titulo", "ficha-uma-vez", "ficha-previa")


def tgkill(pid, tid, sig):
    """A signal to one thread of another process (the standard library has no tgkill)."""
    libc = ctypes.CDLL(None, use_errno=True)
    sys_tgkill = 234  # x86-64
    if libc.syscall(sys_tgkill, pid, tid, sig) != 0:
        raise OSError(ctypes.get_errno(), "tgkill")


def threads_named(pid, names):
    found = []
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                if f.read().strip() in names:
                    found.append(int(tid))
        except FileNotFoundError:
            pass
    return found


class FilmKeySecrecy(unittest.TestCase):
    def setUp(self):
        # The killed player must not leave a core file the size of its memory.
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        self.served = tempfile.mkdtemp(prefix="quorvex-e2e-segredo-")
        self.x = Xvfb()
        self.svc, self.base = data_service(self.served)
        vod = os.path.join(self.served, "mirror", "vod")
        os.makedirs(vod)
        for name, text in (("indice.txt", f"base: 0 {self.base}/v/\nA\t1\tx\n"),
                           ("busca.txt", "Aurora\tf\tA\t2021-05-04\n"),
                           ("fichas.txt", "f\tAurora\t101\ta.png\tDrama\n"),
                           ("filmes-A.txt", "Aurora\tdub=0:aurora.m3u8\n")):
            with open(os.path.join(vod, name), "w", encoding="utf-8") as f:
                f.write(text)
        os.makedirs(os.path.join(self.served, "3"), exist_ok=True)
        with open(os.path.join(self.served, "3", "chave"), "w") as f:
            f.write(KEY + "\n")
        self.appdata = tempfile.mkdtemp(prefix="quorvex-e2e-segredo-app-")
        self.config = os.path.join(self.appdata, "config.json")
        with open(self.config, "w") as f:
            json.dump({"servico_dados": self.base, "telemetria": self.base + "/tel",
                       "filmes_api": self.base + "/3", "imagens_filmes": self.base,
                       "chave_filmes": KEY, "marcadores_api": self.base + "/v3/media"}, f)
        self.players = []

    def tearDown(self):
        for p in self.players:
            if p.proc.poll() is None:
                p.kill()
        stop_data_service(self.svc)
        self.x.close()
        shutil.rmtree(self.served, ignore_errors=True)
        shutil.rmtree(self.appdata, ignore_errors=True)

    def post(self, path, doc):
        req = urllib.request.Request(self.base + path, data=json.dumps(doc).encode(), method="POST")
        urllib.request.urlopen(req, timeout=10).read()

    def requests(self):
        with urllib.request.urlopen(self.base + "/__pedidos", timeout=10) as r:
            return json.loads(r.read())

    def start(self, env=None):
        e = {"QUORV_CONFIG": self.config, "QUORV_SEM_TELEMETRIA": None, "QUORV_SEM_CONTROLE": "1"}
        e.update(env or {})
        p = Player(self.x.display, appdata=self.appdata, env=e)
        self.players.append(p)
        return p

    def test_a_crashing_film_worker_leaves_the_key_nowhere(self):
        # The film's facts answer late, so its worker sits in the request.
        self.post("/__regra", {"caminho": "/3/movie/101", "atraso": 30})
        first = self.start({"QUORV_FOTO": os.path.join(self.appdata, "foto.png"),
                            "QUORV_FOTO_TELA": "ficha", "QUORV_FOTO_TITULO": "Aurora",
                            "QUORV_FOTO_FILME": "1", "QUORV_FOTO_ANTES": "2",
                            "QUORV_FOTO_ESPERA": "60"})
        deadline = time.time() + 40
        held = []
        while time.time() < deadline and not held:
            asked = [r for r in self.requests() if r["caminho"].startswith("/3/")]
            if asked:
                held = threads_named(first.proc.pid, FILM_WORKERS)
            time.sleep(0.1)
        self.assertTrue(asked, "no title's facts were asked for")
        self.assertTrue(held, "no film database worker was found in its request")
        query = urllib.parse.parse_qs(asked[0]["consulta"])
        self.assertEqual(query["api_key"], [KEY], "the request carried the key")

        vod = os.path.join(first.data, "vod")
        index_files = ("indice.txt", "busca.txt", "fichas.txt")
        for name in index_files + ("bases.txt",):
            with open(os.path.join(vod, name), "rb") as f:
                self.assertEqual(f.read(4), b"QRV1", name)
        paths = [r["caminho"] for r in self.requests()]
        for name in index_files:
            self.assertEqual(paths.count("/mirror/vod/" + name), 1, name)

        tgkill(first.proc.pid, held[0], signal.SIGSEGV)
        _, first_err = first.proc.communicate(timeout=20)
        self.assertEqual(first.proc.returncode, -signal.SIGSEGV)

        second = self.start()
        crash_log = second.wait_file("crash.log")
        code, _, second_err = second.close()
        self.assertEqual(code, 0)

        texts = {"stderr (crashed run)": first_err, "stderr (next run)": second_err}
        for name in ("crash.log", "falhas.txt"):
            path = os.path.join(second.data, name)
            if os.path.exists(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    texts[name] = f.read()
        self.assertIn("fechamento inesperado", texts["crash.log"])
        self.assertEqual(crash_log, os.path.join(second.data, "crash.log"))
        posted = [r for r in self.requests() if r["metodo"] == "POST"]
        self.assertTrue(posted, "telemetry posted nothing to look through")
        for i, r in enumerate(posted):
            texts[f"POST {r['caminho']} #{i}"] = r["corpo"] + json.dumps(r["cabecalhos"])
        encoded = urllib.parse.quote(KEY, safe="")
        for where, text in texts.items():
            for form in (KEY, encoded, "Chave-7f3a9c51d2"):
                self.assertNotIn(form, text, f"the key is in {where}")


if __name__ == "__main__":
    unittest.main()
