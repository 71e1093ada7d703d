"""The web remote from a real browser: headless Chromium loads the page from the running
player and presses its buttons; "▼" then "OK" starts the second channel, "1" the first one
(through the channel-number type-ahead), and with the player gone the page says so.
Against the server alone (controle_web_harness, which prints what the GUI thread would
receive): every button in order, the error line as the server stops and comes back, a
foreign page that cannot make the server send anything, and a browser on another device
(a second network namespace) that waits for the TV's permission, saying what to do, and
steers once allowed. One Chromium on this computer serves the file; the other device has
its own."""
import asyncio
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

try:
    import websockets  # noqa: F401
except ImportError:  # Debian's python3-websockets, when another interpreter runs the tests
    sys.path.append("/usr/lib/python3/dist-packages")
import websockets  # noqa: E402

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apoio"))
import apoio_rede  # noqa: E402
from apoio_e2e import BIN, Xvfb, serve_test_channels  # noqa: E402
from apoio_rede import Harness, free_port  # noqa: E402
from rede_lan import Lan  # noqa: E402
from test_app_telemetria import FixtureService, Run  # noqa: E402

HARNESS = os.environ.get("CONTROLE_WEB_HARNESS",
                         os.path.join(os.path.dirname(os.path.abspath(BIN)), "controle_web_harness"))
ERROR_TEXT = "sem contato com o app — confira a rede"


