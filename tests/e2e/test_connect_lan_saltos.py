"""Every hop of a phone's address is checked. The real player runs in a network namespace of
its own with a canary HLS service on all its addresses; an approved phone in a second one
asks it to play addresses of a server on the network that (a) redirect to the canary on the
television's loopback, (b) redirect to the television's own network address, (c) are a
master playlist whose variant is on loopback, (d) one whose variant is on the television's
network address, (e) a master behind an ID3 tag, served as audio: the guard passes it on as
it is, the media library skips the tag and reads a list, and only the guard's proxy stops its
variants. Neither the player nor the phone's relay may reach the canary (master, variant or
segment), though the player runs with a no_proxy naming them; a stream on the network that
redirects within the network still plays, and the relay still serves it to the phone."""
import os
import re
import sys
import threading
import unittest
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import approved_phone_player, phone_wait, welcomed_phone, work_with_film  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apoio"))
from apoio_rede import http  # noqa: E402
from rede_lan import Lan  # noqa: E402

LINK_PORT, WEB_PORT = 18998, 18898
MARK = b"#CANARIO"


class Recorder(ThreadingHTTPServer):
    """Serves `files` (path -> bytes) and `redirects` (path -> Location); logs every path."""
    daemon_threads = True

    def __init__(self, files, redirects=None):
        self.files, self.redirects, self.seen, self.hosts = files, redirects or {}, [], []

        class Handler(BaseHTTPRequestHandler):
            def do_GET(h):
                path = h.path.split("?")[0]
                h.server.seen.append(path)
                h.server.hosts.append(h.headers.get("Host", ""))
                if path in h.server.redirects:
                    h.send_response(302)
                    h.send_header("Location", h.server.redirects[path])
                    h.send_header("Content-Length", "0")
                    h.end_headers()
                    return
                body = h.server.files.get(path)
                if body is None:
                    h.send_error(404)
                    return
                h.send_response(200)
                h.send_header("Content-Type", content_type(path))
                h.send_header("Content-Length", str(len(body)))
                h.end_headers()
                h.wfile.write(body)

            def log_message(h, *args):
                pass

        super().__init__(("0.0.0.0", 0), Handler)
        self.port = self.server_address[1]
        threading.Thread(target=self.serve_forever, daemon=True).start()


def content_type(path):
    for end, kind in ((".m3u8", "application/vnd.apple.mpegurl"), (".mp3", "audio/mpeg")):
        if path.endswith(end):
            return kind
    return "video/mp2t"


def stream_files(folder, prefix, marked):
    """The test stream's media playlist, segments and a master over them, under `prefix`."""
    files = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        if marked and name.endswith(".m3u8"):
            data = data.replace(b"#EXTM3U\n", b"#EXTM3U\n" + MARK + b"\n", 1)
        files[prefix + name] = data
    master = b"#EXTM3U\n" + (MARK + b"\n" if marked else b"") + \
        b"#EXT-X-STREAM-INF:BANDWIDTH=200000,RESOLUTION=160x90\nfilme.m3u8\n"
    files[prefix + "mestre.m3u8"] = master
    return files


def relayed_variants(playlist):
    """The upstream addresses of the relay addresses in a relayed master playlist."""
    return [urllib.parse.parse_qs(urllib.parse.urlsplit(m.decode()).query)["u"][0]
            for m in re.findall(rb"^(http://\S+/hls\?\S+)$", playlist, re.M)]


def master_to(*urls):
    return b"#EXTM3U\n" + b"".join(b"#EXT-X-STREAM-INF:BANDWIDTH=200000\n" + u.encode() + b"\n"
                                   for u in urls)


def id3_tag():
    """An ID3v2.4 tag with a title: what an MP3 file starts with."""
    frame = b"TIT2" + (6).to_bytes(4, "big") + b"\0\0" + b"\x03Nome\0"
    return b"ID3\x04\x00\x00" + len(frame).to_bytes(4, "big") + frame


