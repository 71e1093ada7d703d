"""Pairing a new device while strangers are about, with the real player in one network
namespace and the devices in another. A stranger's "/permissao" keeps every new phone out
("denied" with the wait), and refusing it too, for minutes; once the owner chooses "Parear novo aparelho" in Ajustes at
the TV, a new phone hears "pending" and gets its window within 5 s, alone and in at least 4 of
5 tries while strangers hold 80 phone connections; one the owner refused can't take the
opening again, and the one the owner allows ends it.
And a window whose requester left goes away within a few seconds (a browser's and a phone's),
with nothing recorded for the browser."""
import json
import os
import select
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apoio"))
from apoio_e2e import (Xvfb, allow_button, click, differing, grab, lan_player, region,  # noqa: E402
                       xdotool)
from apoio_rede import Phone, free_port  # noqa: E402
from inundacao import Holder, upgrade_head  # noqa: E402
from rede_lan import Lan  # noqa: E402

NET = "10.231.0."
STRANGER = NET + "9"
HOLDERS = [NET + str(n) for n in range(100, 110)]  # 10 addresses x 8 connections
NEW_PHONES = [NET + str(n) for n in range(60, 70)]
PENDING_WITHIN = 5.0
TRIES, NEEDED = 5, 4
GONE_WITHIN = 4.0
# 6 addresses past the strangers' pool, 2 trials each, silent for at most 1 s each.
FLOOD_SPENT = 5.0
# The phone the owner allows at the end has a name wide enough to take one more line of the
# window's title than "Celular novo", so its "Permitir" stands lower than a departed phone's:
# the test tells its window from theirs, as the owner does by the name and address shown.
EXPECTED_NAME = "MMMMMMMMMM MMMMMMMMMM MMMMMMMMMM MMMMMMM"
ROW_OPENS_WITHIN = 15.0

