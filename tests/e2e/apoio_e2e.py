"""Helpers for end-to-end tests: a private Xvfb display, the real player started with a
fresh data folder, and waiting for its window and files."""
import atexit
import contextlib
import fcntl
import functools
import hashlib
import json
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

BIN = os.environ.get("QUORVEX_BIN", os.path.join(os.path.dirname(__file__), "../../build/quorvex"))

# Every child of a test leads a process group of its own; whatever groups are left when the
# test process ends (a failure, an exception, ctest's SIGTERM) are killed, so nothing outlives
# the test holding ctest's pipes.
_children = []


def _kill_children():
    for p in _children:
        # A reaped child's id is free again, and with a small pid_max another test's new
        # process (an Xvfb, say) may already lead a group under it.
        if p.returncode is not None:
            continue
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass


def _on_signal(sig, _frame):
    _kill_children()
    signal.signal(sig, signal.SIG_DFL)
    os.kill(os.getpid(), sig)


atexit.register(_kill_children)
for _sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(_sig, _on_signal)


def popen(args, **kw):
    """subprocess.Popen with the child leading its own process group, ended with the test."""
    p = subprocess.Popen(args, start_new_session=True, **kw)
    _children.append(p)
    return p


def one_core():
    """The first core this run may use, for "taskset -c": pinned to cores that leave out 0
    (a container's share, a CI pinned to two), core 0 would escape the pin or be refused."""
    return str(min(os.sched_getaffinity(0)))


def wait_for_file(folder, name, timeout=20):
    """The path of folder/name once it exists; fails the test after `timeout` seconds."""
    path = os.path.join(folder, name)
    deadline = time.time() + timeout
    while time.time() < deadline:
        if os.path.exists(path):
            return path
        time.sleep(0.05)
    raise AssertionError(f"{name} was not written")


class Xvfb:
    """A private X display. Start it in the test's own network namespace, never inside one
    a test made: -displayfd judges a number free by the namespace's abstract sockets, so a
    server in a fresh namespace takes a number already in use here and replaces its socket
    file, and programs here may then reach the wrong server or none. Programs inside a
    test's namespace reach this one through the socket file."""

    # -noreset: by default the server resets when its last client leaves, and a client that
    # connects during the reset (the next player, right after the last one closed) is dropped.
    # `options`: more of the server's own, e.g. "-r" (no auto-repeat).
    def __init__(self, size="1920x1080x24", attempts=3, options=()):
        errors = []
        for _ in range(attempts):
            err = tempfile.TemporaryFile()
            r, w = os.pipe()
            self.proc = popen(
                ["Xvfb", "-displayfd", str(w), "-screen", "0", size, "-nolisten", "tcp", "-noreset",
                 *options],
                pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=err)
            os.close(w)
            with os.fdopen(r) as f:
                number = f.readline().strip()
            self.display = ":" + number
            if number and self.answers(timeout=5):
                err.close()
                return
            # A server that wrote no number, or no longer answers, is a failed start: an
            # empty DISPLAY would only show up later as the player's "x11 not available".
            if self.proc.poll() is None:
                self.proc.kill()
            self.proc.wait(timeout=10)
            err.seek(0)
            errors.append(f"display {self.display!r}, exit {self.proc.returncode}: "
                          f"{err.read().decode(errors='replace')[-600:]}")
            err.close()
        raise AssertionError("Xvfb did not start:\n" + "\n".join(errors))

    def answers(self, timeout=2.0):
        """True when the server is alive and accepts a connection on its socket file."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                return False
            if _x_socket_refusal(self.display) is None:
                return True
            time.sleep(0.05)
        return False

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class Player:
    """The real player under a display, with APPDATA in a temporary folder."""

    def __init__(self, display, appdata=None, env=None):
        self.appdata = appdata or tempfile.mkdtemp(prefix="quorvex-e2e-")
        self.data = os.path.join(self.appdata, "Quorvex")
        e = dict(os.environ)
        e.update({"APPDATA": self.appdata, "XDG_CONFIG_HOME": os.path.join(self.appdata, "config"),
                  "QUORV_SEM_ABERTURA": "1", "QUORV_SEM_TELEMETRIA": "1", "QUORVEX_SEM_CONNECT": "1",
                  # Servers in tests listen on loopback only.
                  "QUORV_REMOTO_ENDERECO": "127.0.0.1",
                  "QUORV_CONFIG": os.path.join(self.appdata, "sem-config.json"),
                  # Never the caller's session bus: the player would take the media-keys
                  # name on a developer's desktop. Tests that want a bus pass their own.
                  "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.appdata, "sem-barramento")})
        if display is None:
            e.pop("DISPLAY", None)
            e.pop("WAYLAND_DISPLAY", None)
        else:
            e["DISPLAY"] = display
        e.update(env or {})
        for k in [k for k, v in e.items() if v is None]:  # None unsets a default
            del e[k]
        self.env = e
        self.proc = popen([BIN], env=e, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def window(self, timeout=20):
        """The player's X window id, once it is mapped (see wait_window)."""
        return wait_window(self.proc, self.env, timeout)

    def wait_file(self, name, timeout=20):
        return wait_for_file(self.data, name, timeout)

    def close(self, timeout=20):
        """A normal close: SDL turns SIGTERM into a quit request."""
        self.proc.send_signal(signal.SIGTERM)
        out, err = self.proc.communicate(timeout=timeout)
        return self.proc.returncode, out, err

    def kill(self):
        self.proc.kill()
        return self.proc.communicate(timeout=10)

    def cleanup(self):
        if self.proc.poll() is None:
            self.kill()
        shutil.rmtree(self.appdata, ignore_errors=True)