def loopback_listeners(pid):
    """The TCP ports process `pid` listens on at 127.0.0.1 (read in its own namespace)."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    ports = []
    with open(f"/proc/{pid}/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            address, port = fields[1].split(":")
            if address == "0100007F" and fields[3] == "0A" and fields[9] in inodes:
                ports.append(int(port, 16))
    return ports


class PhoneAddressHops(unittest.TestCase):
    def test_every_hop_of_a_phones_address_is_checked(self):
        with Lan() as lan:
            work, media = work_with_film(self, "quorvex-saltos-", 4)
            with lan.tv():
                canary = Recorder(stream_files(media, "/canario/", True))
            self.addCleanup(canary.server_close)
            self.addCleanup(canary.shutdown)
            c = canary.port
            on_loopback = f"http://127.0.0.1:{c}/canario/"
            on_tv = f"http://{lan.tv_address}:{c}/canario/"
            files = stream_files(media, "/hls/", False)
            files["/c.m3u8"] = master_to(on_loopback + "filme.m3u8")
            files["/d.m3u8"] = master_to(on_tv + "filme.m3u8")
            # Its last variant is on the network: once it is asked for, the media library has
            # already tried the canary's two.
            files["/e.mp3"] = id3_tag() + master_to(on_loopback + "filme.m3u8", on_tv + "filme.m3u8",
                                                    "e-depois.m3u8")
            with lan.peer():
                lan_server = Recorder(files, {"/a.m3u8": on_loopback + "mestre.m3u8",
                                              "/b.m3u8": on_tv + "mestre.m3u8",
                                              "/ok.m3u8": "/hls/mestre.m3u8"})
            self.addCleanup(lan_server.server_close)
            self.addCleanup(lan_server.shutdown)
            origin = f"http://{lan.peer_address}:{lan_server.port}"

            # The user's no_proxy names the canary's hosts: the media library must still send
            # every hop through the guard.
            no_proxy = {"no_proxy": f"127.0.0.1,localhost,{lan.tv_address}"}
            with approved_phone_player(lan, work, "e2e-saltos", LINK_PORT, WEB_PORT, None, no_proxy) as run:
                self.scenario(lan, canary, lan_server, origin)
                self.guard_passes_on(lan, run.proc.pid, origin, "/e.mp3", files["/e.mp3"])

    def relay(self, lan, url):
        """The link's relay answer to the phone for `url`: (status line, body)."""
        query = urllib.parse.quote(url, safe="")
        with lan.peer():
            reply = http(LINK_PORT, f"GET /hls?u={query} HTTP/1.1\r\nHost: {lan.tv_address}:{LINK_PORT}\r\n\r\n"
                         .encode(), timeout=20, host=lan.tv_address, source=lan.peer_address)
        head, _, body = reply.partition(b"\r\n\r\n")
        return head.split(b"\r\n")[0], body

    def scenario(self, lan, canary, lan_server, origin):
        p = welcomed_phone(self, lan, LINK_PORT, "e2e-saltos")

        # The player opens each hostile address: its first hop is on the network, and it is
        # fetched; what it leads to must not be. Each is given time for the request that
        # comes after its hostile ones.
        attacks = {"/a.m3u8": "/a.m3u8", "/b.m3u8": "/b.m3u8", "/c.m3u8": "/c.m3u8",
                   "/d.m3u8": "/d.m3u8", "/e.mp3": "/e-depois.m3u8"}
        for path, last in attacks.items():
            p.send({"t": "playVod", "title": "Ataque " + path, "url": origin + path})
            self.assertTrue(phone_wait(p, lambda: last in lan_server.seen, 20),
                            f"the player never asked for {last}: {lan_server.seen}")
        # A stream that redirects within the network plays: its segments are fetched. Its load
        # replaces the hostile ones, so by then none of them can still reach anything.
        p.send({"t": "playVod", "title": "Filme", "url": origin + "/ok.m3u8"})
        self.assertTrue(phone_wait(p, lambda: sum(s.endswith(".ts") for s in lan_server.seen) >= 2, 30),
                        f"the legitimate stream never played: {lan_server.seen}")
        self.assertIn("/hls/filme.m3u8", lan_server.seen)
        self.assertEqual(canary.seen, [], "the player reached the canary")

        # The relay fetches each address the player opened for the phone, hop by hop, and
        # the variants it hands out too: none of it reaches the canary.
        for path in attacks:
            status, body = self.relay(lan, origin + path)
            self.assertNotIn(MARK, body, (path, status))
            for variant in relayed_variants(body):
                vstatus, vbody = self.relay(lan, variant)
                self.assertNotIn(MARK, vbody, (path, variant, vstatus))
                self.assertNotIn(b"#EXTINF", vbody, (path, variant, vstatus))
        self.assertEqual(canary.seen, [], "the relay reached the canary")

        # And the relay still serves the phone what the player opened: master, then variant.
        status, body = self.relay(lan, origin + "/ok.m3u8")
        self.assertTrue(status.startswith(b"HTTP/1.1 200"), (status, body[:200]))
        variants = relayed_variants(body)
        self.assertEqual(variants, [origin + "/hls/filme.m3u8"], body)
        upstream = variants[0]
        status, body = self.relay(lan, upstream)
        self.assertTrue(status.startswith(b"HTTP/1.1 200"), (status, body[:200]))
        self.assertIn(b"#EXTINF", body)
        self.assertEqual(canary.seen, [])
        p.close()

    def guard_passes_on(self, lan, pid, origin, path, body):
        """`path` reaches the player as the origin sent it: the guard's rewriting leaves it, so
        the proxy alone kept its variants from the canary. A guard that rewrites it leaves
        this test with no case for the proxy: give it another the rewriting can't reach."""
        host = origin[len("http://"):]
        served = []
        with lan.tv():
            for port in loopback_listeners(pid):
                reply = http(port, f"GET /g/http/{host}{path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n"
                             .encode(), timeout=10)
                head, _, rest = reply.partition(b"\r\n\r\n")
                if head.startswith(b"HTTP/1.1 200") and b"#EXTM3U" in rest:
                    served.append(rest)
        self.assertEqual(served, [body], "the guard no longer passes this list on as it is")


if __name__ == "__main__":
    unittest.main()
