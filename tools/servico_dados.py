#!/usr/bin/env python3
"""Local fixture data service for tests and the demo (Python standard library only).

Serves a folder tree on 127.0.0.1 (or another loopback address, --endereco). The first line
on stdout is "porta=N". A file named exactly "<path>?<raw query>" answers that query;
otherwise the path's own file answers.
Every request is recorded (method, path, query, headers, body). Rules set per path can
delay, fail with a status, truncate, gzip or replace a body:

  POST /__regra   {"caminho": "/x", "status": 500, "atraso": 2.5, "truncar": 100,
                   "gzip": true, "corpo": "...", "cabecalhos": {"K": "V"},
                   "gotejar": 0.5 (one byte of the body every 0.5 s),
                   "espalhar": 6 (the body in even pieces over 6 s: a slow origin),
                   "repetir": true (a live playlist names its first segment only: the
                   same seconds over and over, as a stuck encoder sends them),
                   "vezes": 1 (the rule answers this many requests, then goes)}
                A "caminho" ending in "*" is a prefix: the rule answers every path that
                starts with the rest, when no rule names the path itself.
  POST /__limpar  clears rules and the request log
  GET  /__pedidos the request log as a JSON list

With --ao-vivo PREFIX, HLS playlists under that path prefix are served as endless live
playlists: a sliding window over the file's segments, looping with a discontinuity.

A fake film database answers from JSON files of the served folder, whatever the order of
the query parameters and whether commas come literal or as "%2C":

  /3/movie/ID, /3/tv/ID, /3/tv/ID/season/N, /3/person/ID, /3/person/ID/combined_credits
      -> 3/<same path>.<language>.json when present, else 3/<same path>.json;
         401 unless api_key is the film key, 404 when no file
  /v3/media?tmdb_id=ID[&season=S&episode=E]  (the markers API)
      -> v3/media/ID.json or v3/media/ID-S-E.json; 404 when no file
  /t/p/SIZE/FILE  (the image host) -> imagens-filmes/FILE, whatever the size

The update file "/versao.json" answers this build's version ({"versao": "2.5.4"}: no
update) unless the served folder or a rule gives another.

The film key is FILM_KEY, or the first line of "3/chave" in the served folder.
"""
import argparse
import gzip
import json
import mimetypes
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
RULES = {}
LOG = []
MAX_BODY = 64 * 1024 * 1024  # bodies above this are refused: the service is for tests


FILM_KEY = "0123456789abcdef0123456789abcdef"  # the demo's and the tests' key
UPDATE_DEFAULT = b'{"versao": "2.5.4"}'  # the update check's answer: nothing newer
LIVE_WINDOW = 3  # segments in each live playlist
STARTED = time.time()


