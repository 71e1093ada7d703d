"""A computer without a sound output, end to end: the real player under Xvfb with no sound
device, a radio chosen on the Rádios page, then a live channel. The terminal gets one line
saying there is no sound output and none of the media libraries' own messages; the status
line says why the radio does not play, long enough to be read, the radio is not shown as
playing, and the channel's picture plays."""
import os
import re
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import PhotoService, colour_at, grab_until, near, pixel, wait_window, xdotool  # noqa: E402
import demo  # noqa: E402  (tools/, on the path through apoio_e2e)

# What ALSA, PipeWire and libmpv print by themselves when no sound output opens.
NOISE = re.compile(r"ALSA lib|pw\.conf|^\[[EWIDT]\]\[|\[(cplayer|ao|ffmpeg)[^\]]*\]|audio output", re.I)
NO_SOUND = "Sem saída de som"


# The bottom centre, where the status line rises (over the page's last row of cards).
NOTICE_BAND = [(x, y) for x in range(440, 840, 3) for y in range(632, 688, 2)]


def notice_drawn(img, page):
    """The status line is up: the bottom centre differs from the page without it."""
    return sum(1 for x, y in NOTICE_BAND if not near(pixel(img, x, y), pixel(page, x, y), 30)) > 400


def picture_moved(img, before):
    """The player's side of the live page no longer shows what `before` showed."""
    return sum(1 for x in range(420, 1260, 8) for y in range(240, 480, 8)
               if not near(pixel(img, x, y), pixel(before, x, y), 30)) > 300


class NoSoundOutput(PhotoService):
    FOLDER = "sem-som"
    STREAMS = True
    LIVE = True

    def test_a_radio_without_a_sound_output(self):
        radio = demo.RADIOS[1][0]
        logo = colour_at(os.path.join(self.served, "logos", demo.slug(radio) + ".png"), 6, 6)
        with open(os.path.join(self.served, "mirror", "vod", "radios.txt"), encoding="utf-8") as f:
            radios = f.read()
        # A home without ".asoundrc": ALSA's default device is the missing sound card.
        home = os.path.join(self.served, "home")
        os.makedirs(home, exist_ok=True)
        got = {}

        def radio_view(img):  # the live screen's radio artwork and "Parar" button
            return near(pixel(img, 765, 260), logo) and near(pixel(img, 697, 668), (236, 236, 236))

        def drive(proc, env):
            window = wait_window(proc, env)
            # The page is whole once the radio heard last shows its logo.
            page = grab_until(env, window, os.path.join(self.out, "pagina.png"),
                              lambda img: sum(1 for x in range(140, 236, 4) for y in range(340, 434, 4)
                                              if near(pixel(img, x, y), logo, 10)) > 300, 30)
            xdotool(env, "windowfocus", "--sync", window)
            xdotool(env, "key", "Return")
            got["notice"] = grab_until(env, window, os.path.join(self.out, "aviso.png"),
                                       lambda img: notice_drawn(img, page), 20)
            seen_at = time.time()
            # Well past the 3.2 s an ordinary notice stays.
            got["later"] = grab_until(env, window, os.path.join(self.out, "aviso-depois.png"),
                                      lambda img: time.time() > seen_at + 6, 20)
            got["page"] = page
            xdotool(env, "key", "Escape")
            got["live"] = grab_until(env, window, os.path.join(self.out, "ao-vivo.png"),
                                     lambda img: time.time() > seen_at + 8, 20)
            # A channel with sound plays its picture, on the null output, without a word.
            xdotool(env, "key", "Return")
            got["channel"] = grab_until(env, window, os.path.join(self.out, "canal.png"),
                                        lambda img: picture_moved(img, got["live"]), 30)
            proc.send_signal(signal.SIGTERM)

        rc, _ = self.run_photo("sem-som-fim.png", "radios", env={"HOME": home}, before=1, wait=90,
                               seed={"radios.txt": radios, "radios-recentes.txt": radio}, during=drive)
        err = self.last_stderr
        self.assertEqual(rc, 0, err[-2000:])
        noise = [line for line in err.splitlines() if NOISE.search(line)]
        self.assertEqual(noise, [], f"{len(noise)} lines of the media libraries' noise")
        self.assertEqual(sum(1 for line in err.splitlines() if NO_SOUND in line), 1, err[-2000:])
        self.assertTrue(notice_drawn(got["notice"], got["page"]))
        self.assertTrue(notice_drawn(got["later"], got["page"]), "the notice stays long enough to be read")
        self.assertFalse(radio_view(got["live"]), "the radio is not shown as playing")
        self.assertTrue(picture_moved(got["channel"], got["live"]), "a channel plays")

if __name__ == "__main__":
    unittest.main()
