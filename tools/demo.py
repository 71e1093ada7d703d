#!/usr/bin/env python3
"""Builds the demo data tree served by the local data service: a few live channels with
streams made by the stream maker (each visibly different, with sound), radios, ten-minute
films and episodes, and a film database record with a poster for every title. Channels and
radios are short loops the service plays on as live streams (under "streams/").

  demo.py --saida DIR [--endereco http://127.0.0.1:8780]

The address is the one the data service will be reached at; catalogue entries point
their streams there. Streams already whole are kept, so a second run is quick; a first run
says what it is making, and one that was interrupted leaves no stream cut short.
"""
import argparse
import concurrent.futures
import functools
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unicodedata

sys.path.insert(0, os.path.dirname(__file__))
import demo_catalogo  # noqa: E402  (kept apart: it follows the catalogue format)
import gerar_stream  # noqa: E402

CHANNELS = [  # (name, colour, tone, category)
    ("Quorvex Notícias", "navy", 440, "Notícias"),
    ("Quorvex Esportes", "darkgreen", 523, "Esportes"),
    ("Quorvex Filmes", "darkred", 659, "Filmes"),
    ("Quorvex Infantil", "darkorange", 784, "Infantil"),
]
CHANNEL_SECONDS = 60
# (name, tone): each station its own tone. The player keeps a radio list only from ten
# stations up. The radios page groups stations by the genre words in their names (four to a
# group) and then by first letter, so the names fill two groups and a few letters.
RADIOS = [("Rádio Demo FM", 330), ("Canal Jazz", 392), ("Mundo Notícias", 294),
          ("Clássica FM", 523), ("Cultura Instrumental", 587), ("Madrugada Blues", 220),
          ("Forró da Serra", 247), ("MPB Acústica", 440), ("Samba de Roda", 349),
          ("Raízes Sertanejas", 196), ("Frequência Esporte", 262), ("Som Gospel", 659)]
RADIO_SECONDS = 30
VOD_SECONDS = demo_catalogo.VOD_SECONDS
# Five frames a second of a small picture, with one shared encoding of the sound, keep the
# ten-minute streams quick to make and small.
VOD_SIZE = "320x180"
VOD_FPS = 5
# Streams are made in a folder of this prefix beside their own, and moved out when whole.
STAGING_PREFIX = ".parcial-"


def say(text):
    print(f"demo: {text}", flush=True)


def slug(name):
    plain = unicodedata.normalize("NFKD", name).encode("ascii", "ignore").decode()
    out = "".join(c.lower() if c.isalnum() else "-" for c in plain)
    return "-".join(p for p in out.split("-") if p)


def make_radio(out, name, tone, seconds=RADIO_SECONDS):
    """A station's sound as a short HLS playlist; the service plays it on as a live stream."""
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency={tone}:sample_rate=44100:duration={seconds}",
                    "-c:a", "aac", "-b:a", "64k", "-f", "hls", "-hls_time", "5", "-hls_list_size", "0",
                    "-hls_segment_filename", os.path.join(out, f"{name}-%03d.ts"),
                    os.path.join(out, f"{name}.m3u8")], check=True)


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


def is_whole(path, seconds):
    """Whether the playlist at `path` lasts `seconds` (ffmpeg rounds segment lengths)."""
    return playlist_seconds(path) >= seconds - 1


def make_whole(folder, name, seconds, make):
    """Calls make(staging) to write the stream `name` into a staging folder, and moves its
    files into `folder`, the playlist last, only once its playlist lasts `seconds`: an
    interrupted run (ffmpeg ends a playlist cut short as if done) leaves nothing in place."""
    os.makedirs(folder, exist_ok=True)
    staging = tempfile.mkdtemp(prefix=f"{STAGING_PREFIX}{name}-", dir=folder)
    try:
        make(staging)
        playlist = f"{name}.m3u8"
        made = os.path.join(staging, playlist)
        if not is_whole(made, seconds):
            raise RuntimeError(f"{name}: {playlist_seconds(made):.0f} of {seconds} s made")
        for file in os.listdir(staging):
            if file != playlist:
                os.replace(os.path.join(staging, file), os.path.join(folder, file))
        os.replace(made, os.path.join(folder, playlist))
    finally:
        shutil.rmtree(staging, ignore_errors=True)


def remove_staging(folder):
    """Staging folders a killed run left behind."""
    if os.path.isdir(folder):
        for entry in os.listdir(folder):
            if entry.startswith(STAGING_PREFIX):
                shutil.rmtree(os.path.join(folder, entry), ignore_errors=True)


def plan(root, sound):
    """The streams under `root` that are missing or shorter than their kind's length (cut
    short by an interrupted run, or made shorter by an earlier demo): (what the user is
    told, folder, name, seconds, the call that makes it into a given folder)."""
    streams = os.path.join(root, "streams")
    vod_streams = os.path.join(root, "vod-streams")
    radios = os.path.join(root, demo_catalogo.RADIO_FOLDER)
    wanted = []
    for name, colour, tone, _ in CHANNELS:
        wanted.append((f"live channel {name}", streams, slug(name), CHANNEL_SECONDS, functools.partial(
            gerar_stream.build, name=slug(name), colour=colour, seconds=CHANNEL_SECONDS, fmt="hls",
            size="640x360", tone=tone, segment=4)))
    for name in demo_catalogo.VOD_STREAMS:
        wanted.append((f"{VOD_SECONDS // 60}-minute on-demand stream {name}", vod_streams, name,
                       VOD_SECONDS, functools.partial(
                           gerar_stream.build, name=name, colour="teal", seconds=VOD_SECONDS,
                           fmt="hls", size=VOD_SIZE, tone=0, segment=6, video_rate="30k",
                           fps=VOD_FPS, sound=sound)))
    for name, tone in RADIOS:
        wanted.append((f"radio {name}", radios, slug(name), RADIO_SECONDS,
                       functools.partial(make_radio, name=slug(name), tone=tone)))
    return [job for job in wanted if not is_whole(os.path.join(job[1], f"{job[2]}.m3u8"), job[3])]


def build(root, address):
    started = time.time()
    for folder in ("streams", "vod-streams", demo_catalogo.RADIO_FOLDER):
        remove_staging(os.path.join(root, folder))
    with tempfile.TemporaryDirectory(prefix="quorvex-demo-") as work:
        sound = os.path.join(work, "som.aac")
        jobs = plan(root, sound)
        if jobs:
            say(f"making {len(jobs)} streams with ffmpeg")
            if any(seconds == VOD_SECONDS for _, _, _, seconds, _ in jobs):
                make_vod_sound(sound, VOD_SECONDS)
            # One ffmpeg per core: the small streams use about one each.
            pool = concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2)
            try:
                running = {pool.submit(make_whole, folder, name, seconds, make): label
                           for label, folder, name, seconds, make in jobs}
                for n, done in enumerate(concurrent.futures.as_completed(running), start=1):
                    done.result()
                    say(f"{n}/{len(jobs)} {running[done]}")
            finally:
                # Interrupted: the streams not started yet are left for the next run.
                pool.shutdown(wait=True, cancel_futures=True)
    write_catalogue(root, address)
    if jobs:
        say(f"ready in {time.time() - started:.0f} s")


def write_catalogue(root, address):
    """The catalogue files of the data service, in the program's own formats."""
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
    try:
        build(a.saida, a.endereco)
    except KeyboardInterrupt:
        say("interrupted: the streams made so far are kept, the next run makes the others")
        return 130


if __name__ == "__main__":
    sys.exit(main())
