#!/usr/bin/env python3
"""An evening of mixed use, for memory: the real player (private Xvfb, the demo content on
the fixture data service, a phone paired and connected all along) driven for a bounded
number of minutes at the rates of one hour of mixed use: 190 zaps, 29 films, 29 episodes,
168 seeks, 205 page switches, 58 details cards and 29 radios. Zaps, titles, seeks and
cards go through the phone link; page switches (Tab) through xdotool. Prints the process's
resident memory every `--intervalo` seconds, then the figures at minutes 10, 30 and 60
(when reached), the peak and the growth from minute 10 to the end.

    bench/noite.py [--minutos 60] [--intervalo 60] [--bin build/quorvex] [--heaps]
                   [--heaptrack FILE | --massif FILE] [--fotos DIR]

A shorter run keeps the same rates (fewer actions). The demo's streams are made once under
build/noite-demo/ and kept.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "apoio"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import pares  # noqa: E402
from apoio_rede import connect_phone, free_port  # noqa: E402

PER_HOUR = {"zap": 190, "film": 29, "episode": 29, "seek": 168, "page": 205, "card": 58, "radio": 29}
CHANNELS = ["Quorvex Notícias", "Quorvex Esportes", "Quorvex Filmes", "Quorvex Infantil"]
FILMS = ["Maré Alta", "Estrada Vermelha", "Risco Duplo", "Casa dos Espelhos", "Sol de Inverno",
         "Ponte Quebrada", "Rota de Fuga", "Amor em Lisboa", "Cidade Submersa"]
CARDS = ["Aurora Boreal", "Cidade Submersa", "Vale Escuro", "Noite de Estreia", "Risco Duplo",
         "Linha Direta", "Passos na Neve", "Casa Cheia"]
SERIES = [("Vale Escuro", 3), ("Linha Direta", 2), ("Casa Cheia", 2), ("Agentes da Madrugada", 2),
          ("Amores de Verão", 2)]


def player_under_tool(binary, tool_pid):
    """The process running `binary` below the memory tool's process, or None."""
    def parent(pid):
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])

    for entry in os.listdir("/proc"):
        try:
            if not entry.isdigit() or os.readlink(f"/proc/{entry}/exe") != binary:
                continue
            pid = int(entry)
            while pid > 1:
                pid = parent(pid)
                if pid == tool_pid:
                    return int(entry)
        except OSError:
            pass
    return None


def allocator_heaps(pid):
    """The allocator's heaps in the running player (glibc's malloc_info, through gdb): how
    many, what they hold from the system and how much of that is free."""
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "heaps.xml")
        subprocess.run(["gdb", "-batch", "-p", str(pid), "-ex", f'set $f = (void*)fopen("{out}", "w")',
                        "-ex", "call (int)malloc_info(0, $f)", "-ex", "call (int)fclose($f)"],
                       capture_output=True, timeout=180)
        try:
            text = open(out).read()
        except OSError:
            return "allocator heaps: gdb could not read them"
    heaps = re.findall(r'<heap nr="\d+">(.*?)</heap>', text, re.S)
    held = free = 0
    for h in heaps:
        held += int(re.search(r'<system type="current" size="(\d+)"', h).group(1))
        free += sum(int(v) for v in re.findall(r'<total type="(?:fast|rest)" count="\d+" size="(\d+)"', h))
    return (f"allocator heaps: {len(heaps)}, holding {held / 2**20:.0f} MiB from the system, "
            f"{free / 2**20:.0f} MiB of it free")


def start_service(demo, port):
    p = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools", "servico_dados.py"), "--raiz", demo,
                          "--porta", str(port), "--endereco", "127.0.0.1", "--ao-vivo", "/streams/"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
    line = p.stdout.readline().strip()
    if not line.startswith("porta="):
        raise SystemExit(f"the data service did not start: {line!r}")
    return p


