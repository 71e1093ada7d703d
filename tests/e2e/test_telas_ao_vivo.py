"""The live screens end to end, through screenshot mode: the real player fed by the fixture
service with the demo catalogue (endless live HLS streams) and a small guide, each screen
staged by QUORV_FOTO_TELA and saved by the program itself. Pictures are kept under
build/capturas/telas/ for review; each is decoded back with ffmpeg and checked at a few
pixels."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from apoio_e2e import PhotoService, decode, pixel  # noqa: E402
import demo  # noqa: E402  (tools/, on the path through apoio_e2e)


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
        img = decode(out)
        # The demo's first channel is a navy picture: the centre of the video is blue.
        r, g, b = pixel(img, 640, 200)
        self.assertGreater(b, 60, (r, g, b))
        self.assertGreater(b, r + 30, (r, g, b))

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


if __name__ == "__main__":
    unittest.main()
