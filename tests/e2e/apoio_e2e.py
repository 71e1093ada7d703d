"""Helpers for end-to-end tests: a private Xvfb display, the real player started with a
fresh data folder, and waiting for its window and files."""
import atexit
import fcntl
import hashlib
import os
import shutil
import signal
import subprocess
import tempfile
import time

BIN = os.environ.get("QUORVEX_BIN", os.path.join(os.path.dirname(__file__), "../../build/quorvex"))

# Every child of a test leads a process group of its own; whatever groups are left when the
# test process ends (a failure, an exception, ctest's SIGTERM) are killed, so nothing outlives
# the test holding ctest's pipes.
_children = []


def _kill_children():
    for p in _children:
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
    def __init__(self, size="1920x1080x24"):
        r, w = os.pipe()
        self.proc = popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", size, "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.display = ":" + f.readline().strip()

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
                  "QUORV_CONFIG": os.path.join(self.appdata, "sem-config.json")})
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
        """The player's X window id, once it is mapped."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            r = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.proc.pid)],
                               env=self.env, capture_output=True, text=True, timeout=timeout)
            ids = r.stdout.split()
            if ids:
                return ids[0]
            time.sleep(0.1)
        raise AssertionError("the window did not appear")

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


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=20).stdout.strip()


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


# What the demo generates with ffmpeg and never rewrites once it exists.
_DEMO_MEDIA = ("streams", "vod-streams", "radios", "logos", "imagens-filmes")


def _link_or_copy(src, dst):
    try:
        os.link(src, dst)
    except OSError:  # another file system
        shutil.copy2(src, dst)


def demo_media(served):
    """Puts the demo's generated streams and pictures under `served`. They are made once per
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
