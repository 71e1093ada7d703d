#!/usr/bin/env python3
"""The phone link's relay over real sockets (ligacao_harness) against the fixture service:
twenty phones polling one live channel at once see one timeline that ffprobe can read, a
slow origin is cut at the whole-request limit, a web page in a real browser can't make the
relay fetch as the television, and in a network namespace of its own a peer that is not
loopback is served only once a phone on it was approved.
Usage: test_rele.py HARNESS"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request
import warnings
from datetime import datetime

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apoio"))
from apoio_rede import TOOLS, FixtureService, LinkHarness, Phone, http  # noqa: E402

# CI polls 12 s (about six segment changes); QUORVEX_RELE_SEGUNDOS=60 gives the long run.
POLL_SECONDS = float(os.environ.get("QUORVEX_RELE_SEGUNDOS", "12"))
HARNESS = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("LIGACAO_HARNESS", "")
NOT_FOUND = b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
NETNS_ADDRESS = "10.9.0.1"
FINISHED = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg1.ts\n#EXT-X-ENDLIST\n"


def relay_request(u, host="127.0.0.1"):
    return f"GET /hls?u={urllib.parse.quote(u, safe='')} HTTP/1.1\r\nHost: {host}\r\n\r\n".encode()


def split_reply(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    return head.split(b"\r\n")[0].decode(), body.decode()


def millis(text):
    return int(datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp() * 1000)


def segments(playlist):
    """[(sequence, date ms, uri)] of a media playlist that carries a date per segment."""
    first = int(re.search(r"#EXT-X-MEDIA-SEQUENCE:(\d+)", playlist).group(1))
    out, date = [], None
    for line in playlist.splitlines():
        if line.startswith("#EXT-X-PROGRAM-DATE-TIME:"):
            date = millis(line.split(":", 1)[1])
        elif line and not line.startswith("#"):
            out.append((first + len(out), date, line))
            date = None
    return out


class Relay(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.TemporaryDirectory()
        # Segments of 2 s, enough that the polling below never wraps around the loop, so a
        # URI that shows twice is a fault.
        seconds = 30 if POLL_SECONDS <= 12 else int(POLL_SECONDS) + 60
        subprocess.run([sys.executable, os.path.join(TOOLS, "gerar_stream.py"), "--saida",
                        os.path.join(cls.root.name, "ao-vivo"), "--nome", "c1",
                        "--segundos", str(seconds), "--tamanho", "160x90"], check=True, timeout=120)
        os.makedirs(os.path.join(cls.root.name, "p"))
        with open(os.path.join(cls.root.name, "p", "lento.m3u8"), "w") as f:
            f.write(FINISHED + "#" * 100 + "\n")
        cls.service = FixtureService(cls.root.name, live_prefix="/ao-vivo/")
        cls.link = LinkHarness(HARNESS)

    @classmethod
    def tearDownClass(cls):
        cls.link.close()
        cls.service.close()
        cls.root.cleanup()

    def test_twenty_phones_and_a_slow_origin(self):
        port = self.link.port
        # The slow origin: a byte every half second, cut at the 15 s limit (without a
        # player id there is nothing to redirect to: 502).
        slow = self.service.base + "/p/lento.m3u8"
        self.service.rule({"caminho": "/p/lento.m3u8", "gotejar": 0.5})
        self.link.command("handout " + slow)
        drip = {}

        def drip_client():
            t0 = time.time()
            drip["reply"] = http(port, relay_request(slow), timeout=30)
            drip["took"] = time.time() - t0
        drip_thread = threading.Thread(target=drip_client)
        drip_thread.start()

        live = self.service.base + "/ao-vivo/c1.m3u8"
        self.link.command("handout " + live)
        fetched = [[] for _ in range(20)]
        failures = []

        def phone(i):
            end = time.time() + POLL_SECONDS
            while time.time() < end:
                status, body = split_reply(http(port, relay_request(live), timeout=20))
                if status != "HTTP/1.1 200 OK":
                    failures.append((status, body))
                    return
                fetched[i].append(body)
                time.sleep(0.3 + i * 0.02)  # phones reload at other moments
        phones = [threading.Thread(target=phone, args=(i,)) for i in range(20)]
        for t in phones:
            t.start()
        for t in phones:
            t.join()
        self.assertEqual(failures, [])

        timeline = {}
        for playlists in fetched:
            self.assertGreater(len(playlists), 5)
            last_first = None
            for text in playlists:
                segs = segments(text)
                uris = [u for _, _, u in segs]
                dates = [d for _, d, _ in segs]
                self.assertEqual(len(set(uris)), len(uris), text)
                self.assertNotIn(None, dates, text)
                self.assertEqual(dates, sorted(dates), text)
                if last_first is not None:  # the window never moves back
                    self.assertGreaterEqual(segs[0][0], last_first)
                last_first = segs[0][0]
                for seq, date, uri in segs:
                    # One timeline: every phone sees a sequence with the same date and URI.
                    self.assertEqual(timeline.setdefault(seq, (date, uri)), (date, uri), seq)
        sequences = sorted(timeline)
        self.assertEqual(sequences, list(range(sequences[0], sequences[-1] + 1)))
        dates = [timeline[s][0] for s in sequences]
        self.assertEqual(dates, sorted(dates))
        # The origin lists 3 segments at a time; the relay kept what it saw.
        self.assertGreater(len(segments(fetched[0][-1])), 3)

        relayed = f"http://127.0.0.1:{port}/hls?u={urllib.parse.quote(live, safe='')}"
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type",
                                "-of", "csv=p=0", relayed], capture_output=True, text=True, timeout=60)
        self.assertEqual(probe.returncode, 0, probe.stderr)
        self.assertEqual(set(probe.stdout.split()), {"audio", "video"})

        drip_thread.join(timeout=30)
        status, body = split_reply(drip["reply"])
        self.assertEqual((status, body), ("HTTP/1.1 502 Bad Gateway", "origem"))
        self.assertGreater(drip["took"], 14.5)
        self.assertLess(drip["took"], 18)


class WebPage(unittest.TestCase):
    def test_a_page_never_takes_the_televisions_road(self):
        """A page of another origin loads the relay's address with "tv" as images and a video,
        at an address of this computer the browser sends no Origin nor Sec-Fetch-Site for:
        without the player's key the provider never gets the user's session. The player's own
        address, with the key, does take the user's road (its cookie goes back)."""
        browser = shutil.which("chromium")
        if not browser:
            self.skipTest("no chromium here")
        root = tempfile.TemporaryDirectory()
        profile = tempfile.TemporaryDirectory()
        with open(os.path.join(root.name, "lista.m3u8"), "w") as f:
            f.write(FINISHED)
        service = FixtureService(root.name)
        link = LinkHarness(HARNESS)
        try:
            url = service.base + "/lista.m3u8"
            service.rule({"caminho": "/lista.m3u8", "cabecalhos": {"Set-Cookie": "sessao=1; Path=/"}})
            link.command("handout " + url)
            relay = f"http://[::ffff:7f00:1]:{link.port}/hls?u={urllib.parse.quote(url, safe='')}&tv=1"
            page = "<!doctype html><body>" + "".join(f'<img src="{relay}&n={i}">' for i in range(3))
            page += f'<video src="{relay}&n=v" autoplay muted></video></body>'
            with open(os.path.join(root.name, "pagina.html"), "w") as f:
                f.write(page)
            subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu",
                            "--disable-background-networking", "--disable-component-update",
                            "--disable-sync", "--no-first-run", f"--user-data-dir={profile.name}",
                            "--virtual-time-budget=5000", "--dump-dom", service.base + "/pagina.html"],
                           capture_output=True, timeout=90)
            asked = service.headers("/lista.m3u8")
            self.assertGreaterEqual(len(asked), 2, "the browser's loads never reached the provider")
            self.assertEqual([h.get("Cookie") for h in asked], [None] * len(asked))

            key = link.command("tvkey")["tvkey"]
            own = (f"GET /hls?u={urllib.parse.quote(url, safe='')}&tv=1&k={key} HTTP/1.1\r\n"
                   f"Host: 127.0.0.1:{link.port}\r\n\r\n").encode()
            for _ in range(2):
                self.assertEqual(split_reply(http(link.port, own, timeout=20))[0], "HTTP/1.1 200 OK")
            self.assertEqual(service.headers("/lista.m3u8")[-1].get("Cookie"), "sessao=1")
        finally:
            link.close()
            service.close()
            profile.cleanup()
            root.cleanup()


