"""A phone's stream speaks plain http to the guard only. The real player runs in a network
namespace of its own with raw listeners on its loopback (IPv4 and IPv6) and its network
address; an approved phone in a second namespace asks it to play HLS and DASH lists from a
server on the network whose entries (segments, the first one included, keys, maps,
variants, renditions, BaseURL) name those listeners with a protocol that connects by itself
or with names the media library can't look up. No listener gets a connection, the player
lives and goes on to the next entries, and streams on the network, over http and over https
(a self-signed certificate), still play through the guard."""
import os
import socket
import ssl
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import approved_phone_player, phone_wait, welcomed_phone, work_with_film  # noqa: E402
from test_connect_lan_saltos import Recorder, stream_files  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apoio"))
from rede_lan import Lan  # noqa: E402

LINK_PORT, WEB_PORT = 18997, 18897


class Listener:
    """Counts the connections made to one address of the television."""

    def __init__(self, family, address):
        self.s = socket.socket(family, socket.SOCK_STREAM)
        self.s.bind((address, 0))
        self.s.listen(16)
        self.port, self.seen = self.s.getsockname()[1], []
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            try:
                c, _ = self.s.accept()
            except OSError:
                return
            c.settimeout(1)
            try:
                self.seen.append(c.recv(200))
            except OSError:
                self.seen.append(b"")
            c.close()


def media_playlist(segments, lines_before):
    """The test stream's media playlist with `lines_before[i]` put before segment i (a tag or
    an entry that replaces it, when it has no "#")."""
    out, i = [], 0
    for line in segments.decode().splitlines():
        if line and not line.startswith("#"):
            extra = lines_before.get(i)
            i += 1
            if extra and not extra.startswith("#"):
                out.append(extra)
                continue
            if extra:
                out.append(extra)
        out.append(line)
    return ("\n".join(out) + "\n").encode()