def process_status(pid):
    """(VmRSS in KiB, thread count) of a process."""
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return int(fields["VmRSS"].split()[0]), int(fields["Threads"])


def lan_player(lan, display, link_port, web_port, appdata=None, settings=None, env=None):
    """The player on the television of a test LAN (rede_lan.Lan), its phone link and web remote
    listening on every address there; `settings`, when given, is its config.json in `appdata`;
    `env` adds to its environment.
    Returned once its window is up; stopped and removed when the window never comes. xdotool
    runs in the namespace too: it reaches the display by its socket file."""
    env = {"QUORVEX_SEM_CONNECT": None, "QUORVEX_CONNECT_PORTA": str(link_port),
           "QUORVEX_CONNECT_ENDERECO": "0.0.0.0", "QUORV_REMOTO_ENDERECO": "0.0.0.0",
           "QUORV_REMOTO_PORTA": str(web_port), **(env or {})}
    if settings is not None:
        env["QUORV_CONFIG"] = os.path.join(appdata, "config.json")
        with open(env["QUORV_CONFIG"], "w") as f:
            json.dump(settings, f)
    with lan.tv():
        run = Player(display, appdata=appdata, env=env)
        try:
            run.window(timeout=30)
        except BaseException:
            run.cleanup()
            raise
    return run


def work_with_film(test, prefix, seconds):
    """A work folder removed after `test` (named from `prefix`) and its "media" folder, which
    holds the test film "filme": HLS of 1-s segments, `seconds` long."""
    import gerar_stream
    work = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, work, True)
    media = os.path.join(work, "media")
    gerar_stream.build(media, "filme", "teal", seconds, "hls", "160x90", 440, segment=1)
    return work, media


@contextlib.contextmanager
def approved_phone_player(lan, work, cid, link_port, web_port, settings=None, env=None):
    """The player on the television of `lan` (lan_player, its folders under `work`) with a data
    service of its own there, `settings` added to its config, and the phone `cid` on the other
    device approved in an earlier run. Yields the player; stopped with its display and data
    service after."""
    served = os.path.join(work, "servico")
    os.makedirs(served)
    appdata = os.path.join(work, "appdata")
    os.makedirs(os.path.join(appdata, "Quorvex"))
    with open(os.path.join(appdata, "Quorvex", "connect-celulares.txt"), "w") as f:
        f.write(f"{cid}\t{lan.peer_address}")
    with lan.tv():
        service, base = data_service(served)
    x = Xvfb()
    run = None
    try:
        run = lan_player(lan, x.display, link_port, web_port, appdata,
                         {"servico_dados": base, **(settings or {})}, env)
        yield run
    finally:
        if run:
            run.cleanup()
        x.close()
        stop_data_service(service)


def welcomed_phone(test, lan, port, cid):
    """The approved phone `cid` on the other device of `lan`, connected to `port` and
    welcomed after its hello (asserted on `test`)."""
    p = lan.phone(port)
    test.assertTrue(p.upgraded(), p.head)
    p.send({"t": "hello", "cid": cid, "name": "Celular"})
    welcomed = []

    def welcome():
        while True:
            f = p.frame()
            if f is None:
                return
            if f[0] == 1 and json.loads(f[1]).get("t") == "welcome":
                welcomed.append(True)
                return
    p.s.settimeout(20)
    welcome()
    p.s.settimeout(p.timeout)
    test.assertTrue(welcomed, "the paired phone was not welcomed")
    return p


