#!/usr/bin/env python3
"""Builds the demo data tree served by the local data service: a few live channels with
streams made by the stream maker (each visibly different, with sound) and a few radios.

  demo.py --saida DIR [--endereco http://127.0.0.1:8780]

The address is the one the data service will be reached at; catalogue entries point
their streams there. Existing streams are kept, so a second run is quick.
"""
import argparse
import os
import subprocess
import sys
import time
import unicodedata

sys.path.insert(0, os.path.dirname(__file__))
import gerar_stream  # noqa: E402

CHANNELS = [  # (name, colour, tone, category)
    ("Quorvex Notícias", "navy", 440, "Notícias"),
    ("Quorvex Esportes", "darkgreen", 523, "Esportes"),
    ("Quorvex Filmes", "darkred", 659, "Filmes"),
    ("Quorvex Infantil", "darkorange", 784, "Infantil"),
]
RADIOS = [("Rádio Demo FM", 330), ("Rádio Demo Jazz", 392), ("Rádio Demo Notícias", 294)]
# On-demand titles last long enough to be taken for films and episodes: the player takes an
# end before 2 minutes for a broken source. A small picture keeps them quick to make and small.
VOD_SECONDS = 190
VOD_SIZE = "320x180"


def slug(name):
    plain = unicodedata.normalize("NFKD", name).encode("ascii", "ignore").decode()
    out = "".join(c.lower() if c.isalnum() else "-" for c in plain)
    return "-".join(p for p in out.split("-") if p)


def make_radio(out, name, tone, seconds=30):
    os.makedirs(out, exist_ok=True)
    target = os.path.join(out, f"{name}.m3u8")
    if os.path.exists(target):
        return
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency={tone}:sample_rate=44100:duration={seconds}",
                    "-c:a", "aac", "-b:a", "64k", "-f", "hls", "-hls_time", "5", "-hls_list_size", "0",
                    "-hls_segment_filename", os.path.join(out, f"{name}-%03d.ts"), target], check=True)


def playlist_seconds(path):
    """The length of an HLS playlist (its #EXTINF durations), 0 when it can't be read."""
    try:
        with open(path, encoding="utf-8") as f:
            return sum(float(line[8:].split(",")[0]) for line in f if line.startswith("#EXTINF:"))
    except (OSError, ValueError):
        return 0


def build(root, address):
    streams = os.path.join(root, "streams")
    for name, colour, tone, _ in CHANNELS:
        s = slug(name)
        if not os.path.exists(os.path.join(streams, f"{s}.m3u8")):
            gerar_stream.build(streams, s, colour, 60, "hls", "640x360", tone, segment=4)
    import demo_catalogo  # noqa: E402
    vod_streams = os.path.join(root, "vod-streams")
    for i, name in enumerate(demo_catalogo.VOD_STREAMS):
        # Streams an earlier demo made shorter are made again.
        if playlist_seconds(os.path.join(vod_streams, f"{name}.m3u8")) < VOD_SECONDS - 1:
            gerar_stream.build(vod_streams, name, "teal", VOD_SECONDS, "hls", VOD_SIZE, 300 + 40 * i,
                               segment=6, video_rate="60k", audio_rate="32k")
    for name, tone in RADIOS:
        make_radio(os.path.join(root, "radios"), slug(name), tone)
    write_catalogue(root, address)


def write_catalogue(root, address):
    """The catalogue files of the data service, in the program's own formats."""
    import demo_catalogo  # noqa: E402  (kept apart: it follows the catalogue format)
    demo_catalogo.write(root, address, CHANNELS, RADIOS, slug)
    now = time.time()  # the guide and the agenda are made around the current time
    demo_catalogo.write_guide(root, CHANNELS, now)
    demo_catalogo.write_events(root, address, CHANNELS[1][0], now)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--saida", required=True)
    ap.add_argument("--endereco", default="http://127.0.0.1:8780")
    a = ap.parse_args()
    build(a.saida, a.endereco)


if __name__ == "__main__":
    sys.exit(main())
