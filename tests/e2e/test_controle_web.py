"""The web remote from a real browser: headless Chromium loads the page from the running
player and presses its buttons; "▼" then "OK" starts the second channel, "1" the first one
(through the channel-number type-ahead), and with the player gone the page says so."""
import asyncio
import json
import os
import shutil
import socket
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
from apoio_e2e import Xvfb, serve_test_channels  # noqa: E402
from test_app_telemetria import FixtureService, Run  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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

    def press(self, label):
        """Clicks the button with this text; its request has been answered (or failed) on return."""
        found = self.js(f"""(() => {{
            const b = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === {json.dumps(label)});
            if (!b) return false;
            b.click();
            return true; }})()""")
        if not found:
            raise AssertionError(f"no button {label}")
        time.sleep(0.4)

    def close(self):
        try:
            self.loop.run_until_complete(self.ws.close())
        finally:
            self.loop.close()
            self.proc.terminate()
            self.proc.wait(timeout=10)
            shutil.rmtree(self.profile, ignore_errors=True)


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
        run = browser = None
        port = free_port()
        page = f"http://127.0.0.1:{port}/"
        try:
            serve_test_channels(served, svc.base, ("Canal A", "Canal B"))
            run = Run(x.display, {"servico_dados": svc.base}, {"QUORV_REMOTO_PORTA": str(port)})
            deadline = time.time() + 30
            while time.time() < deadline and not any(r["caminho"] == "/mirror/catalogo.txt" for r in svc.requests()):
                time.sleep(0.2)
            time.sleep(1.5)  # the list is applied on the GUI thread's next frames

            browser = Chromium()
            browser.open(page)
            self.assertEqual(browser.js("document.documentElement.lang"), "pt-BR")
            self.assertEqual(browser.js("document.title"), "Quorvex — Controle")
            labels = browser.js("[...document.querySelectorAll('button')].map(b => b.textContent.trim())")
            self.assertEqual(len(labels), 27)
            self.assertIn("⏮canal \u2212", labels)
            self.assertIn("🔊 \u2212", labels)
            self.assertIsNone(read_last_channel(run))

            browser.press("▼")
            browser.press("OK")
            wait_last_channel(run, "Canal B")
            self.assertEqual(browser.js("document.getElementById('erro').textContent"), "")

            browser.press("1")  # the type-ahead commits after its pause
            wait_last_channel(run, "Canal A", timeout=20)

            self.assertEqual(run.close(), 0)
            browser.press("▲")
            self.assertEqual(browser.js("document.getElementById('erro').textContent"),
                             "sem contato com o app — confira a rede")
        finally:
            if browser:
                browser.close()
            if run:
                run.cleanup()
            svc.close()
            x.close()
            shutil.rmtree(served, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
