#!/usr/bin/env python3
"""The relay and the environment's proxy variables: the link's harness runs in the player's
namespace with one proxy variable set to a listener on another device of the network. An
approved phone's relay fetch goes straight to the target (the proxy is never asked); the
player's own fetch (from loopback) goes through the proxy. Needs root (it makes the
namespaces); skipped otherwise with one line.
Usage: test_rele_proxy.py HARNESS"""
import os
import socket
import sys
import threading
import time
import unittest
import urllib.parse
import warnings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apoio"))
from apoio_rede import http  # noqa: E402
from inundacao import LanLink  # noqa: E402
from rede_lan import Lan  # noqa: E402

HARNESS = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("LIGACAO_HARNESS", "")
OWNER, PROXY = "10.231.0.2", "10.231.0.3"
PLAYLIST = b"#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg1.ts\n#EXT-X-ENDLIST\n"


class Recorder:
    """A listener that records the first bytes of each connection; a plain GET gets a short
    playlist, anything else (a proxy request, a TLS hello) a 502 or a close."""

    def __init__(self, address):
        self.asked = []
        self.lock = threading.Lock()
        self.s = socket.socket()
        self.s.bind((address, 0))
        self.s.listen(8)
        self.s.settimeout(0.2)
        self.port = self.s.getsockname()[1]
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while self.running:
            try:
                c, _ = self.s.accept()
            except OSError:
                continue
            with c:
                c.settimeout(2)
                try:
                    first = c.recv(4096)
                except OSError:
                    first = b""
                with self.lock:
                    self.asked.append(first)
                try:
                    if first.startswith(b"GET /"):
                        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                                  % len(PLAYLIST) + PLAYLIST)
                    elif first[:1].isalpha():
                        c.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                except OSError:
                    pass

    def requests(self):
        with self.lock:
            return list(self.asked)

    def close(self):
        self.running = False
        self.thread.join(timeout=5)
        self.s.close()


def relay_request(u, host):
    return f"GET /hls?u={urllib.parse.quote(u, safe='')} HTTP/1.1\r\nHost: {host}\r\n\r\n".encode()


class EnvironmentProxy(unittest.TestCase):
    def setUp(self):
        self.lan = Lan()
        self.addCleanup(self.lan.close)
        self.lan.add_peer_addresses([PROXY])
        with self.lan.peer():
            self.target, self.proxy = Recorder(OWNER), Recorder(PROXY)
        self.addCleanup(self.target.close)
        self.addCleanup(self.proxy.close)

    def wait_for(self, recorder, count):
        deadline = time.time() + 5
        while len(recorder.requests()) < count and time.time() < deadline:
            time.sleep(0.05)
        return recorder.requests()

    def test_peer_fetches_skip_the_proxy_the_players_own_use_it(self):
        # (variable, scheme, whether libcurl hands the player's own fetch to it): libcurl
        # never reads an upper-case HTTP_PROXY.
        cases = [("http_proxy", "http", True), ("HTTP_PROXY", "http", False),
                 ("https_proxy", "https", True), ("HTTPS_PROXY", "https", True),
                 ("all_proxy", "http", True), ("ALL_PROXY", "https", True)]
        proxy_url = f"http://{PROXY}:{self.proxy.port}"
        names = {n for c in cases for n in (c[0], c[0].lower(), c[0].upper())}
        for variable, scheme, own_through_proxy in cases:
            with self.subTest(variable=variable):
                saved = {n: os.environ.pop(n, None) for n in names | {"no_proxy", "NO_PROXY"}}
                os.environ[variable] = proxy_url
                try:
                    link = LanLink(self.lan, HARNESS, OWNER)
                finally:
                    os.environ.pop(variable)
                    os.environ.update({n: v for n, v in saved.items() if v is not None})
                try:
                    url = f"{scheme}://{OWNER}:{self.target.port}/{variable}.m3u8"
                    link.link.command("handout " + url)
                    asked_target, asked_proxy = len(self.target.requests()), len(self.proxy.requests())

                    with self.lan.peer():
                        reply = http(link.port, relay_request(url, self.lan.tv_address),
                                     host=self.lan.tv_address, source=OWNER, timeout=20)
                    got = self.wait_for(self.target, asked_target + 1)[asked_target:]
                    self.assertEqual(len(got), 1, "the phone's fetch never reached the target")
                    if scheme == "http":
                        self.assertTrue(got[0].startswith(f"GET /{variable}.m3u8 ".encode()), got)
                        self.assertTrue(reply.startswith(b"HTTP/1.1 200 "), reply[:80])
                    else:
                        self.assertEqual(got[0][:1], b"\x16", "not a TLS hello")
                    self.assertEqual(self.proxy.requests()[asked_proxy:], [])

                    with self.lan.tv():
                        http(link.port, relay_request(url, "127.0.0.1"), timeout=20)
                    if own_through_proxy:
                        got = self.wait_for(self.proxy, asked_proxy + 1)[asked_proxy:]
                        self.assertEqual(len(got), 1, "the player's own fetch skipped the proxy")
                        ask = f"{OWNER}:{self.target.port}"
                        self.assertIn(ask.encode(), got[0].split(b"\r\n")[0])
                        self.assertEqual(len(self.target.requests()), asked_target + 1)
                    else:
                        self.assertEqual(len(self.wait_for(self.target, asked_target + 2)),
                                         asked_target + 2)
                        self.assertEqual(self.proxy.requests()[asked_proxy:], [])
                finally:
                    link.close()


if __name__ == "__main__":
    warnings.simplefilter("ignore", ResourceWarning)
    unittest.main(argv=[sys.argv[0]], verbosity=2)