def phone_wait(phone, done, seconds):
    """Reads and drops the phone's messages until `done()` holds or the time is up."""
    deadline = time.time() + seconds
    phone.s.settimeout(0.2)
    try:
        while not done() and time.time() < deadline:
            try:
                if phone.frame() is None:
                    break
            except socket.timeout:
                pass
    finally:
        phone.s.settimeout(phone.timeout)
    return done()


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=20).stdout.strip()


def grab(display, path):
    """The whole screen, saved to `path` and decoded."""
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size", "1920x1080", "-i", display,
                    "-frames:v", "1", path], check=True, timeout=60)
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True).stdout
    return 1920, 1080, raw


def allow_button(img):
    """Centre and width of the widest solid near-white block: the primary button."""
    w, h, raw = img
    rows = []
    for y in range(h):
        best, run, end = 0, 0, 0
        base = y * w * 3
        for x in range(w):
            i = base + x * 3
            if raw[i] >= 215 and raw[i + 1] >= 215 and raw[i + 2] >= 215:
                run += 1
                if run > best:
                    best, end = run, x
            else:
                run = 0
        if best >= 60:
            rows.append((y, end - best + 1, end))
    if len(rows) < 10:
        return None
    ys = [r[0] for r in rows]
    left = sorted(r[1] for r in rows)[len(rows) // 2]
    right = sorted(r[2] for r in rows)[len(rows) // 2]
    return (left + right) // 2, (min(ys) + max(ys)) // 2, right - left


def click(env, x, y):
    """A left click at (x, y), with the pauses a widget needs to see hover, press and release."""
    xdotool(env, "mousemove", str(x), str(y))
    time.sleep(0.4)
    xdotool(env, "mousedown", "1")
    time.sleep(0.25)
    xdotool(env, "mouseup", "1")


def click_until_answered(env, find, answered, timeout=20, settle=3.0):
    """Clicks where `find()` places the button ((x, y) or None) until `answered()` holds,
    waiting up to `settle` seconds after each click: a click that lands before the window
    takes clicks (its first second on screen, stretched on a busy computer) is tried again
    instead of lost. True once answered."""
    deadline = time.time() + timeout
    while not answered() and time.time() < deadline:
        spot = find()
        if spot is None:
            time.sleep(0.3)
            continue
        click(env, spot[0], spot[1])
        after = time.time() + settle
        while not answered() and time.time() < after:
            time.sleep(0.1)
    return answered()


def serve_test_channels(served, base, names):
    """A six-second test stream under served/streams and a catalogue whose channels (in
    the order given, all "TV Aberta") play it from `base`."""
    source = os.path.join(os.path.dirname(__file__), "..", "..")
    subprocess.run(["python3", os.path.join(source, "tools", "gerar_stream.py"), "--saida",
                    os.path.join(served, "streams"), "--nome", "teste", "--segundos", "6", "--formato", "hls"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    os.makedirs(os.path.join(served, "mirror"), exist_ok=True)
    with open(os.path.join(served, "mirror", "catalogo.txt"), "w", encoding="utf-8") as f:
        for name in names:
            f.write(f"canal: {name}\ncategoria: TV Aberta\nfonte: {base}/streams/teste.m3u8\n\n")


def serve_films(served, base, seconds=12):
    """The demo's on-demand lists (no pictures, no live channels) under served/mirror/vod
    and the two film streams they play, `seconds` long: every demo film but "Cidade
    Submersa" plays "filme-aurora"."""
    import demo_catalogo
    import gerar_stream
    demo_catalogo.write_vod(os.path.join(served, "mirror", "vod"), base)
    for name in ("filme-aurora", "filme-cidade"):
        gerar_stream.build(os.path.join(served, "vod-streams"), name, "teal", seconds, "hls", "160x90", 440,
                           segment=4)


def wait_allow_button(display, picture, timeout=15):
    """`allow_button` of the screen, grabbed into `picture` until a button shows or the time
    is up (then None): a card opened by a key comes up within a frame or, loaded, later."""
    deadline = time.time() + timeout
    while (button := allow_button(grab(display, picture))) is None and time.time() < deadline:
        time.sleep(0.3)
    return button


def play_second_film(run, display, window, picture, started=None):
    """On the films page (QUORV_ABA=filmes): Down, Right and Enter open the first row's
    second card ("Estrada Vermelha"), and a click on its "Assistir" plays it. The card is
    kept in `picture`. With `started`, the click is repeated while the card is up until
    `started()` holds (a click a slow frame missed is not lost)."""
    time.sleep(4)  # the lists and posters arrive
    xdotool(run.env, "windowfocus", "--sync", window)
    xdotool(run.env, "key", "--delay", "400", "Down", "Right", "Return")
    button = wait_allow_button(display, picture)
    if button is None:
        raise AssertionError("no Assistir button on the details card")
    if started is None:
        click(run.env, button[0], button[1])
        return
    def find():
        spot = allow_button(grab(display, picture))
        return spot[:2] if spot else None
    if not click_until_answered(run.env, find, started, timeout=60, settle=5):
        raise AssertionError("Assistir never started the film")


# Screenshot runs: the real program stages its screens itself (QUORV_FOTO_TELA) against the
# fixture data service, and the pictures are decoded back with ffmpeg.
SOURCE = os.environ.get("QUORVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))


def data_service(root, *options):
    """The fixture data service over `root` on 127.0.0.1 and a free port: (process, base URL).
    `options` are its own, such as "--ao-vivo", "/streams/"."""
    proc = popen([sys.executable, os.path.join(SOURCE, "tools", "servico_dados.py"), "--raiz", root,
                  "--porta", "0", *options], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline().strip()
    assert line.startswith("porta="), line
    return proc, "http://127.0.0.1:" + line.split("=", 1)[1]


def stop_data_service(proc):
    """Ends a service `data_service` started."""
    proc.terminate()
    proc.wait(timeout=10)
    proc.stdout.close()


CAPTURES = os.path.join(os.path.dirname(os.path.abspath(BIN)), "capturas")
sys.path.insert(0, os.path.join(SOURCE, "tools"))


def picture_size(path):
    """(width, height): from a PNG's header, otherwise through ffprobe."""
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR":
        return struct.unpack(">II", head[16:24])
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "json", path], capture_output=True,
                           text=True, check=True)
    s = json.loads(probe.stdout)["streams"][0]
    return s["width"], s["height"]


def decode(path):
    """(width, height, rgb bytes) of a picture, through ffmpeg."""
    w, h = picture_size(path)
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24",
                          "-"], capture_output=True, check=True).stdout
    return w, h, raw


@functools.lru_cache(maxsize=None)
def colour_at(path, x, y):
    """The colour of one pixel of a fixture picture (each is decoded once)."""
    return pixel(decode(path), x, y)


def pixel(img, x, y):
    w, _, raw = img
    i = (y * w + x) * 3
    return tuple(raw[i:i + 3])


def near(a, b, tol=24):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


# A rectangle of a decoded picture (`decode`), row by row.
def region(img, x0, y0, x1, y1):
    w, _, raw = img
    return b"".join(raw[(y * w + x0) * 3:(y * w + x1) * 3] for y in range(y0, y1))


def share(img, box, looks, step=4):
    """The share of the pixels of `box` (x0, y0, x1, y1), sampled every `step`, for which
    `looks(pixel)` holds. A picture is judged as a person sees it: a caption or a clock covers
    some of its pixels, never most of them."""
    x0, y0, x1, y1 = box
    hits = total = 0
    for y in range(y0, y1, step):
        for x in range(x0, x1, step):
            hits += bool(looks(pixel(img, x, y)))
            total += 1
    return hits / max(total, 1)


def differing(a, b):
    """Pixels of two equal-sized regions that differ visibly."""
    return sum(1 for i in range(0, len(a), 3) if sum(abs(a[i + k] - b[i + k]) for k in range(3)) > 60)


def grab_window(env, window, path):
    """The window as the X server shows it now, saved to `path` and decoded."""
    geo = dict(line.split("=", 1) for line in
               xdotool(env, "getwindowgeometry", "--shell", window).splitlines() if "=" in line)
    w, h = int(geo["WIDTH"]), int(geo["HEIGHT"])
    # One grab, kept as a picture for review and read back raw.
    raw = subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size", f"{w}x{h}",
                          "-i", f"{env['DISPLAY']}+{geo['X']},{geo['Y']}", "-frames:v", "1", path,
                          "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         env=env, capture_output=True, check=True, timeout=30).stdout
    return w, h, raw


def grab_until(env, window, path, done, timeout=30):
    """Grabs the window into `path` until `done(picture)` or the time is up; the last picture."""
    deadline = time.time() + timeout
    while True:
        img = grab_window(env, window, path)
        if done(img) or time.time() > deadline:
            return img
        time.sleep(0.3)


def stderr_tail(proc, limit=2000, timeout=2.0):
    """The end of an exited child's stderr when it is a pipe. Read without blocking: a
    grandchild may still hold the pipe's other end open."""
    f = getattr(proc, "stderr", None)
    if f is None or f.closed:
        return ""
    fd, chunks = f.fileno(), []
    deadline = time.time() + timeout
    while True:
        left = deadline - time.time()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks).decode(errors="replace")[-limit:]


def _x_socket(display):
    """The socket file of a local display such as ":3" or ":3.0"."""
    return "/tmp/.X11-unix/X" + (display or ":").split(":", 1)[-1].split(".")[0]


def _x_socket_refusal(display):
    """None when the display's socket file accepts a connection, otherwise why not."""
    path = _x_socket(display)
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        try:
            s.connect(path)
            return None
        except OSError as e:
            return f"{path} refuses: {e.strerror}"


def _display_state(env):
    """Whether the display's socket file accepts a connection, for failures."""
    refusal = _x_socket_refusal(env.get("DISPLAY"))
    return refusal or f"{_x_socket(env.get('DISPLAY'))} accepts connections"


def wait_window(proc, env, timeout=30):
    """The X window of a running program, once it is mapped. Fails at once, with the exit
    code and the end of stderr, when the program has already ended."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        rc = proc.poll()
        if rc is not None:
            raise AssertionError(f"the program ended (exit code {rc}) before its window appeared "
                                 f"on DISPLAY={env.get('DISPLAY')!r} ({_display_state(env)}); "
                                 f"stderr ends:\n{stderr_tail(proc)}")
        ids = xdotool(env, "search", "--onlyvisible", "--pid", str(proc.pid)).split()
        if ids:
            return ids[0]
        time.sleep(0.2)
    raise AssertionError("the window did not appear")


class PhotoService(unittest.TestCase):
    """The fixture data service and a private display for a class of screenshot runs.
    STREAMS builds the demo with its streams (tools/demo.py), otherwise only its data
    files; LIVE serves "/streams/" as endless live streams. `prepare` adds fixture data."""
    FOLDER = "telas"  # under build/capturas/, kept for review
    STREAMS = False
    LIVE = False
    # The display server's options (`Xvfb`): a class whose keys must each act once sets "-r".
    XVFB_OPTIONS = ()

    @classmethod
    def prepare(cls):
        pass

    @classmethod
    def setUpClass(cls):
        cls.out = os.path.join(CAPTURES, cls.FOLDER)
        os.makedirs(cls.out, exist_ok=True)
        cls.served = tempfile.mkdtemp(prefix="quorvex-e2e-servico-")
        cls.x = Xvfb(options=cls.XVFB_OPTIONS)
        cls.svc, cls.base = data_service(cls.served, *(["--ao-vivo", "/streams/"] if cls.LIVE else []))
        import demo
        import demo_catalogo
        demo_catalogo.PICTURE_CACHE = os.path.join(CAPTURES, "..", "e2e-imagens")
        if cls.STREAMS:
            demo_media(cls.served)  # the streams are made once per build tree
            demo.build(cls.served, cls.base)
        else:
            demo.write_catalogue(cls.served, cls.base)
        cls.prepare()

    @classmethod
    def tearDownClass(cls):
        stop_data_service(cls.svc)
        cls.x.close()
        shutil.rmtree(cls.served, ignore_errors=True)

    def config(self):
        """The configuration file's contents for a run."""
        return {"servico_dados": self.base}

    def run_photo(self, name, screens, env=None, seed=None, wait=10, before=1, step=3, during=None):
        """Runs the program in screenshot mode until it closes itself. `screens` is one
        screen, or a list the one run stages in turn (pictures named "<name>-<screen>"; each
        screen after the first is staged once the picture before it is saved, and taken `step`
        seconds later); `seed` maps data-folder files to their text; `during(proc, env)` runs
        while the program does. Returns the exit code and the picture files: one path, or
        {screen: path} for a list."""
        listed = not isinstance(screens, str)
        root = tempfile.mkdtemp(prefix="quorvex-e2e-foto-")
        try:
            config = os.path.join(root, "config.json")
            with open(config, "w") as f:
                json.dump(self.config(), f)
            data = os.path.join(root, "Quorvex")
            os.makedirs(data)
            for file, text in (seed or {}).items():
                with open(os.path.join(data, file), "w", encoding="utf-8") as f:
                    f.write(text)
            out = os.path.join(self.out, name)
            stem, ext = os.path.splitext(out)
            paths = {sc: f"{stem}-{sc}{ext}" for sc in screens} if listed else {None: out}
            for path in paths.values():
                if os.path.exists(path):
                    os.remove(path)
            e = dict(os.environ)
            for k in ("QUORV_ABA", "QUORV_DEMO", "QUORV_MPV", "QUORV_FOTO_FILME", "QUORV_FOTO_TITULO",
                      "QUORV_FOTO_EPISODIOS", "QUORV_FOTO_BUSCA"):
                e.pop(k, None)
            e.update({"DISPLAY": self.x.display, "APPDATA": root,
                      "XDG_CONFIG_HOME": os.path.join(root, "cfg"), "TMPDIR": root,
                      "QUORV_CONFIG": config, "QUORV_SEM_ABERTURA": "1", "QUORV_SEM_TELEMETRIA": "1",
                      "QUORVEX_SEM_CONNECT": "1", "QUORV_SEM_CONTROLE": "1", "QUORV_FOTO": out,
                      # No session bus: libdbus would try to start one for SDL (dbus-launch)
                      # tied to this private display; Player does the same.
                      "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(root, "sem-barramento"),
                      "QUORV_FOTO_TELA": ",".join(screens) if listed else screens,
                      "QUORV_FOTO_ANTES": str(before), "QUORV_FOTO_ESPERA": str(wait),
                      "QUORV_FOTO_PASSO": str(step)})
            e.update(env or {})
            p = popen([BIN], env=e, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            err = ""
            try:
                if during:
                    during(p, e)
                _, err = p.communicate(timeout=120)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.communicate()
            self.last_stderr = err or ""
            return p.returncode, (paths if listed else out)
        finally:
            shutil.rmtree(root, ignore_errors=True)

    def photo(self, name, screens, **kw):
        """As run_photo, with a clean exit required; the pictures decoded."""
        rc, paths = self.run_photo(name, screens, **kw)
        self.assertEqual(rc, 0, self.last_stderr[-2000:])
        if isinstance(paths, str):
            self.assertTrue(os.path.exists(paths), f"{name} was not written")
            return decode(paths)
        for s, p in paths.items():
            self.assertTrue(os.path.exists(p), f"{name}: {s} was not written")
        return {s: decode(p) for s, p in paths.items()}
# The demo's streams: made with ffmpeg and never rewritten once they exist. Its pictures have
# a cache of their own (demo_catalogo.PICTURE_CACHE).
_DEMO_MEDIA = ("streams", "vod-streams")


def _link_or_copy(src, dst):
    try:
        os.link(src, dst)
    except OSError:  # another file system
        shutil.copy2(src, dst)


def demo_media(served):
    """Puts the demo's generated streams under `served`. They are made once per
    build tree (under a lock, so parallel tests wait for one maker) and linked from there: each
    test then writes only its own catalogue files, with its own service address."""
    source = os.path.join(os.path.dirname(__file__), "..", "..")
    tools = os.path.join(source, "tools")
    stamp = hashlib.sha256()
    for name in sorted(os.listdir(tools)):
        if name.endswith(".py"):
            with open(os.path.join(tools, name), "rb") as f:
                stamp.update(name.encode() + f.read())
    cache = os.path.join(os.path.dirname(os.path.abspath(BIN)), "e2e-demo", stamp.hexdigest()[:16])
    os.makedirs(cache, exist_ok=True)
    with open(os.path.join(cache, ".trava"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        done = os.path.join(cache, ".pronto")
        if not os.path.exists(done):
            subprocess.run(["python3", os.path.join(tools, "demo.py"), "--saida", cache, "--endereco",
                            "http://127.0.0.1:1"], check=True, stdout=subprocess.DEVNULL, timeout=600)
            open(done, "w").close()
    for d in _DEMO_MEDIA:
        if os.path.isdir(os.path.join(cache, d)):
            shutil.copytree(os.path.join(cache, d), os.path.join(served, d), copy_function=_link_or_copy,
                            dirs_exist_ok=True)