def live_playlist(vod_text, repeat=False):
    """A live window over a finished playlist, from the wall clock; with `repeat`, every
    entry names the first segment."""
    segs, dur = [], None
    for line in vod_text.splitlines():
        line = line.strip()
        if line.startswith("#EXTINF:"):
            dur = float(line[8:].split(",")[0])
        elif line and not line.startswith("#") and dur is not None:
            segs.append((dur, line))
            dur = None
    if not segs:
        return vod_text
    total = sum(d for d, _ in segs)
    elapsed = time.time() - STARTED
    loops, pos = divmod(elapsed, total)
    index, acc = 0, 0.0
    while index < len(segs) - 1 and acc + segs[index][0] <= pos:
        acc += segs[index][0]
        index += 1
    first = int(loops) * len(segs) + index
    target = int(max(d for d, _ in segs) + 0.999)
    out = ["#EXTM3U", "#EXT-X-VERSION:3", f"#EXT-X-TARGETDURATION:{target}",
           f"#EXT-X-MEDIA-SEQUENCE:{first}", f"#EXT-X-DISCONTINUITY-SEQUENCE:{int(loops)}"]
    for k in range(LIVE_WINDOW):
        n = first + k
        d, name = segs[0 if repeat else n % len(segs)]
        if n % len(segs) == 0 and k > 0 and not repeat:
            out.append("#EXT-X-DISCONTINUITY")
        out += [f"#EXTINF:{d:.3f},", name]
    return "\n".join(out) + "\n"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    live_prefix = None

    def log_message(self, fmt, *args):  # quiet: the request log is the record
        pass

    def _read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        if n > MAX_BODY:
            return None
        return self.rfile.read(n) if n else b""

    def _send(self, status, body, ctype="application/octet-stream", extra=None, rule=None):
        rule = rule or {}
        headers = dict(extra or {})
        if rule.get("gzip"):
            body = gzip.compress(body)
            headers["Content-Encoding"] = "gzip"
        declared = len(body)
        if "truncar" in rule:
            body = body[: int(rule["truncar"])]
        headers.update(rule.get("cabecalhos") or {})
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(declared))
        for k, v in headers.items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            try:
                if "gotejar" in rule:  # a slow origin: the body a byte at a time
                    for i in range(len(body)):
                        self.wfile.write(body[i:i + 1])
                        self.wfile.flush()
                        time.sleep(float(rule["gotejar"]))
                    return
                if "espalhar" in rule:  # a slow origin: even pieces over the time given
                    pieces = 50
                    size = max(1, -(-len(body) // pieces))
                    for i in range(0, len(body), size):
                        self.wfile.write(body[i:i + size])
                        self.wfile.flush()
                        time.sleep(float(rule["espalhar"]) / pieces)
                    return
                self.wfile.write(body)
                self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                pass
        if len(body) != declared:
            self.close_connection = True

    def _record(self, body):
        parsed = urllib.parse.urlsplit(self.path)
        entry = {
            "metodo": self.command,
            "caminho": parsed.path,
            "consulta": parsed.query,
            "cabecalhos": {k: v for k, v in self.headers.items()},
            "corpo": body.decode("utf-8", "replace") if body else "",
            "t": time.time(),
        }
        with LOCK:
            LOG.append(entry)

    def _control(self, path, body):
        if path == "/__regra":
            try:
                rule = json.loads(body or b"{}")
                with LOCK:
                    RULES[rule.pop("caminho")] = rule
            except (ValueError, KeyError):
                return self._send(400, b"regra invalida")
            return self._send(200, b"ok")
        if path == "/__limpar":
            with LOCK:
                RULES.clear()
                LOG.clear()
            return self._send(200, b"ok")
        if path == "/__pedidos":
            with LOCK:
                data = json.dumps(LOG).encode()
            return self._send(200, data, "application/json")
        return self._send(404, b"")

    def _file_for(self, path, query):
        rel = urllib.parse.unquote(path).lstrip("/")
        base = os.path.realpath(self.root)
        candidates = []
        if query:
            candidates.append(rel + "?" + query)
            candidates.append(rel + "?" + urllib.parse.unquote(query))
        candidates.append(rel)
        for c in candidates:
            full = os.path.realpath(os.path.join(base, c))
            if not (full == base or full.startswith(base + os.sep)):
                continue  # never outside the served folder
            if os.path.isdir(full):
                full = os.path.join(full, "index.html")
            if os.path.isfile(full):
                return full
        return None

    def _film_database(self, path, query):
        """The fake film database, markers API and image host: (status, body, type)."""
        base = os.path.realpath(self.root)

        def file_answer(rel, ctype):
            full = os.path.realpath(os.path.join(base, rel))
            if not full.startswith(base + os.sep) or not os.path.isfile(full):
                return 404, b"", ctype
            with open(full, "rb") as f:
                return 200, f.read(), ctype

        params = urllib.parse.parse_qs(query, keep_blank_values=True)
        one = lambda k: (params.get(k) or [None])[0]  # noqa: E731
        parts = [p for p in path.split("/") if p]
        if any(p in ("..", ".") for p in parts):
            return 404, b"", "text/plain"
        if len(parts) >= 3 and parts[0] == "3" and parts[1] in ("movie", "tv", "person"):
            key = FILM_KEY
            key_file = os.path.join(base, "3", "chave")
            if os.path.isfile(key_file):
                with open(key_file, encoding="utf-8") as f:
                    key = f.readline().strip()
            if one("api_key") != key:
                return 401, b'{"status_code":7}', "application/json"
            rel = "/".join(parts)
            lang = one("language")
            if lang and os.path.isfile(os.path.join(base, f"{rel}.{lang}.json")):
                rel += "." + lang  # an answer kept per language, as a person's biography
            return file_answer(rel + ".json", "application/json")
        if parts == ["v3", "media"]:
            ident, season, episode = one("tmdb_id"), one("season"), one("episode")
            if not ident or not ident.isdigit():
                return 400, b"", "text/plain"
            name = ident
            if season is not None:
                if not (season.isdigit() and episode and episode.isdigit()):
                    return 400, b"", "text/plain"
                name += f"-{season}-{episode}"
            return file_answer(os.path.join("v3", "media", name + ".json"), "application/json")
        if len(parts) == 4 and parts[:2] == ["t", "p"]:
            return file_answer(os.path.join("imagens-filmes", parts[3]),
                               mimetypes.guess_type(parts[3])[0] or "application/octet-stream")
        return 404, b"", "text/plain"

    def _handle(self):
        body = self._read_body()
        if body is None:
            return self._send(413, b"")
        parsed = urllib.parse.urlsplit(self.path)
        if parsed.path.startswith("/__"):
            return self._control(parsed.path, body)
        self._record(body)
        with LOCK:
            key = parsed.path if parsed.path in RULES else next(
                (k for k in RULES if k.endswith("*") and parsed.path.startswith(k[:-1])), None)
            rule = dict(RULES.get(key) or {})
            if "vezes" in rule:
                left = int(rule.pop("vezes")) - 1
                if left > 0:
                    RULES[key]["vezes"] = left
                else:
                    RULES.pop(key, None)
        if "atraso" in rule:
            time.sleep(float(rule["atraso"]))
        if "corpo" in rule:
            return self._send(int(rule.get("status", 200)), rule["corpo"].encode(), "text/plain", rule=rule)
        if "status" in rule and int(rule["status"]) >= 300:
            return self._send(int(rule["status"]), b"", rule=rule)
        if self.command == "POST":
            return self._send(int(rule.get("status", 200)), b"{}", "application/json", rule=rule)
        if parsed.path.startswith(("/3/", "/v3/", "/t/p/")):
            status, data, ctype = self._film_database(parsed.path, parsed.query)
            return self._send(status, data, ctype, rule=rule)
        full = self._file_for(parsed.path, parsed.query)
        if not full and parsed.path == "/versao.json":
            return self._send(int(rule.get("status", 200)), UPDATE_DEFAULT, "application/json",
                              rule=rule)
        if not full:
            return self._send(404, b"", rule={k: v for k, v in rule.items() if k == "cabecalhos"})
        with open(full, "rb") as f:
            data = f.read()
        ctype = mimetypes.guess_type(full)[0] or "application/octet-stream"
        if full.endswith(".m3u8"):
            ctype = "application/vnd.apple.mpegurl"
            if self.live_prefix and parsed.path.startswith(self.live_prefix):
                data = live_playlist(data.decode("utf-8", "replace"), bool(rule.get("repetir"))).encode()
        self._send(int(rule.get("status", 200)), data, ctype, rule=rule)

    do_GET = _handle
    do_POST = _handle
    do_HEAD = _handle


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64  # loaders open dozens of connections at once

    def handle_error(self, request, client_address):
        # Clients that hang up early (players, time-out tests) are normal here.
        if isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError, TimeoutError)):
            return
        super().handle_error(request, client_address)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--raiz", required=True)
    ap.add_argument("--porta", type=int, default=0)
    ap.add_argument("--endereco", default="127.0.0.1", help="a loopback address to listen on")
    ap.add_argument("--ao-vivo", default=None, help="path prefix served as live HLS")
    args = ap.parse_args()
    Handler.root = args.raiz
    Handler.live_prefix = args.ao_vivo
    if not args.endereco.startswith("127."):
        ap.error("--endereco: loopback addresses only")
    server = Server((args.endereco, args.porta), Handler)
    print(f"porta={server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