class Chromium:
    """Headless Chromium with a fresh profile, driven over the DevTools protocol."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="quorvex-e2e-chromium-")
        self.port = free_port()
        self.proc = subprocess.Popen(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
             "--no-first-run", "--no-default-browser-check", f"--user-data-dir={self.profile}",
             f"--remote-debugging-port={self.port}", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        while True:
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/json/list", timeout=2) as r:
                    pages = [t for t in json.load(r) if t["type"] == "page"]
                if pages:
                    self.ws_url = pages[0]["webSocketDebuggerUrl"]
                    break
            except OSError:
                pass
            if time.time() > deadline:
                raise AssertionError("chromium did not start")
            time.sleep(0.2)
        self.loop = asyncio.new_event_loop()
        asyncio.set_event_loop(self.loop)

        async def connect():
            return await websockets.connect(self.ws_url, max_size=None)
        self.ws = self.loop.run_until_complete(connect())
        self.next_id = 0

    def call(self, method, **params):
        async def go():
            self.next_id += 1
            my_id = self.next_id
            await self.ws.send(json.dumps({"id": my_id, "method": method, "params": params}))
            while True:
                msg = json.loads(await asyncio.wait_for(self.ws.recv(), 30))
                if msg.get("id") == my_id:
                    if "error" in msg:
                        raise AssertionError(msg["error"])
                    return msg["result"]
        return self.loop.run_until_complete(go())

    def js(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        return r["result"].get("value")

    def open(self, url):
        self.call("Page.navigate", url=url)
        deadline = time.time() + 20
        while self.js("document.readyState") != "complete" or self.js("location.href") != url:
            if time.time() > deadline:
                raise AssertionError("the page did not load")
            time.sleep(0.1)

    def click(self, label):
        """Clicks the button with this text (or at this index); returns at once."""
        which = (f"[...document.querySelectorAll('button')][{label}]" if isinstance(label, int) else
                 f"[...document.querySelectorAll('button')].find(b => b.textContent.trim() === {json.dumps(label)})")
        if not self.js(f"(() => {{ const b = {which}; if (!b) return false; b.click(); return true; }})()"):
            raise AssertionError(f"no button {label}")

    def press(self, label):
        """Clicks the button with this text; its request has been answered (or failed) on return."""
        self.click(label)
        time.sleep(0.4)

    def error_line(self, wanted, timeout=5):
        """The error line once it reads `wanted` (or whatever it reads at the deadline)."""
        deadline = time.time() + timeout
        text = None
        while time.time() < deadline:
            text = self.js("document.getElementById('erro').textContent")
            if text == wanted:
                break
            time.sleep(0.05)
        return text

    def close(self):
        try:
            self.loop.run_until_complete(self.ws.close())
        finally:
            self.loop.close()
            self.proc.terminate()
            self.proc.wait(timeout=10)
            shutil.rmtree(self.profile, ignore_errors=True)


_browser = None


def browser():
    global _browser
    if _browser is None:
        _browser = Chromium()
    return _browser


def tearDownModule():
    if _browser:
        _browser.close()


def read_last_channel(run):
    path = os.path.join(run.data, "ultimo-canal.txt")
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return None


def wait_last_channel(run, name, timeout=40):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if read_last_channel(run) == name:
            return
        time.sleep(0.1)
    raise AssertionError(f"ultimo-canal.txt holds {read_last_channel(run)!r}, not {name!r}")


class WebRemote(unittest.TestCase):
    def test_the_page_drives_the_player(self):
        served = tempfile.mkdtemp(prefix="quorvex-e2e-web-")
        x = Xvfb()
        svc = FixtureService(served)
        run = None
        port = free_port()
        page = f"http://127.0.0.1:{port}/"
        try:
            serve_test_channels(served, svc.base, ("Canal A", "Canal B"))
            run = Run(x.display, {"servico_dados": svc.base}, {"QUORV_REMOTO_PORTA": str(port)})
            deadline = time.time() + 30
            while time.time() < deadline and not any(r["caminho"] == "/mirror/catalogo.txt" for r in svc.requests()):
                time.sleep(0.2)
            time.sleep(1.5)  # the list is applied on the GUI thread's next frames

            page_browser = browser()
            page_browser.open(page)
            self.assertEqual(page_browser.js("document.documentElement.lang"), "pt-BR")
            self.assertEqual(page_browser.js("document.title"), "Quorvex — Controle")
            labels = page_browser.js("[...document.querySelectorAll('button')].map(b => b.textContent.trim())")
            self.assertEqual(len(labels), 27)
            self.assertIn("⏮canal \u2212", labels)
            self.assertIn("🔊 \u2212", labels)
            self.assertIsNone(read_last_channel(run))

            page_browser.press("▼")
            page_browser.press("OK")
            wait_last_channel(run, "Canal B")
            self.assertEqual(page_browser.js("document.getElementById('erro').textContent"), "")

            page_browser.press("1")  # the type-ahead commits after its pause
            wait_last_channel(run, "Canal A", timeout=20)

            self.assertEqual(run.close(), 0)
            page_browser.press("▲")
            self.assertEqual(page_browser.error_line(ERROR_TEXT), ERROR_TEXT)
        finally:
            if run:
                run.cleanup()
            svc.close()
            x.close()
            shutil.rmtree(served, ignore_errors=True)


class WebRemoteHarness(Harness):
    def __init__(self, port=0, address="127.0.0.1"):
        super().__init__([HARNESS, "--port", str(port), "--address", address])
        line = self.next(lambda l: "port" in l)
        if not line:
            self.close()
            raise AssertionError("the web remote harness did not start")
        self.port = line["port"]

    def next_input(self, timeout=5):
        return self.next(lambda l: "key" in l or "text" in l, timeout)


# The page's buttons in their order, and what each hands to the GUI thread: a key code
# (nucleo::Key) or a typed digit.
BUTTONS = [
    ("⏮canal \u2212", {"key": 10}), ("▶ ⏸play/pausa", {"key": 7}), ("⏭canal +", {"key": 11}),
    ("🔊 \u2212", {"key": 64}), ("🔇", {"key": 38}), ("🔊 +", {"key": 65}),
    ("← voltar", {"key": 6}), ("▲", {"key": 1}), ("guia", {"key": 32}),
    ("◀", {"key": 3}), ("OK", {"key": 5}), ("▶", {"key": 4}),
    ("abas", {"key": 9}), ("▼", {"key": 2}), ("lista", {"key": 37}),
] + [(str(n), {"text": str(n)}) for n in range(1, 10)] + [
    ("ficha", {"key": 34}), ("0", {"text": "0"}), ("★", {"key": 44}),
]


class PageAgainstTheServer(unittest.TestCase):
    def test_every_button_in_order(self):
        remote = WebRemoteHarness()
        try:
            b = browser()
            b.open(f"http://127.0.0.1:{remote.port}/")
            self.assertEqual(b.js("document.documentElement.lang"), "pt-BR")
            self.assertEqual(b.js("document.title"), "Quorvex — Controle")
            self.assertEqual(b.js("[...document.querySelectorAll('button')].map(b => b.textContent.trim())"),
                             [label for label, _ in BUTTONS])
            self.assertEqual(b.js("[...document.querySelectorAll('.c3')].map(g => "
                                  "getComputedStyle(g).gridTemplateColumns.split(' ').length)"), [3, 3, 3])
            self.assertEqual(b.js("document.querySelector('footer').innerText"),
                             "Controle do Quorvex — o app precisa estar aberto no PC\n"
                             "na mesma rede Wi-Fi deste celular")
            self.assertEqual(b.js("document.getElementById('erro').textContent"), "")
            for i, (label, expected) in enumerate(BUTTONS):
                b.click(i)
                self.assertEqual(remote.next_input(), expected, label)
        finally:
            remote.close()

    def test_error_line_follows_the_server(self):
        port = free_port()
        remote = WebRemoteHarness(port)
        try:
            b = browser()
            b.open(f"http://127.0.0.1:{port}/")
            remote.close()
            b.click("▲")
            self.assertEqual(b.error_line(ERROR_TEXT), ERROR_TEXT)
            remote = WebRemoteHarness(port)  # back: the next press clears the line
            b.click("▼")
            self.assertEqual(remote.next_input(), {"key": 2})
            self.assertEqual(b.error_line(""), "")

            remote.close()
            b.click("▲")
            self.assertEqual(b.error_line(ERROR_TEXT), ERROR_TEXT)
            remote = WebRemoteHarness(port)
            b.js("a('nada')")  # the page's own request for an unknown word: a 404 clears it too
            self.assertEqual(b.error_line(""), "")
            self.assertIsNone(remote.next_input(timeout=0.5))
        finally:
            remote.close()

    def test_a_foreign_page_sends_nothing(self):
        remote = WebRemoteHarness()
        served = tempfile.mkdtemp(prefix="quorvex-e2e-alheia-")
        with open(os.path.join(served, "alheia.html"), "w") as f:
            f.write("<!DOCTYPE html><title>alheia</title>")
        foreign = apoio_rede.FixtureService(served, address="127.0.0.2")
        try:
            b = browser()
            b.open(foreign.base + "/alheia.html")
            # A simple POST goes out without asking (its answer is opaque to the page); a JSON
            # one needs a preflight the server never grants.
            outcome = b.js(f"""(async () => {{
                const out = [];
                for (const type of ['text/plain', 'application/json']) {{
                  try {{
                    await fetch('http://127.0.0.1:{remote.port}/cmd', {{method: 'POST',
                        mode: type === 'text/plain' ? 'no-cors' : 'cors',
                        headers: {{'content-type': type}}, body: JSON.stringify({{acao: 'up'}})}});
                    out.push('answered');
                  }} catch (e) {{ out.push('failed'); }}
                }}
                return out; }})()""")
            self.assertEqual(outcome, ["answered", "failed"])
            # The server's own page is heard, and its press is the first thing it printed.
            b.open(f"http://127.0.0.1:{remote.port}/")
            b.click("▼")
            self.assertEqual(remote.next_input(), {"key": 2})
        finally:
            remote.close()
            foreign.close()
            shutil.rmtree(served, ignore_errors=True)


class PageOnAnotherDevice(unittest.TestCase):
    def notice(self, b, wanted, timeout=10):
        """The page's notice once `wanted(text)` holds (or whatever it reads at the deadline)."""
        deadline = time.time() + timeout
        text = None
        while time.time() < deadline:
            text = b.js("document.getElementById('aviso').textContent")
            if wanted(text):
                break
            time.sleep(0.05)
        return text

    def test_the_page_waits_for_the_tv_then_steers(self):
        with Lan() as lan:
            with lan.tv():
                remote = WebRemoteHarness(address="0.0.0.0")
            b = None
            try:
                with lan.peer():
                    b = Chromium()
                page = f"http://{lan.tv_address}:{remote.port}/"
                b.open(page)
                # The page asks at once; the TV shows this device's address, the page what to do.
                self.assertEqual(remote.next(lambda l: "request" in l, 10), {"request": lan.peer_address})
                told = self.notice(b, lambda t: "Permitir" in t)
                self.assertIn("Permitir", told)
                b.click("▼")  # refused while waiting, and the page keeps waiting
                self.assertIsNone(remote.next_input(timeout=1))
                self.assertEqual(self.notice(b, lambda t: t != told, timeout=0.5), told)

                remote.write("allow")
                self.assertEqual(self.notice(b, lambda t: t == ""), "")
                b.click("▼")
                self.assertEqual(remote.next_input(), {"key": 2})
                self.assertEqual(b.js("document.cookie"), "")  # HttpOnly: the page never sees it
                b.open(page)  # a reload keeps the approval and asks nothing
                b.click("OK")
                self.assertEqual(remote.next_input(), {"key": 5})
                self.assertIsNone(remote.next(lambda l: "request" in l, 0.5))

                # Another browser on the same device (no cookie) asks anew; refused, it is told
                # so, and its next press is told to wait rather than asking again.
                b.call("Network.clearBrowserCookies")
                b.open(page)
                self.assertEqual(remote.next(lambda l: "request" in l, 10), {"request": lan.peer_address})
                remote.write("refuse")
                self.assertIn("recusou", self.notice(b, lambda t: "recusou" in t))
                b.click("▲")
                self.assertIn("Espere", self.notice(b, lambda t: "Espere" in t))
                self.assertIsNone(remote.next_input(timeout=0.5))
            finally:
                if b:
                    b.close()
                remote.close()


if __name__ == "__main__":
    unittest.main()
