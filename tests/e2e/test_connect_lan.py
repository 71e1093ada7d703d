"""A hostile device on the same network as the real player, which runs in a network
namespace of its own with a second one as the network: a paired phone's id replayed from
another address gets no control; guessed ids from one address are answered at a throttled
rate, an id approved elsewhere is not welcomed after them and the one approved there is;
other phones never learn a phone's id through "phoneAudio"; a 126-byte ping closes the
connection with 1002; a phone's "playVod" of a loopback address fetches nothing and neither
relay hands it (or the live channel on loopback) to a peer; and 255 idle sessions from 33
addresses for 40 s leave live playback fetching segments, loopback "/info" answering within
1 s, and memory and threads where they were."""
import json
import os
import shutil
import socket
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import (Xvfb, data_service, lan_player, process_status, serve_test_channels,  # noqa: E402
                       stop_data_service)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apoio"))
from apoio_rede import http  # noqa: E402
from rede_lan import Lan  # noqa: E402

LINK_PORT, WEB_PORT = 18999, 18899
NET = "10.231.0."
PHONE, REPLAY, OTHER, GUESSER = NET + "2", NET + "3", NET + "4", NET + "5"
FLOOD = [NET + str(n) for n in range(10, 43)]  # 33 addresses


def messages(phone, seconds):
    """Every text message (parsed) and the raw payloads within `seconds`; stops at a close."""
    out, raw = [], []
    deadline = time.time() + seconds
    while time.time() < deadline:
        phone.s.settimeout(max(0.05, deadline - time.time()))
        try:
            f = phone.frame()
        except socket.timeout:
            break
        if f is None or f[0] == 8:
            break
        if f[0] == 1:
            raw.append(f[1])
            out.append(json.loads(f[1]))
    phone.s.settimeout(phone.timeout)
    return out, raw


