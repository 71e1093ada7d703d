#!/usr/bin/env python3
"""Stream maker: a short test stream made with ffmpeg — a coloured picture with the
channel's name and a moving counter, and a tone — as HLS (N.m3u8 + segments) or MPEG-TS.

  gerar_stream.py --saida DIR --nome canal1 [--cor red] [--segundos 6]
                  [--formato hls|ts] [--tamanho 320x180] [--tom 440]
"""
import argparse
import os
import subprocess
import sys

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def build(out, name, colour, seconds, fmt, size, tone, segment=2, video_rate=None, audio_rate="64k",
          fps=25, sound=None):
    """`video_rate` caps the picture's bit rate (long streams stay small); None: x264's own.
    `sound`: an AAC file whose sound is copied instead of encoding the tone, so many long
    streams share one encoding; a low `fps` keeps them quick to make."""
    os.makedirs(out, exist_ok=True)
    text = f"drawtext=fontfile={FONT}:text='{name}':fontcolor=white:fontsize=h/6:x=(w-tw)/2:y=h/3"
    clock = f"drawtext=fontfile={FONT}:text='%{{pts\\:hms}}':fontcolor=white:fontsize=h/10:x=(w-tw)/2:y=2*h/3"
    vf = f"{text},{clock}" if os.path.exists(FONT) else "null"
    audio = ["-i", sound] if sound else \
        ["-f", "lavfi", "-i", f"sine=frequency={tone}:sample_rate=44100:duration={seconds}"]
    video = ["-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-pix_fmt", "yuv420p"]
    if video_rate:
        video += ["-b:v", video_rate, "-maxrate", video_rate, "-bufsize", video_rate]
    if fps < 25:  # a keyframe per segment, and no threads: they only cost on tiny frames
        video += ["-g", str(fps * segment), "-threads", "1"]
    else:
        video += ["-g", str(fps)]
    cmd = ["ffmpeg", "-v", "error", "-y",
           "-f", "lavfi", "-i", f"color=c={colour}:s={size}:r={fps}:d={seconds}", *audio,
           "-map", "0:v", "-map", "1:a", "-t", str(seconds), "-vf", vf, *video,
           *(["-c:a", "copy"] if sound else ["-c:a", "aac", "-b:a", audio_rate]), "-shortest"]
    if fmt == "hls":
        cmd += ["-f", "hls", "-hls_time", str(segment), "-hls_list_size", "0",
                "-hls_segment_filename", os.path.join(out, f"{name}-%03d.ts"),
                os.path.join(out, f"{name}.m3u8")]
    else:
        cmd += ["-f", "mpegts", os.path.join(out, f"{name}.ts")]
    subprocess.run(cmd, check=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--saida", required=True)
    ap.add_argument("--nome", required=True)
    ap.add_argument("--cor", default="navy")
    ap.add_argument("--segundos", type=int, default=6)
    ap.add_argument("--formato", choices=["hls", "ts"], default="hls")
    ap.add_argument("--tamanho", default="320x180")
    ap.add_argument("--tom", type=int, default=440)
    a = ap.parse_args()
    build(a.saida, a.nome, a.cor, a.segundos, a.formato, a.tamanho, a.tom)


if __name__ == "__main__":
    sys.exit(main())
