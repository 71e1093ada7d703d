"""The live screens end to end, through screenshot mode: the real player fed by the fixture
service with the demo catalogue (endless live HLS streams) and a small guide, each screen
staged by QUORV_FOTO_TELA and saved by the program itself. Pictures are kept under
build/capturas/telas/ for review; each is decoded back with ffmpeg. The interface is checked
at a few pixels; a video picture by the share of its area in the channel's colour, since a
caption and the clock's digits cover some of it."""
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import (PhotoService, colour_at, decode, grab_until, grab_window, near, pixel,  # noqa: E402
                       share, wait_window, xdotool)
import demo  # noqa: E402  (tools/, on the path through apoio_e2e)

ORANGE = (255, 140, 0)
TEAL = (79, 227, 208)


def navy(p):
    """The demo's first channel: a dark blue picture."""
    r, _, b = p
    return b > 60 and b > r + 30


def orange(p):
    return near(p, ORANGE, 40)


def xmltv(channels, now):
    """Two programmes per channel: one on air now, one next."""
    def stamp(t):
        return time.strftime("%Y%m%d%H%M%S +0000", time.gmtime(t))
    lines = ['<?xml version="1.0" encoding="UTF-8"?><tv>']
    for i, name in enumerate(channels):
        lines.append(f'<channel id="c{i}"><display-name>{name}</display-name></channel>')
    for i, name in enumerate(channels):
        start = now - 1200 - 300 * i
        lines.append(f'<programme start="{stamp(start)}" stop="{stamp(start + 3600)}" channel="c{i}">'
                     f'<title>Edição das {i + 8}h</title><desc>Os assuntos do dia com a equipe de {name}.</desc>'
                     f'<category>Jornalismo</category></programme>')
        lines.append(f'<programme start="{stamp(start + 3600)}" stop="{stamp(start + 7200)}" channel="c{i}">'
                     f'<title>Sessão da tarde</title><category>Filmes</category></programme>')
    lines.append("</tv>")
    return "\n".join(lines)