class Namespace(unittest.TestCase):
    def test_unapproved_peer_is_refused(self):
        """Runs the body below as root of a user and network namespace of its own, where a
        second address stands for a phone on the local network."""
        inner = subprocess.run(["unshare", "-rn", sys.executable, os.path.abspath(__file__), HARNESS,
                                "--inside-namespace"], capture_output=True, text=True, timeout=120)
        if inner.returncode != 0 and "unshare failed" in inner.stderr:
            self.skipTest("no user and network namespaces here: " + inner.stderr.strip())
        self.assertEqual(inner.returncode, 0, inner.stderr)
        self.assertIn("OK", inner.stderr)


def inside_namespace():
    """The namespace's half: nothing here is reachable from outside the namespace, so the
    link may listen on every address of it."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["ip", "addr", "add", NETNS_ADDRESS + "/32", "dev", "lo"], check=True)

    class Peers(unittest.TestCase):
        def test_peers(self):
            root = tempfile.TemporaryDirectory()
            with open(os.path.join(root.name, "lista.m3u8"), "w") as f:
                f.write(FINISHED)
            service = FixtureService(root.name)
            link = LinkHarness(HARNESS, "--bind", "0.0.0.0")
            try:
                url = service.base + "/lista.m3u8"
                link.command("handout " + url)
                # A private peer with no approved phone: the 404, and no request upstream.
                self.assertEqual(http(link.port, relay_request(url, NETNS_ADDRESS), host=NETNS_ADDRESS),
                                 NOT_FOUND)
                self.assertEqual(service.requested("/lista.m3u8"), 0)
                # Loopback is served.
                status, body = split_reply(http(link.port, relay_request(url)))
                self.assertEqual(status, "HTTP/1.1 200 OK")
                self.assertIn(service.base + "/seg1.ts", body)
                self.assertEqual(service.requested("/lista.m3u8"), 1)
                # A phone on that address is approved: from then on the address passes the
                # 404, but a fetch for a peer never connects to loopback (502, no request).
                p = Phone(link.port, host=NETNS_ADDRESS)
                p.send({"t": "hello", "cid": "vizinho", "name": "Vizinho"})
                self.assertEqual(p.message(), {"t": "pending"})
                link.command(f"allow {link.event('PairingRequested')['id']}")
                self.assertEqual(p.message()["t"], "welcome")
                origem = ("HTTP/1.1 502 Bad Gateway", "origem")
                self.assertEqual(split_reply(http(link.port, relay_request(url, NETNS_ADDRESS),
                                                  host=NETNS_ADDRESS)), origem)
                # ...and still passes it for a while after the phone leaves.
                p.close()
                self.assertTrue(link.event("PhoneConnected"))
                time.sleep(0.3)
                self.assertEqual(split_reply(http(link.port, relay_request(url, NETNS_ADDRESS),
                                                  host=NETNS_ADDRESS)), origem)
                self.assertEqual(service.requested("/lista.m3u8"), 1)
            finally:
                link.close()
                service.close()
                root.cleanup()

    suite = unittest.TestLoader().loadTestsFromTestCase(Peers)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    warnings.simplefilter("ignore", ResourceWarning)
    if "--inside-namespace" in sys.argv:
        sys.exit(inside_namespace())
    unittest.main(argv=[sys.argv[0]], verbosity=2)