class PhoneStreamProtocols(unittest.TestCase):
    def test_no_entry_of_a_phones_stream_gets_around_the_guard(self):
        with Lan() as lan:
            work, media = work_with_film(self, "quorvex-protocolos-", 6)
            with lan.tv():
                targets = [Listener(socket.AF_INET, "127.0.0.1"), Listener(socket.AF_INET6, "::1"),
                           Listener(socket.AF_INET, lan.tv_address)]
            hosts = ["127.0.0.1", "[::1]", lan.tv_address]
            hostile = [f"httpproxy://{h}:{t.port}/x" for h, t in zip(hosts, targets)]
            odd = [f"httpproxy+http://{hosts[0]}:{targets[0].port}/x",
                   f"HTTPPROXY://{hosts[1]}:{targets[1].port}/x", f"httpsX://{hosts[2]}:{targets[2].port}/x"]

            files = stream_files(media, "/hls/", False)
            plain = files["/hls/filme.m3u8"].replace(b"filme-", b"/hls/filme-")
            lists = {
                # name: (playlist, the path whose request shows the hostile entries were passed)
                "segmentos": (media_playlist(plain, dict(enumerate(hostile))), "/hls/filme-003.ts"),
                "nomes": (media_playlist(plain, {1: odd[0], 2: odd[1], 3: odd[2]}), "/hls/filme-004.ts"),
                "chaves": (media_playlist(plain, {i: f'#EXT-X-KEY:METHOD=AES-128,URI="{u}"'
                                                  for i, u in enumerate(hostile)} |
                                          {3: "#EXT-X-KEY:METHOD=NONE"}), "/hls/filme-003.ts"),
                "mapas": (media_playlist(plain, {i: f'#EXT-X-MAP:URI="{u}"' for i, u in enumerate(hostile)}),
                          None),
                "variantes": (b"#EXTM3U\n" + b"".join(
                    b"#EXT-X-STREAM-INF:BANDWIDTH=%d\n%s\n" % (100000 + i, u.encode())
                    for i, u in enumerate(hostile)) +
                    b"#EXT-X-STREAM-INF:BANDWIDTH=200000\n/hls/filme.m3u8\n", "/hls/filme.m3u8"),
                "rendicoes": (b"#EXTM3U\n" + b"".join(
                    b'#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="a",NAME="r%d",URI="%s"\n' % (i, u.encode())
                    for i, u in enumerate(hostile)) +
                    b'#EXT-X-STREAM-INF:BANDWIDTH=200000,AUDIO="a"\n/hls/filme.m3u8\n', "/hls/filme.m3u8"),
            }
            for i, u in enumerate(hostile):
                lists[f"dash{i}"] = (
                    ('<?xml version="1.0"?>\n<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" '
                     'mediaPresentationDuration="PT6S" minBufferTime="PT1S" '
                     'profiles="urn:mpeg:dash:profile:isoff-on-demand:2011">\n'
                     f'<BaseURL>{u.rsplit("/", 1)[0]}/</BaseURL>\n<Period><AdaptationSet mimeType="video/mp2t">'
                     '<Representation id="v" bandwidth="200000"><SegmentList duration="1">'
                     '<SegmentURL media="filme-000.ts"/><SegmentURL media="filme-001.ts"/></SegmentList>'
                     '</Representation></AdaptationSet></Period></MPD>\n').encode(), None)
            for name, (body, _) in lists.items():
                files[f"/{name}.{'mpd' if name.startswith('dash') else 'm3u8'}"] = body
            with lan.peer():
                lan_server = Recorder(files)
                tls_server = Recorder(files)
            self.addCleanup(lan_server.server_close)
            self.addCleanup(lan_server.shutdown)
            self.addCleanup(tls_server.server_close)
            self.addCleanup(tls_server.shutdown)
            key, cert = os.path.join(work, "chave.pem"), os.path.join(work, "cert.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                            "-out", cert, "-days", "1", "-subj", "/CN=tv-test"], check=True,
                           capture_output=True, timeout=60)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            tls_server.socket = context.wrap_socket(tls_server.socket, server_side=True)
            origin = f"http://{lan.peer_address}:{lan_server.port}"
            secure = f"https://{lan.peer_address}:{tls_server.port}"

            with approved_phone_player(lan, work, "e2e-protocolos", LINK_PORT, WEB_PORT,
                                       {"stream_tls_verify": False}) as run:
                self.scenario(lan, run, lan_server, tls_server, origin, secure, lists, targets)

    def scenario(self, lan, run, lan_server, tls_server, origin, secure, lists, targets):
        p = welcomed_phone(self, lan, LINK_PORT, "e2e-protocolos")

        for name, (_, passed) in lists.items():
            path = f"/{name}.{'mpd' if name.startswith('dash') else 'm3u8'}"
            before = len(lan_server.seen)
            p.send({"t": "playVod", "title": "Lista " + name, "url": origin + path})
            self.assertTrue(phone_wait(p, lambda: path in lan_server.seen[before:], 20),
                            f"the player never asked for {path}")
            if passed:
                self.assertTrue(phone_wait(p, lambda: passed in lan_server.seen[before:], 20),
                                f"{name}: the player never went past its hostile entries: "
                                f"{lan_server.seen[before:]}")
            self.assertIsNone(run.proc.poll(), f"the player died on {name}")

        # An https address on the network plays through the guard: its segments are fetched.
        p.send({"t": "playVod", "title": "Filme seguro", "url": secure + "/hls/mestre.m3u8"})
        self.assertTrue(phone_wait(p, lambda: sum(s.endswith(".ts") for s in tls_server.seen) >= 2, 30),
                        f"the https stream never played: {tls_server.seen}")
        self.assertIsNone(run.proc.poll(), "the player died")
        self.assertEqual([t.seen for t in targets], [[], [], []], "a listener on the television was reached")
        p.close()


if __name__ == "__main__":
    unittest.main()
