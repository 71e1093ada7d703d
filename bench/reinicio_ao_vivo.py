#!/usr/bin/env python3
"""A live list whose numbering restarts lower (an encoder restart), played by the media
library (the mpv program) straight from its origin and through the phone link's relay (the
link's harness): seconds from the restart to the first segment of the new numbering each
fetches, and how many it fetched in the time given.
  reinicio_ao_vivo.py HARNESS [--antes 12] [--depois 40] [alone] [relay]"""
import argparse
import http.server
import os
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "apoio"))
from apoio_rede import LinkHarness  # noqa: E402

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools")


def origin(segments, restart, log):
    """2-s segments, three to a list: 1000 on until `restart` seconds, 0 on after it, named
    anew ("a1000.ts", then "b0.ts")."""
    t0 = time.time()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            t = time.time() - t0
            path = self.path.split("?")[0]
            log.append((t, path))
            if path.endswith(".m3u8"):
                if t < restart:
                    first, name = 1000 + int(t // 2), "a"
                else:
                    first, name = int((t - restart) // 2), "b"
                body = f"#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:{first}\n"
                body += "".join(f"#EXTINF:2.0,\n{name}{s}.ts\n" for s in range(first, first + 3))
                data = body.encode()
            else:
                with open(os.path.join(segments, f"c-{int(path[2:-3]) % 6:03d}.ts"), "rb") as f:
                    data = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run(way, harness_path, segments, before, after):
    log = []
    server = origin(segments, before, log)
    url = f"http://127.0.0.1:{server.server_address[1]}/canal.m3u8"
    harness = None
    if way == "relay":
        harness = LinkHarness(harness_path)
        harness.command("handout " + url)
        url = f"http://127.0.0.1:{harness.port}/hls?u={urllib.parse.quote(url, safe='')}"
    player = subprocess.Popen(["mpv", "--no-config", "--ytdl=no", "--vo=null", "--ao=null",
                               "--really-quiet", url])
    time.sleep(before + after)
    player.kill()
    player.wait()
    if harness:
        harness.close()
    server.shutdown()
    new = [t for t, p in log if p.startswith("/b") and p.endswith(".ts")]
    first = f"{new[0] - before:.1f} s" if new else f"none in {after:.0f} s"
    print(f"{way:6s} first new segment: {first}; new segments fetched: {len(new)}", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("harness")
    ap.add_argument("ways", nargs="*", default=["alone", "relay"])
    ap.add_argument("--antes", type=float, default=12.0)
    ap.add_argument("--depois", type=float, default=40.0)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as segments:
        subprocess.run([sys.executable, os.path.join(TOOLS, "gerar_stream.py"), "--saida", segments,
                        "--nome", "c", "--segundos", "12"], check=True)
        for way in args.ways:
            run(way, args.harness, segments, args.antes, args.depois)


if __name__ == "__main__":
    main()