def schedule(minutes):
    """The actions of the run in order: each kind's count at the hourly rate, spread evenly
    over the run, a film's or an episode's seeks right after it starts."""
    total = {k: max(1, round(v * minutes / 60)) for k, v in PER_HOUR.items()}
    plays = total["film"] + total["episode"]
    seeks_each = [total["seek"] * (i + 1) // plays - total["seek"] * i // plays for i in range(plays)]
    timed = []  # (position in the run 0..1, kind)
    for kind in ("zap", "page", "card", "radio"):
        n = total[kind]
        timed += [((i + 0.5) / n, kind) for i in range(n)]
    for i in range(plays):
        kind = "film" if i % 2 == 0 else "episode"
        timed.append(((i + 0.25) / plays, kind))
        timed += [((i + 0.25) / plays + 1e-6 * (j + 1), "seek") for j in range(seeks_each[i])]
    timed.sort()
    return [k for _, k in timed]


class Phone:
    """The paired phone: its frames are read (and dropped) on a thread all along, as an
    app would."""

    def __init__(self, port, within):
        self.ws = connect_phone(port, within=within, timeout=within)
        if not self.ws.upgraded():
            raise SystemExit("the phone link refused the handshake")
        self.ws.send({"t": "hello", "cid": "noite-celular", "name": "Celular da noite"})
        first = self.ws.message()
        if first.get("t") != "welcome":
            raise SystemExit(f"the phone was not welcomed: {first}")
        self.frames = 0
        self.alive = True
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        self.ws.s.settimeout(None)
        while self.ws.frame() is not None:
            self.frames += 1
        self.alive = False

    def send(self, obj):
        self.ws.send(obj)


def run(args):
    build = os.path.abspath(args.build)
    binary = os.path.abspath(args.bin) if args.bin else os.path.join(build, "quorvex")
    # The streams are made once and kept; each run links them into a folder of its own,
    # whose catalogue names this run's port (runs may overlap).
    kept = os.path.join(build, "noite-demo")
    print(f"preparing the demo content (streams kept in {kept})", flush=True)
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "demo.py"), "--saida", kept], check=True,
                   stdout=subprocess.DEVNULL)
    demo = tempfile.mkdtemp(prefix="noite-demo-", dir=build)
    shutil.rmtree(demo)
    # Media are linked (demo.py keeps them as they are); the text files it writes again are
    # copied, or the rewrite would reach the kept folder through the link.
    shutil.copytree(kept, demo, copy_function=lambda a, b: (
        os.link(a, b) if a.endswith((".ts", ".m3u8", ".png", ".jpg", ".aac")) else shutil.copy2(a, b)))
    port = free_port()
    address = f"http://127.0.0.1:{port}"
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "demo.py"), "--saida", demo, "--endereco", address],
                   check=True, stdout=subprocess.DEVNULL)
    service = start_service(demo, port)
    xvfb, display = pares.start_xvfb()
    home = tempfile.mkdtemp(prefix="quorvex-noite-")
    data = os.path.join(home, "Quorvex")
    os.makedirs(data)
    fd = os.open(os.path.join(data, "connect-celulares.txt"), os.O_WRONLY | os.O_CREAT, 0o600)
    os.write(fd, b"noite-celular\t127.0.0.1")
    os.close(fd)
    config = os.path.join(home, "config.json")
    with open(config, "w") as f:
        json.dump({"servico_dados": address, "pasta_secoes": "secoes", "filmes_api": address + "/3",
                   "imagens_filmes": address, "chave_filmes": "0123456789abcdef0123456789abcdef",
                   "marcadores_api": address + "/v3/media", "addon_fontes": address + "/addon/demo",
                   "embed_a": address + "/embed"}, f)
    link_port = free_port()
    env = dict(os.environ)
    for k in [k for k in env if k.startswith("QUORV")]:
        del env[k]
    env.update({"DISPLAY": display, "APPDATA": home, "XDG_CONFIG_HOME": os.path.join(home, "cfg"),
                "QUORV_CONFIG": config, "QUORV_SEM_ABERTURA": "1", "QUORV_SEM_TELEMETRIA": "1",
                "QUORV_SEM_CONTROLE": "1", "QUORV_REMOTO_ENDERECO": "127.0.0.1",
                "QUORV_REMOTO_PORTA": str(free_port()),
                "QUORVEX_CONNECT_PORTA": str(link_port), "QUORVEX_CONNECT_ENDERECO": "127.0.0.1",
                "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(home, "sem-barramento")})
    cmd = [binary]
    if args.massif:
        cmd = ["valgrind", "--tool=massif", "--pages-as-heap=no", f"--massif-out-file={args.massif}", binary]
    if args.heaptrack:
        cmd = ["heaptrack", "-o", args.heaptrack, binary]
    wrapped = bool(args.massif or args.heaptrack)
    log = open(os.path.join(home, "stderr.txt"), "w")
    player = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=log, start_new_session=True)
    readings = []
    try:
        window = None
        deadline = time.time() + 60
        while not window and time.time() < deadline:
            if player.poll() is not None:
                raise SystemExit(f"the player ended ({player.returncode}); see {log.name}")
            # Under a memory tool the window belongs to the tool's child: on this private
            # display any window is the player's.
            which = ["--name", ""] if wrapped else ["--pid", str(player.pid)]
            out = subprocess.run(["xdotool", "search", "--onlyvisible", *which], env=env,
                                 capture_output=True, text=True).stdout.split()
            window = out[0] if out else None
            time.sleep(0.3)
        if not window:
            raise SystemExit("the window did not appear")
        phone = Phone(link_port, 180 if wrapped else 30)
        pid = player.pid
        if wrapped:
            pid = player_under_tool(binary, player.pid) or pid

        def key(*keys):
            subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, capture_output=True)
            subprocess.run(["xdotool", "key", "--delay", "150", *keys], env=env, capture_output=True)

        def phone_key(code, wait=0.4):
            phone.send({"t": "key", "code": code})
            time.sleep(wait)

        def photo(name):
            os.makedirs(args.fotos, exist_ok=True)
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size", "1920x1080", "-i",
                            display, "-frames:v", "1", "-vf", "scale=960:-1",
                            os.path.join(args.fotos, name + ".png")], timeout=60)

        done = {k: 0 for k in PER_HOUR}
        pages = [0]
        counter = {"film": 0, "episode": 0, "zap": 0, "radio": 0, "card": 0}

        def act(kind):
            if kind == "zap":
                if counter["zap"] % 3 == 2:
                    phone_key("CH_DOWN", 0)
                else:
                    phone.send({"t": "tune", "channel": CHANNELS[counter["zap"] % len(CHANNELS)]})
                counter["zap"] += 1
            elif kind == "film":
                phone.send({"t": "playVod", "title": FILMS[counter["film"] % len(FILMS)], "isSeries": False})
                counter["film"] += 1
            elif kind == "episode":
                name, episodes = SERIES[counter["episode"] % len(SERIES)]
                phone.send({"t": "playVod", "title": name, "isSeries": True, "temporada": 1,
                            "episodio": 1 + counter["episode"] // len(SERIES) % episodes})
                counter["episode"] += 1
            elif kind == "seek":
                time.sleep(1.0)  # the title has started
                phone.send({"t": "seek", "delta": 30000})
            elif kind == "page":
                key("Tab")
                pages[0] += 1
            elif kind == "card":
                # A title searched by name: Enter on the first result opens its card,
                # Escape closes it.
                phone_key("HOME", 0.5)
                phone.send({"t": "text", "value": CARDS[counter["card"] % len(CARDS)]})
                time.sleep(1.0)
                pages[0] += 2
                if args.fotos and done["card"] < 2:
                    photo(f"card-search-{done['card'] + 1}")
                phone_key("OK", 2.5)  # its facts and pictures arrive
                if args.fotos and done["card"] < 2:
                    photo(f"card-open-{done['card'] + 1}")
                phone_key("BACK", 0)
                counter["card"] += 1
            elif kind == "radio":
                # Home, then Tab to the radios page; Enter plays the selected radio.
                phone_key("HOME", 0.5)
                key("Tab", "Tab", "Tab", "Tab", "Tab")
                pages[0] += 6
                time.sleep(1.0)
                for _ in range(counter["radio"] % 4):
                    phone_key("DOWN", 0.2)
                phone_key("OK", 0)
                counter["radio"] += 1
            done[kind] += 1
            if args.fotos and done[kind] <= 2:
                time.sleep(3)
                photo(f"{kind}-{done[kind]}")

        actions = schedule(args.minutos)
        seconds = args.minutos * 60
        start = time.time()
        next_reading = start

        def read():
            t = time.time() - start
            readings.append((t / 60, pares.rss_mib(pid)))
            print(f"  {t / 60:6.1f} min  {readings[-1][1]:7.1f} MiB  "
                  f"({sum(done.values())} actions, phone {'up' if phone.alive else 'DOWN'})", flush=True)

        for i, kind in enumerate(actions):
            due = start + seconds * i / len(actions)
            while time.time() < due:
                if time.time() >= next_reading:
                    read()
                    next_reading += args.intervalo
                time.sleep(min(0.5, max(0.0, due - time.time())))
            if player.poll() is not None:
                print(f"  the player ended by itself ({player.returncode})")
                break
            act(kind)
        while time.time() < start + seconds and player.poll() is None:
            if time.time() >= next_reading:
                read()
                next_reading += args.intervalo
            time.sleep(0.5)
        if player.poll() is None:
            read()
            if args.heaps:
                print(allocator_heaps(pid), flush=True)
            if args.ao_fim:
                subprocess.run(args.ao_fim.replace("{pid}", str(pid)), shell=True)
        print("done: " + ", ".join(f"{k} {v}" for k, v in done.items()) +
              f" (page switches counted with the card's and the radio's: {pages[0]}); phone "
              f"{'connected' if phone.alive else 'dropped'}, {phone.frames} frames received; {pares.load()}")
    finally:
        pares.stop(player, 120 if (args.massif or args.heaptrack) else 30)
        pares.stop(service)
        xvfb.terminate()
        xvfb.wait()
        log.close()
        shutil.rmtree(demo, ignore_errors=True)
    return readings


def at(readings, minute):
    near = [r for r in readings if r[0] <= minute + 0.01]
    return near[-1] if near and near[-1][0] >= minute - 1.5 else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutos", type=float, default=60.0)
    ap.add_argument("--intervalo", type=float, default=60.0)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--bin", help="the player's binary (default: BUILD/quorvex)")
    ap.add_argument("--fotos", help="a picture of the screen after each kind's first two actions, here")
    ap.add_argument("--heaps", action="store_true",
                    help="at the end, the allocator's heaps (count, held, free) read through gdb")
    ap.add_argument("--ao-fim", help="a shell command run at the end while the player still runs "
                    "({pid} is its process id), say to read its memory maps")
    ap.add_argument("--massif", help="run under valgrind massif, writing this file")
    ap.add_argument("--heaptrack", help="run under heaptrack, writing this file")
    a = ap.parse_args()
    if not 0 < a.minutos <= 120:
        ap.error("--minutos: between 0 and 120")
    print(f"an evening of mixed use for {a.minutos:g} min, resident memory:", flush=True)
    readings = run(a)
    if not readings:
        return 1
    peak = max(readings, key=lambda r: r[1])
    parts = [f"start {readings[0][1]:.0f}"]
    for m in (10, 30, 60):
        r = at(readings, m)
        if r:
            parts.append(f"min {m} {r[1]:.0f}")
    parts.append(f"end ({readings[-1][0]:.0f} min) {readings[-1][1]:.0f}")
    parts.append(f"peak {peak[1]:.0f} at {peak[0]:.0f} min")
    print("RSS MiB: " + ", ".join(parts))
    ten = at(readings, 10)
    if ten:
        print(f"growth from minute 10 to the end: {readings[-1][1] - ten[1]:+.1f} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