# The settings page at zoom 1 in a window 1280 points wide (as tests/e2e/test_ajustes.py
# lays it out): the third row of the third section ("Quorv Connect").
TOP_BAR, HEADING, ROW = 68, 13, 72
LIST_X = 64 + min(0.36 * (1280 - 128), 420) + 30
PAIR_ROW = (int(LIST_X) + 200,
            TOP_BAR + 30 + 34 + 3 * (HEADING + 4) + 2 * 18 + (5 + 1) * ROW + 2 * ROW + ROW // 2)


class PairingOnTheLan(unittest.TestCase):
    def start(self, extra_env=None):
        self.lan = Lan()  # skips without root
        self.addCleanup(self.lan.close)
        self.lan.add_peer_addresses([STRANGER] + HOLDERS + NEW_PHONES)
        self.x = Xvfb()  # the display stays in the test's own namespace
        self.addCleanup(self.x.close)
        self.web, self.link = free_port(), free_port()
        self.run_ = lan_player(self.lan, self.x.display, self.link, self.web, env=extra_env)
        self.addCleanup(self.run_.cleanup)
        deadline = time.time() + 30
        while not self.reachable(self.web) or not self.reachable(self.link):
            self.assertLess(time.time(), deadline, "the servers never listened")
            time.sleep(0.3)

    # ---- the devices ----

    def connect(self, port, source, timeout=5):
        with self.lan.peer():
            return socket.create_connection((self.lan.tv_address, port), timeout=timeout,
                                            source_address=(source, 0))

    def reachable(self, port):
        try:
            self.connect(port, self.lan.peer_address, timeout=1).close()
            return True
        except OSError:
            return False

    def browser_asks(self, source):
        """A browser's "/permissao", sent and left waiting: its socket."""
        body = "{}"
        s = self.connect(self.web, source, timeout=75)
        s.sendall((f"POST /permissao HTTP/1.1\r\nHost: {self.lan.tv_address}:{self.web}\r\n"
                   f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n{body}").encode())
        return s

    def hello(self, source, cid, timeout=PENDING_WITHIN, name="Celular novo"):
        """A new phone's hello: (first message or None, seconds it took, the phone)."""
        start = time.time()
        try:
            with self.lan.peer():
                p = Phone(self.link, host=self.lan.tv_address, source=source, timeout=timeout)
        except OSError:
            return None, time.time() - start, None
        if not p.upgraded():
            p.close()
            return None, time.time() - start, None
        p.send({"t": "hello", "cid": cid, "name": name})
        try:
            f = p.frame()
        except OSError:
            f = None
        took = time.time() - start
        if not f or f[0] != 1:
            p.close()
            return None, took, None
        return json.loads(f[1]), took, p

    def leave(self, phone):
        """The phone says goodbye and waits for the link to close its end."""
        try:
            phone.send_frame(8, b"\x03\xe8")
            phone.s.settimeout(5)
            phone.ends()
        except OSError:
            pass
        phone.close()

    # ---- the screen ----

    def button(self, name, live_page=True):
        """"Permitir" of the permission window, when one is up. On the empty live page the
        window puts it left of the screen's centre, where the white "Canais" chip is not."""
        with self.lan.tv():
            button = allow_button(grab(self.x.display, os.path.join(self.run_.appdata, name)))
        return button if button and (not live_page or 640 < button[0] < 900) else None

    def click_away(self, x, y):
        """A click, then the pointer off the rows: a row under it is drawn white."""
        click(self.run_.env, x, y)
        time.sleep(0.3)  # the release, before the pointer leaves
        xdotool(self.run_.env, "mousemove", "10", "990")

    def row_area(self, name):
        """The "Parear novo aparelho" row as the screen shows it (the pointer off it)."""
        x, y = PAIR_ROW
        with self.lan.tv():
            img = grab(self.x.display, os.path.join(self.run_.appdata, name))
        return region(img, int(LIST_X), y - ROW // 2 + 4, x + 400, y + ROW // 2 - 4)

    def until(self, done, timeout):
        deadline = time.time() + timeout
        while not (ok := done()) and time.time() < deadline:
            time.sleep(0.2)
        return ok

    # ---- the tests ----

    def test_the_owner_opens_the_way_for_a_new_phone(self):
        self.start({"QUORV_ABA": "ajustes"})
        with self.lan.tv():
            win = self.run_.window()
            xdotool(self.run_.env, "windowsize", "--sync", win, "1280", "1000")
            xdotool(self.run_.env, "windowmove", "--sync", win, "0", "0")
            # Off the rows: a row under the pointer is drawn white, like a lit "Permitir".
            xdotool(self.run_.env, "mousemove", "10", "990")
        # A stranger's request stands unanswered: a new phone is turned away.
        stranger = self.browser_asks(STRANGER)
        self.addCleanup(stranger.close)
        self.assertTrue(self.until(lambda: self.button("estranho.png", live_page=False), 20), "no window for the stranger")
        first, _, phone = self.hello(NEW_PHONES[0], "novo-0")
        self.assertEqual((first or {}).get("t"), "denied", first)
        if phone:
            phone.close()
        # "Recusar" (right of "Permitir", 8 points apart), once the buttons are lit: still no
        # window for anybody.
        button = self.until(lambda: self.button("estranho.png", live_page=False), 10)
        self.assertTrue(button, "the stranger's window went dark")
        with self.lan.tv():
            self.click_away(button[0] + button[2] + 8, button[1])

        def quiet_after_the_no():
            first, _, phone = self.hello(NEW_PHONES[0], "novo-0")
            if phone:
                phone.close()
            return (first or {}).get("t") == "denied" and first.get("wait", 0) > 60
        self.assertTrue(self.until(quiet_after_the_no, 10))

        # The owner chooses the row at the TV, once: the row counts down (on a busy computer a
        # moment after the click), and then a new phone is asked about at once.
        closed_row = self.row_area("fechada.png")
        with self.lan.tv():
            self.click_away(*PAIR_ROW)
        clicked = time.time()
        self.assertTrue(self.until(lambda: differing(self.row_area("aberta.png"), closed_row) > 200,
                                   ROW_OPENS_WITHIN), "the row did not open after one click")
        print(f"the row showed it open {time.time() - clicked:.1f} s after the click", file=sys.stderr)
        first, took, phone = self.hello(NEW_PHONES[1], "novo-1")
        self.assertEqual((first or {}).get("t"), "pending", first)
        self.assertLess(took, PENDING_WITHIN)
        # Refused at the TV: that address can't take the opening again by asking again; the
        # next new phone can (the tries below).
        self.assertTrue(self.until(lambda: self.button("recusar.png", live_page=False), 20), "no window")
        button = self.button("recusar.png", live_page=False)
        departed_y = button[1]  # where "Permitir" stands for a phone named "Celular novo"
        with self.lan.tv():
            self.click_away(button[0] + button[2] + 8, button[1])
        self.assertTrue(self.until(lambda: not self.button("recusada.png", live_page=False), 10))
        self.leave(phone)
        again, _, phone = self.hello(NEW_PHONES[1], "novo-1")
        self.assertEqual((again or {}).get("t"), "denied", again)
        if phone:
            phone.close()

        # Strangers hold 80 connections of the phone link, opened again as they close.
        def opener(source):
            s = self.connect(self.link, source, timeout=2)
            s.sendall(upgrade_head(self.lan.tv_address, self.link))
            return s
        holder = Holder(HOLDERS, 8, opener)
        self.addCleanup(holder.stop)
        self.assertTrue(self.until(lambda: holder.open_now() >= 80, 20), holder.open_now())
        # The 48 that find the strangers' sessions full are let in on trial a few at a time,
        # and each address whose trial stays silent gets no more: within seconds the flood
        # holds no trial place.
        time.sleep(FLOOD_SPENT)
        results = []
        for i in range(TRIES):  # each from an address never seen
            last = i == TRIES - 1
            first, took, phone = self.hello(NEW_PHONES[2 + i], f"novo-{2 + i}",
                                            name=EXPECTED_NAME if last else "Celular novo")
            results.append(((first or {}).get("t"), round(took, 2)))
            if phone and i < TRIES - 1:
                self.leave(phone)
        held = holder.open_now()
        good = sum(1 for t, took in results if t == "pending" and took < PENDING_WITHIN)
        print(f"under the hold ({held} held): {results}", file=sys.stderr)
        self.assertGreaterEqual(good, NEEDED, (results, held))
        # The last is the phone the owner allows below: turned away, it has no window to wait for.
        self.assertEqual(results[-1][0], "pending", (results, held))

        # The last one's window comes once the departed phones' windows went (within a few
        # seconds); "Permitir" on it, and on no other, pairs it and ends the opening.
        self.assertIsNotNone(phone, results)
        welcomed = []

        def expected_button():
            button = self.button("nova.png", live_page=False)
            # The window stands centred: a line more of title puts "Permitir" half a line
            # (12 points) lower.
            return button if button and button[1] > departed_y + 6 else None

        def answered():
            if not welcomed and select.select([phone.s], [], [], 0.05)[0]:
                phone.s.settimeout(5)
                f = phone.frame()
                if f is None:
                    raise AssertionError("the expected phone was closed")
                if f[0] == 1:
                    welcomed.append(json.loads(f[1]).get("t"))
            return bool(welcomed)

        # A click that came before the window took clicks is tried again, never another's.
        deadline = time.time() + 30
        while not answered() and time.time() < deadline:
            spot = expected_button()
            if spot is None:
                time.sleep(0.3)
                continue
            with self.lan.tv():
                self.click_away(spot[0], spot[1])
            self.until(answered, 3.0)
        self.assertEqual(welcomed, ["welcome"])
        phone.close()
        holder.stop()
        # The next new phone is not asked about. While the link lets the strangers' sessions
        # go it may be closed at once (no place, no opening); then it hears "denied".
        answers = []

        def answered_late():
            first, _, late = self.hello(NEW_PHONES[9], "depois")
            if late:
                late.close()
            answers.append((first or {}).get("t"))
            return first is not None
        self.until(answered_late, 15)
        self.assertNotIn("pending", answers)
        self.assertEqual(answers[-1], "denied", answers)

    def test_the_owner_pairs_from_a_strangers_window(self):
        """A stranger's window stands (the row is out of reach under it): its own "Parear novo
        aparelho" opens the way, the window leaves at once, and a new phone is asked about."""
        self.start()
        with self.lan.tv():
            xdotool(self.run_.env, "mousemove", "10", "990")
        stranger = self.browser_asks(STRANGER)
        self.addCleanup(stranger.close)
        allow = self.until(lambda: self.button("estranho.png"), 20)
        self.assertTrue(allow, "no window for the stranger")
        denied, _, phone = self.hello(NEW_PHONES[0], "novo-0")
        self.assertEqual((denied or {}).get("t"), "denied", denied)
        if phone:
            phone.close()
        # The button stands below "Permitir", from its left edge (110 points wide at zoom 1).
        x, y, width = allow
        zoom = width / 110
        with self.lan.tv():
            self.click_away(int(x - width / 2 + 40 * zoom), int(y + 52 * zoom))
        self.assertTrue(self.until(lambda: not self.button("depois.png"), 5), "the window stayed")
        first, took, phone = self.hello(NEW_PHONES[1], "novo-1")
        self.assertEqual((first or {}).get("t"), "pending", first)
        self.assertLess(took, PENDING_WITHIN)
        phone.close()

    def test_a_browser_that_left_loses_its_window_and_is_not_recorded(self):
        self.start()
        s = self.browser_asks(STRANGER)
        self.assertTrue(self.until(lambda: self.button("pedido.png"), 20), "the window never showed")
        s.close()
        left_at = time.time()
        self.assertTrue(self.until(lambda: not self.button("depois.png"), GONE_WITHIN), "the window stayed")
        print(f"browser's window gone {time.time() - left_at:.1f} s after it left", file=sys.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.run_.data, "controle-web-navegadores.txt")))

    def test_a_phone_that_left_loses_its_window(self):
        self.start()
        first, _, phone = self.hello(NEW_PHONES[0], "sai")
        self.assertEqual((first or {}).get("t"), "pending", first)
        self.assertTrue(self.until(lambda: self.button("pedido.png"), 20), "the window never showed")
        phone.close()
        left_at = time.time()
        self.assertTrue(self.until(lambda: not self.button("depois.png"), GONE_WITHIN), "the window stayed")
        print(f"phone's window gone {time.time() - left_at:.1f} s after it left", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
