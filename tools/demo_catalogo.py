"""Writes the demo's catalogue files in the data service's formats: the channel
catalogue ("canal:"/"fonte:" lines), the restricted and extra catalogues, and the radio
list ("name | address | picture")."""
import os
import subprocess

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def make_logo(path, text, colour):
    if os.path.exists(path):
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    draw = f"drawtext=fontfile={FONT}:text='{text}':fontcolor=white:fontsize=h/3:x=(w-tw)/2:y=(h-th)/2"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"color=c={colour}:s=256x256:d=1",
                    "-vf", draw, "-frames:v", "1", path], check=True)


def initials(name):
    words = [w for w in name.split() if w[:1].isalpha()]
    return "".join(w[0] for w in words[-2:]).upper()


def write(root, address, channels, radios, slug):
    mirror = os.path.join(root, "mirror")
    os.makedirs(os.path.join(mirror, "vod"), exist_ok=True)
    lines = ["# Demo catalogue"]
    for name, colour, _, category in channels:
        s = slug(name)
        logo = os.path.join(root, "logos", f"{s}.png")
        make_logo(logo, initials(name), colour)
        lines += [f"canal: {name}", f"logo: {address}/logos/{s}.png", f"categoria: {category}",
                  f"fonte: {address}/streams/{s}.m3u8", "qualidade: HD", "nome: Principal"]
    # A second source on the first channel, so the best-source choice has two to race.
    first = slug(channels[0][0])
    lines.insert(lines.index(f"fonte: {address}/streams/{first}.m3u8") + 3,
                 f"fonte: {address}/streams/{first}.m3u8?reserva=1")
    with open(os.path.join(mirror, "catalogo.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(mirror, "restritos.txt"), "w", encoding="utf-8") as f:
        f.write("# Demo restricted catalogue: empty\n")
    extra = channels[-1]
    with open(os.path.join(mirror, "catalogo-extra.txt"), "w", encoding="utf-8") as f:
        f.write(f"canal: {extra[0]}\nfonte: {address}/streams/{slug(extra[0])}.m3u8\nnome: Extra\n")
    radio_lines = []
    for name, _ in radios:
        s = slug(name)
        make_logo(os.path.join(root, "logos", f"{s}.png"), initials(name), "indigo")
        radio_lines.append(f"{name} | {address}/radios/{s}.m3u8 | {address}/logos/{s}.png")
    with open(os.path.join(mirror, "vod", "radios.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(radio_lines) + "\n")
