"""A small local network for the LAN tests: two network namespaces joined by a veth pair, the
player's computer ("tv", 10.231.0.1) and another device on the same network ("peer",
10.231.0.2). Both are created by the test and deleted when it ends; nothing outside them is
addressed. Needs root: without it `Lan()` raises unittest.SkipTest with one clear line.

A socket belongs to the namespace it was created in, so a test enters a namespace only to
create sockets or start processes (`with lan.peer(): ...`); it may use them anywhere after.
A child process started inside the block (subprocess, FixtureService) lives in that namespace.
"""
import ctypes
import os
import shutil
import socket
import subprocess
import threading
import time
import unittest
from contextlib import contextmanager

from apoio_rede import Phone, read_reply

TV_ADDRESS = "10.231.0.1"
PEER_ADDRESS = "10.231.0.2"
_CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)
# setns is per thread; one block at a time keeps the bookkeeping of the original simple.
_enter_lock = threading.RLock()


def _ip(*args, check=True):
    return subprocess.run(["ip", *args], check=check, capture_output=True, text=True)


def _setns(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        if _libc.setns(fd, _CLONE_NEWNET) != 0:
            err = ctypes.get_errno()
            raise OSError(err, "setns " + path + ": " + os.strerror(err))
    finally:
        os.close(fd)


class Lan:
    def __init__(self):
        if os.geteuid() != 0:
            raise unittest.SkipTest("skipped: the LAN test makes network namespaces and needs root")
        if not shutil.which("ip"):
            raise unittest.SkipTest("skipped: no `ip` (iproute2) to make network namespaces")
        tag = f"{os.getpid() % 100000}"
        self.tv_ns, self.peer_ns = f"qvx{tag}tv", f"qvx{tag}pe"
        self.tv_address, self.peer_address = TV_ADDRESS, PEER_ADDRESS
        try:
            _ip("netns", "add", self.tv_ns)
            _ip("netns", "add", self.peer_ns)
            veth_tv, veth_peer = f"q{tag}t", f"q{tag}p"
            self._peer_link = veth_peer
            _ip("link", "add", veth_tv, "netns", self.tv_ns, "type", "veth", "peer", "name", veth_peer,
                "netns", self.peer_ns)
            for ns, dev, addr in ((self.tv_ns, veth_tv, TV_ADDRESS), (self.peer_ns, veth_peer, PEER_ADDRESS)):
                _ip("-n", ns, "link", "set", "lo", "up")
                _ip("-n", ns, "addr", "add", addr + "/24", "dev", dev)
                _ip("-n", ns, "link", "set", dev, "up")
                # A default route, so "which address would reach the outside" has an answer.
                _ip("-n", ns, "route", "add", "default", "dev", dev)
        except (subprocess.CalledProcessError, OSError) as e:
            self.close()
            detail = getattr(e, "stderr", "") or str(e)
            raise unittest.SkipTest("skipped: network namespaces unavailable here: " + detail.strip())

    @contextmanager
    def _inside(self, ns):
        with _enter_lock:
            own = os.open(f"/proc/self/task/{threading.get_native_id()}/ns/net", os.O_RDONLY)
            try:
                _setns(f"/run/netns/{ns}")
                try:
                    yield
                finally:
                    if _libc.setns(own, _CLONE_NEWNET) != 0:
                        raise OSError(ctypes.get_errno(), "setns back to the test's namespace")
            finally:
                os.close(own)

    def tv(self):
        """Sockets and processes made in this block are on the player's computer."""
        return self._inside(self.tv_ns)

    def peer(self):
        """Sockets and processes made in this block are on the other device."""
        return self._inside(self.peer_ns)

    def request(self, port, request, source, timeout):
        """The raw reply (read_reply, quiet) to `request` sent from `source`, an address of the
        other device, to the television's `port`; b"" when it can't connect within `timeout`."""
        with self.peer():
            s = socket.socket()
            s.bind((source, 0))
        s.settimeout(timeout)
        try:
            s.connect((self.tv_address, port))
        except OSError:  # refused or timed out: no reply
            s.close()
            return b""
        return read_reply(s, request, quiet=True)

    def phone(self, port, source=None, timeout=10, within=30):
        """A phone on the other device (from `source`, one of its addresses) connected to the
        television's `port`; tried again for `within` seconds while nothing listens there."""
        deadline = time.time() + within
        while True:
            try:
                with self.peer():
                    return Phone(port, host=self.tv_address, source=source or self.peer_address,
                                 timeout=timeout)
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.3)

    def add_peer_addresses(self, addresses):
        """More addresses for the other device, on the same network: one device that looks
        like many."""
        for a in addresses:
            _ip("-n", self.peer_ns, "addr", "add", a + "/24", "dev", self._peer_link)

    def close(self):
        for ns in (getattr(self, "tv_ns", None), getattr(self, "peer_ns", None)):
            if ns:
                _ip("netns", "del", ns, check=False)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
