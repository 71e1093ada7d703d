#!/usr/bin/env python3
"""Builds the demo data tree served by the local data service: a few live channels with
streams made by the stream maker (each visibly different, with sound), radios, ten-minute
films and episodes, and a film database record with a poster for every title. Channels and
radios are short loops the service plays on as live streams (under "streams/").

  demo.py --saida DIR [--endereco http://127.0.0.1:8780]

The address is the one the data service will be reached at; catalogue entries point
their streams there. Existing streams are kept, so a second run is quick; a first run says
what it is making.
"""
import argparse
import concurrent.futures
import functools
import os
import subprocess
import sys
import tempfile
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
# On-demand titles last ten minutes: the player keeps a title's progress from 60 s to two
# minutes before its end, so a title left after a few minutes resumes. Five frames a second
# of a small picture, with one shared encoding of the sound, keep them quick to make and small.
VOD_SECONDS = 600
VOD_SIZE = "320x180"
VOD_FPS = 5


def say(text):
    print(f"demo: {text}", flush=True)


def slug(name):
    plain = unicodedata.normalize("NFKD", name).encode("ascii", "ignore").decode()
    out = "".join(c.lower() if c.isalnum() else "-" for c in plain)
    return "-".join(p for p in out.split("-") if p)


def make_radio(out, name, tone, seconds=30):
    """A station's sound as a short HLS playlist; the service plays it on as a live stream."""
    os.makedirs(out, exist_ok=True)
    target = os.path.join(out, f"{name}.m3u8")
    if os.path.exists(target):
        return
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency={tone}:sample_rate=44100:duration={seconds}",
                    "-c:a", "aac", "-b:a", "64k", "-f", "hls", "-hls_time", "5", "-hls_list_size", "0",
                    "-hls_segment_filename", os.path.join(out, f"{name}-%03d.ts"), target], check=True)


def make_vod_sound(path, seconds):
    """The on-demand streams' shared sound: a low tone, mono and at a low rate."""
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency=330:sample_rate=11025:duration={seconds}", "-ac", "1",
                    "-c:a", "aac", "-b:a", "12k", "-f", "adts", path], check=True)


def playlist_seconds(path):
    """The length of an HLS playlist (its #EXTINF durations), 0 when it can't be read."""
    try:
        with open(path, encoding="utf-8") as f:
            return sum(float(line[8:].split(",")[0]) for line in f if line.startswith("#EXTINF:"))
    except (OSError, ValueError):
        return 0


def build(root, address):
    started = time.time()
    import demo_catalogo  # noqa: E402
    streams = os.path.join(root, "streams")
    vod_streams = os.path.join(root, "vod-streams")
    radios = os.path.join(root, demo_catalogo.RADIO_FOLDER)
    with tempfile.TemporaryDirectory(prefix="quorvex-demo-") as work:
        sound = os.path.join(work, "som.aac")
        jobs = []  # (what the user is told, the call that makes it)
        for name, colour, tone, _ in CHANNELS:
            if not os.path.exists(os.path.join(streams, f"{slug(name)}.m3u8")):
                jobs.append((f"live channel {name}", functools.partial(
                    gerar_stream.build, streams, slug(name), colour, 60, "hls", "640x360", tone, segment=4)))
        for name in demo_catalogo.VOD_STREAMS:
            # Streams an earlier demo made shorter are made again.
            if playlist_seconds(os.path.join(vod_streams, f"{name}.m3u8")) < VOD_SECONDS - 1:
                jobs.append((f"{VOD_SECONDS // 60}-minute on-demand stream {name}", functools.partial(
                    gerar_stream.build, vod_streams, name, "teal", VOD_SECONDS, "hls", VOD_SIZE, 0,
                    segment=6, video_rate="30k", fps=VOD_FPS, sound=sound)))
        for name, tone in RADIOS:
            if not os.path.exists(os.path.join(radios, f"{slug(name)}.m3u8")):
                jobs.append((f"radio {name}", functools.partial(make_radio, radios, slug(name), tone)))
        if jobs:
            say(f"making {len(jobs)} streams with ffmpeg")
            if any(label.startswith(f"{VOD_SECONDS // 60}-minute") for label, _ in jobs):
                make_vod_sound(sound, VOD_SECONDS)
            # One ffmpeg per core: the small streams use about one each.
            with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
                running = {pool.submit(call): label for label, call in jobs}
                for n, done in enumerate(concurrent.futures.as_completed(running), start=1):
                    done.result()
                    say(f"{n}/{len(jobs)} {running[done]}")
    write_catalogue(root, address)
    if jobs:
        say(f"ready in {time.time() - started:.0f} s")


def write_catalogue(root, address):
    """The catalogue files of the data service, in the program's own formats."""
    import demo_catalogo  # noqa: E402  (kept apart: it follows the catalogue format)
    with demo_catalogo.picture_batch() as drawn:
        demo_catalogo.write(root, address, CHANNELS, RADIOS, slug)
        now = time.time()  # the guide and the agenda are made around the current time
        demo_catalogo.write_guide(root, CHANNELS, now)
        demo_catalogo.write_events(root, address, CHANNELS[1][0], now)
    if drawn[0]:
        say(f"drew {drawn[0]} logos and posters")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--saida", required=True)
    ap.add_argument("--endereco", default="http://127.0.0.1:8780")
    a = ap.parse_args()
    build(a.saida, a.endereco)


if __name__ == "__main__":
    sys.exit(main())