class LiveScreens(PhotoService):
    FOLDER = "telas"
    STREAMS = True
    LIVE = True
    # No auto-repeat: xdotool holds a key between its press and release, and on two busy cores
    # the server may not read the release before its repeat delay is up. A Down in the second
    # screen's picker then moved two rows, to a channel the test never chose.
    XVFB_OPTIONS = ("-r",)

    @classmethod
    def prepare(cls):
        cls.channels = [c[0] for c in demo.CHANNELS]
        runtime = os.path.join(cls.served, "mirror", "runtime")
        os.makedirs(runtime, exist_ok=True)
        with open(os.path.join(runtime, "epg-br.xml"), "w", encoding="utf-8") as f:
            f.write(xmltv(cls.channels, int(time.time())))

    def test_channel_list_guide_and_shortcuts(self):
        got = self.photo("lista.png", ["aovivo", "guia", "atalhos"], step=2)
        img = got["aovivo"]
        self.assertEqual(img[:2], (1280, 720))
        # The side panel is the dark translucent fill, the rows carry text and logos.
        panel = {pixel(img, x, y) for x in range(20, 380, 7) for y in range(240, 520, 5)}
        self.assertGreater(len(panel), 20, "the channel rows are drawn")
        self.assertEqual(got["guia"][:2], (1280, 720))
        # The modal window's opaque dark fill at its centre column.
        self.assertEqual(pixel(got["atalhos"], 640, 590), (11, 14, 20))

    def test_without_list_a_test_stream_plays(self):
        rc, out = self.run_photo("aovivo-sem-lista.png", "aovivo-sem-lista",
                                 seed={"ultimo-canal.txt": "Quorvex Notícias"}, wait=14)
        self.assertEqual(rc, 0)
        # The demo's first channel is a navy picture: most of the screen's middle is blue.
        blue = share(decode(out), (320, 180, 960, 540), navy)
        self.assertGreater(blue, 0.5, f"navy share of the picture: {blue:.2f}")

    def test_two_screens_both_move_also_after_space(self):
        """D opens the second screen beside the channel playing: both halves keep moving (each
        stream carries a running clock). Space on a live channel is never a pause: both halves
        still move after it."""
        # Each half shows its 640x360 picture centred on y 360; the clock's digits sit in the
        # middle of each half, at two thirds of the picture's height.
        clocks = {"left": (230, 405, 410, 440), "right": (870, 405, 1050, 440)}
        # The right half's picture, inside the second screen's frame; the left half's above the
        # channel's caption.
        right_picture = (650, 185, 1270, 535)
        left_picture = (5, 185, 635, 520)
        got = {}

        def halves_shown(img):
            """Each half's share of its channel's colour, and of black: a band across a picture."""
            black = lambda p: max(p) < 40  # noqa: E731
            return {half: (round(share(img, box, looks), 2), round(share(img, box, black), 3))
                    for half, box, looks in (("left", left_picture, navy), ("right", right_picture, orange))}

        def changed(a, b, box):
            x0, y0, x1, y1 = box
            return sum(1 for x in range(x0, x1, 2) for y in range(y0, y1, 2)
                       if max(abs(p - q) for p, q in zip(pixel(a, x, y), pixel(b, x, y))) > 40)

        def moving_halves(env, window, name):
            first = grab_window(env, window, os.path.join(self.out, name + "-1.png"))
            time.sleep(1.0)
            second = grab_window(env, window, os.path.join(self.out, name + "-2.png"))
            got["last"] = second
            return {half: changed(first, second, box) > 20 for half, box in clocks.items()}

        def until_both_move(env, window, name, timeout=20):
            deadline = time.time() + timeout
            seen = None
            while time.time() < deadline:
                seen = moving_halves(env, window, name)
                if all(seen.values()):
                    break
            return seen

        def drive(proc, env):
            window = wait_window(proc, env)
            grab_until(env, window, os.path.join(self.out, "duas-telas-antes.png"),
                       lambda img: share(img, (320, 180, 960, 540), navy) > 0.5, 30)
            xdotool(env, "windowfocus", "--sync", window)
            xdotool(env, "key", "d")
            # Seconds each step took: on a slow computer a failure says which step ran late.
            started = time.time()
            # Keys wait for what they act on: on a loaded machine a Down that lands before the
            # picker is open moves the main screen's list instead.
            # The second screen's frame: its 3-pixel teal edge down the middle of the window.
            teal = lambda img: share(img, (643, 80, 646, 700), lambda p: near(p, TEAL, 30), 2) > 0.9  # noqa: E731
            opened = grab_until(env, window, os.path.join(self.out, "duas-telas-escolha.png"), teal, 30)
            got["picker"] = teal(opened)
            got["seconds"] = {"picker": round(time.time() - started, 1)}
            started = time.time()
            # The channel picker of the second screen: the next channel, then the list hidden.
            xdotool(env, "key", "--delay", "400", "Down", "Return")
            # Most of the right half in the chosen channel's orange, as a person would see it.
            right = lambda img: share(img, right_picture, orange)  # noqa: E731
            shown = grab_until(env, window, os.path.join(self.out, "duas-telas-direita.png"),
                               lambda img: right(img) > 0.5, 40)
            got["right shown"] = round(right(shown), 2)
            got["seconds"]["right shown"] = round(time.time() - started, 1)
            xdotool(env, "key", "l")
            started = time.time()
            got["both"] = until_both_move(env, window, "duas-telas", timeout=40)
            got["seconds"]["both"] = round(time.time() - started, 1)
            # The list hidden: both pictures whole, as a person would see them.
            got["shown"] = [halves_shown(got["last"])]
            xdotool(env, "key", "space")
            started = time.time()
            got["after space"] = until_both_move(env, window, "duas-telas-espaco", timeout=40)
            got["seconds"]["after space"] = round(time.time() - started, 1)
            got["shown"].append(halves_shown(got["last"]))
            proc.send_signal(signal.SIGTERM)  # a normal close, before the program's own picture

        # Plain scaling keeps the two software-rendered players at their pace under Xvfb.
        rc, _ = self.run_photo("duas-telas-fim.png", "aovivo-sem-lista", wait=150, during=drive,
                               seed={"ultimo-canal.txt": "Quorvex Notícias", "super-resolucao.txt": "off"})
        self.assertEqual(rc, 0, self.last_stderr[-2000:])
        steps = f"seconds per step: {got.get('seconds')}"
        self.assertTrue(got.get("picker"), f"the second screen's frame and picker opened; {steps}")
        self.assertGreater(got.get("right shown", 0), 0.5,
                           f"the chosen channel's orange share of the right half: {got.get('right shown')}; {steps}")
        self.assertEqual(got.get("both"), {"left": True, "right": True}, f"both halves move; {steps}")
        # (colour share, black share) per half, before and after Space.
        shown = got.get("shown")
        self.assertEqual(len(shown or ()), 2, steps)
        for seen in shown:
            for colour, black in seen.values():
                self.assertGreaterEqual(colour, 0.7, f"each half mostly its channel's colour: {shown}")
                self.assertLess(black, 0.01, f"no black band across a half: {shown}")
        self.assertEqual(got.get("after space"), {"left": True, "right": True}, f"both move after Space; {steps}")

    def test_missing_libmpv_panel(self):
        rc, out = self.run_photo("sem-mpv.png", "aovivo-sem-lista", env={"QUORV_MPV": "/nao/existe/libmpv.so.2"}, wait=3)
        self.assertEqual(rc, 0)
        img = decode(out)
        text = {pixel(img, x, 305) for x in range(560, 720)}
        self.assertGreater(len(text), 3, "the panel's title is drawn")

    def test_every_format_decodes_and_a_wrong_extension_writes_nothing(self):
        for name in ("formato.jpg", "formato.WEBP", "formato.bmp"):
            rc, out = self.run_photo(name, "atalhos", wait=2)
            self.assertEqual(rc, 0)
            self.assertEqual(decode(out)[:2], (1280, 720), name)
        rc, out = self.run_photo("formato.gif", "atalhos", wait=2)
        self.assertEqual(rc, 0)
        self.assertFalse(os.path.exists(out))

    def test_a_radio_plays_on_in_the_live_screen(self):
        """Enter on the radios page plays the last radio heard; Esc goes to the live screen,
        where the radio view shows its artwork, "Parar" and "Outras rádios"."""
        radio = demo.RADIOS[1][0]
        s = demo.slug(radio)
        logo = colour_at(os.path.join(self.served, "logos", s + ".png"), 6, 6)
        # A station never ends: the demo's radios are served live, as its channels are. (ALSA's
        # null device below has no clock and would play a finished playlist out in seconds.)
        with open(os.path.join(self.served, "mirror", "vod", "radios.txt"), encoding="utf-8") as f:
            radios = f.read()
        self.assertIn(f"/streams/radios/{s}.m3u8", radios)
        # Without a sound card libmpv fails an audio-only stream at once; ALSA's null device
        # stands in for one.
        home = tempfile.mkdtemp(prefix="quorvex-e2e-home-")
        self.addCleanup(shutil.rmtree, home, True)
        with open(os.path.join(home, ".asoundrc"), "w") as f:
            f.write("pcm.!default { type null }\n")
        # 1280 × 720 under the 68-high top bar, right of the 400-wide channel list: the artwork
        # box spans (730, 224)-(950, 444), the buttons' row is centred on y 668 from x 690.
        art, stop = (765, 260), (697, 668)

        def radio_view(img):
            labels = sum(1 for x in range(820, 990) for y in range(660, 677)
                         if min(pixel(img, x, y)) > 200)
            return near(pixel(img, *art), logo) and near(pixel(img, *stop), (236, 236, 236)) \
                and labels > 20

        got = {}

        def drive(proc, env):
            window = wait_window(proc, env)
            got["page"] = grab_until(env, window, os.path.join(self.out, "radio-pagina.png"),
                                     lambda img: sum(1 for x in range(0, 1280, 4) for y in range(150, 400, 4)
                                                     if near(pixel(img, x, y), logo, 10)) > 30, 20)
            xdotool(env, "windowfocus", "--sync", window)
            xdotool(env, "key", "--delay", "400", "Return", "Escape")
            started = time.time()
            got["live"] = grab_until(env, window, os.path.join(self.out, "radio-ao-vivo.png"), radio_view, 20)
            # Still on the air well after a finished 30-s file would have run out on that device.
            got["later"] = grab_until(env, window, os.path.join(self.out, "radio-ao-vivo-depois.png"),
                                      lambda img: time.time() > started + 8, 20)
            proc.send_signal(signal.SIGTERM)  # a normal close, before the program's own picture

        rc, _ = self.run_photo("radio-fim.png", "radios", env={"HOME": home}, before=1, wait=90,
                               seed={"radios.txt": radios, "radios-recentes.txt": radio}, during=drive)
        self.assertEqual(rc, 0, self.last_stderr[-2000:])
        for when in ("live", "later"):
            with self.subTest(when):
                img = got[when]
                self.assertTrue(near(pixel(img, *art), logo), pixel(img, *art))
                self.assertTrue(near(pixel(img, *stop), (236, 236, 236)), f"Parar: {pixel(img, *stop)}")
                self.assertTrue(radio_view(img), "Outras rádios")


if __name__ == "__main__":
    unittest.main()