def wait_message(phone, wanted, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        got, _ = messages(phone, min(1.0, deadline - time.time()))
        for m in got:
            if wanted(m):
                return m
    return None


class LanAttacker(unittest.TestCase):
    def test_hostile_device_on_the_network(self):
        with Lan() as lan:
            lan.add_peer_addresses([REPLAY, OTHER, GUESSER, *FLOOD])
            served = tempfile.mkdtemp(prefix="quorvex-lan-")
            self.addCleanup(shutil.rmtree, served, True)
            os.makedirs(os.path.join(served, "segredo"))
            with open(os.path.join(served, "segredo", "lista.m3u8"), "w") as f:
                f.write("#EXTM3U\n#SEGREDO-DA-TV\n#EXT-X-ENDLIST\n")
            appdata = tempfile.mkdtemp(prefix="quorvex-e2e-")
            self.addCleanup(shutil.rmtree, appdata, True)  # also when the player never started
            os.makedirs(os.path.join(appdata, "Quorvex"))
            with open(os.path.join(appdata, "Quorvex", "connect-celulares.txt"), "w") as f:
                f.write(f"e2e-lan\t{PHONE}\ne2e-outro\t{OTHER}\ne2e-certo\t{GUESSER}")
            with lan.tv():
                service, base = data_service(served, "--ao-vivo", "/streams/")
            # The display stays in the test's own namespace (see Xvfb).
            x = Xvfb()
            run = None
            try:
                serve_test_channels(served, base, ("Canal A", "Canal B"))
                run = lan_player(lan, x.display, LINK_PORT, WEB_PORT, appdata, {"servico_dados": base})
                self.scenario(lan, run, base)
            finally:
                if run:
                    run.cleanup()
                x.close()
                stop_data_service(service)

    def segments(self, lan, base):
        with lan.tv():
            with urllib.request.urlopen(base + "/__pedidos", timeout=5) as r:
                log = json.load(r)
        return sum(1 for e in log if e["caminho"].endswith(".ts"))

    def requested(self, lan, base, path):
        with lan.tv():
            with urllib.request.urlopen(base + "/__pedidos", timeout=5) as r:
                return sum(1 for e in json.load(r) if e["caminho"] == path)

    def loopback_info_seconds(self, lan):
        start = time.time()
        with lan.tv():
            reply = http(LINK_PORT, b"GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", timeout=5)
        took = time.time() - start
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 "), reply[:80])
        return took

    def scenario(self, lan, run, base):
        # The paired phone steers: live playback of Canal B through the relay on loopback.
        p = lan.phone(LINK_PORT, PHONE)
        self.assertTrue(p.upgraded(), p.head)
        p.send({"t": "hello", "cid": "e2e-lan", "name": "Celular da Ana"})
        self.assertIsNotNone(wait_message(p, lambda m: m.get("t") == "welcome", 20))
        # Keys act on the channel list once it has arrived: sent again until Canal B plays
        # (a second DOWN stays on the last channel).
        deadline = time.time() + 30
        while True:
            p.send({"t": "key", "code": "DOWN"})
            p.send({"t": "key", "code": "OK"})
            if wait_message(p, lambda m: m.get("t") == "state" and any(
                    s.get("channel") == "Canal B" for s in m.get("screens", [])), 2):
                break
            self.assertLess(time.time(), deadline, "the phone's keys never played Canal B")
        deadline = time.time() + 30
        while self.segments(lan, base) < 3:
            self.assertLess(time.time(), deadline, "live playback never fetched segments")
            time.sleep(0.5)

        # 1. The same id from another address asks again and steers nothing.
        r = lan.phone(LINK_PORT, REPLAY)
        r.send({"t": "hello", "cid": "e2e-lan", "name": "Celular da Ana"})
        got, _ = messages(r, 2)
        self.assertEqual(got, [{"t": "pending"}])
        r.send({"t": "getState"})
        r.send({"t": "key", "code": "UP"})
        self.assertEqual(messages(r, 2)[0], [])

        # 2. "phoneAudio" never carries another phone's id.
        q = lan.phone(LINK_PORT, OTHER)
        q.send({"t": "hello", "cid": "e2e-outro", "name": "Outro"})
        self.assertIsNotNone(wait_message(q, lambda m: m.get("t") == "welcome", 10))
        p.send({"t": "phoneAudio", "src": "0"})
        q.send({"t": "phoneAudio", "src": "none"})
        seen, raw = messages(q, 3)
        views = [m["phoneAudio"] for m in seen if m.get("t") == "state"]
        self.assertTrue(any(v for v in views), seen)
        self.assertFalse(any(b"e2e-lan" in payload for payload in raw))
        self.assertIn({"cid": "", "name": "Celular da Ana", "src": "0"}, views[-1])
        self.assertIn({"cid": "e2e-outro", "name": "Outro", "src": "none"}, views[-1])
        # The two phones' choices reach the TV in either order: wait for the view with its own.
        mine = wait_message(p, lambda m: m.get("t") == "state" and any(
            e.get("name") == "Celular da Ana" for e in m.get("phoneAudio", [])), 5)
        self.assertIsNotNone(mine, "the phone never saw its own sound choice")
        self.assertIn({"cid": "e2e-lan", "name": "Celular da Ana", "src": "0"}, mine["phoneAudio"])

        # 3. A ping over 125 bytes is a protocol error: close 1002, then the end.
        c = lan.phone(LINK_PORT, PHONE)
        c.send_frame(9, b"x" * 126)
        self.assertEqual(c.ends(), [(8, b"\x03\xea")])

        # 4. A phone's own address on loopback is never opened, and no peer reads it, nor
        # the live channel the television fetches on loopback.
        secret = base + "/segredo/lista.m3u8"
        p.send({"t": "playVod", "title": "Segredo", "url": secret})
        # The request waits for the base's lists to look the title up; once both were served
        # and two states were pushed since, it is over, and the TV plays no title.
        deadline = time.time() + 20
        while not all(self.requested(lan, base, f"/mirror/vod/{kind}-A.txt") for kind in ("filmes", "series")):
            self.assertLess(time.time(), deadline, "the request never looked its title up")
            time.sleep(0.2)
        messages(p, 0.2)  # the states pushed before
        for _ in range(2):
            # States come with the TV's frames and clock: a loaded machine spaces them out.
            state = wait_message(p, lambda m: m.get("t") == "state", 15)
            self.assertIsNotNone(state, "no state after the request")
            self.assertNotEqual(state.get("mode"), "vod", state)
        self.assertEqual(self.requested(lan, base, "/segredo/lista.m3u8"), 0)
        live = base + "/streams/teste.m3u8"
        for url in (secret, live):
            query = urllib.parse.quote(url, safe="")
            for port in (WEB_PORT, LINK_PORT):
                with lan.peer():
                    reply = http(port, f"GET /hls?u={query} HTTP/1.1\r\nHost: {lan.tv_address}:{port}\r\n\r\n"
                                 .encode(), timeout=20, host=lan.tv_address, source=PHONE)
                self.assertNotIn(b"#EXTM3U", reply, (url, port, reply[:200]))
        self.assertEqual(self.requested(lan, base, "/segredo/lista.m3u8"), 0)

        # 5. Guessing ids from one address: answers come slowly, and an id approved for
        # another address is not welcomed after 200 guesses; the phone approved for this
        # address still is, at once (the owner is never throttled out).
        g = lan.phone(LINK_PORT, GUESSER)
        start = time.time()
        for i in range(200):
            g.send({"t": "hello", "cid": f"palpite-{i}", "name": "Palpite"})
        answered, _ = messages(g, 4)
        self.assertLessEqual(len(answered), 4 * 5 + 1, answered)
        self.assertLess(time.time() - start, 10)
        g.send({"t": "hello", "cid": "e2e-lan", "name": "Palpite"})
        later, _ = messages(g, 3)
        self.assertFalse([m for m in later if m.get("t") == "welcome"], later)
        owner = lan.phone(LINK_PORT, GUESSER)
        owner.send({"t": "hello", "cid": "e2e-certo", "name": "Certo"})
        self.assertIsNotNone(wait_message(owner, lambda m: m.get("t") == "welcome", 2))
        owner.close()

        # 6. The flood: 255 idle sessions from 33 addresses, reopened as they close, for 40 s.
        for s in (r, q, c, g):
            s.close()
        time.sleep(2)
        rss0, threads0 = process_status(run.proc.pid)
        flood = []
        for i in range(255):
            flood.append((FLOOD[i % len(FLOOD)], self.try_open(lan, FLOOD[i % len(FLOOD)])))
        segments0 = self.segments(lan, base)
        end = time.time() + 40
        slowest = 0
        while time.time() < end:
            slowest = max(slowest, self.loopback_info_seconds(lan))
            flood = [(a, s if s and self.alive(s) else self.try_open(lan, a)) for a, s in flood]
            time.sleep(2)
        self.assertLess(slowest, 1.0)
        fetched = self.segments(lan, base) - segments0
        self.assertGreaterEqual(fetched, 5, "live playback stopped fetching segments")
        for _, s in flood:
            if s:
                s.close()
        # The sessions' threads end as their sockets close.
        deadline = time.time() + 15
        while True:
            rss1, threads1 = process_status(run.proc.pid)
            if threads1 <= threads0 + 10 or time.time() > deadline:
                break
            time.sleep(0.5)
        self.assertLessEqual(rss1, rss0 + 300 * 1024, (rss0, rss1))  # KiB
        self.assertLessEqual(threads1, threads0 + 10, (threads0, threads1))
        # The paired phone still steers after it all.
        p.send({"t": "getState"})
        self.assertIsNotNone(wait_message(p, lambda m: m.get("t") == "state", 10))

    def try_open(self, lan, source):
        try:
            with lan.peer():
                s = socket.create_connection((lan.tv_address, LINK_PORT), timeout=2,
                                             source_address=(source, 0))
            s.sendall((f"GET / HTTP/1.1\r\nHost: {lan.tv_address}:{LINK_PORT}\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n").encode())
            return s
        except OSError:
            return None

    @staticmethod
    def alive(s):
        """False once the server closed it; what it sent meanwhile is read and dropped."""
        s.setblocking(False)
        try:
            while True:
                data = s.recv(65536)
                if not data:
                    s.close()
                    return False
        except BlockingIOError:
            return True
        except OSError:
            s.close()
            return False
        finally:
            if s.fileno() >= 0:
                s.setblocking(True)


if __name__ == "__main__":
    unittest.main()
