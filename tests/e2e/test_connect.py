"""The phone link through the real player: a phone's hello raises the permission window
(kept as a picture under build/capturas/connect/), "Permitir" clicked with xdotool brings
"welcome" and the state and stores the phone's id, a reconnect is welcomed without the
window, and a second phone refused with "Recusar" gets "denied" and is closed."""
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apoio"))
from apoio_e2e import BIN, Player, Xvfb, allow_button, click, grab  # noqa: E402
from apoio_rede import Phone, free_port  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(BIN)), "capturas", "connect")


def white_at(img, x, y):
    """True when the pixels around (x, y) are near-white, as the primary button's face above
    its label is."""
    w, h, raw = img
    for dy in (-2, 0, 2):
        for dx in (-10, 0, 10):
            i = ((y + dy) * w + x + dx) * 3
            if min(raw[i], raw[i + 1], raw[i + 2]) < 215:
                return False
    return True


def wait_allow_button(display, path, seconds=20):
    """The permission window's "Permitir" button once it is on screen: on two busy cores the
    window may take longer than a fixed pause."""
    deadline = time.time() + seconds
    while True:
        button = allow_button(grab(display, path))
        if button is not None or time.time() > deadline:
            return button
        time.sleep(0.5)


class PhoneLink(unittest.TestCase):
    def test_pairing_through_the_window(self):
        os.makedirs(OUT, exist_ok=True)
        x = Xvfb()
        port = free_port()
        run = Player(x.display, env={"QUORVEX_SEM_CONNECT": None, "QUORVEX_CONNECT_PORTA": str(port),
                                     "QUORVEX_CONNECT_ENDERECO": "127.0.0.1"})
        try:
            run.window()
            deadline = time.time() + 20
            while True:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    if time.time() > deadline:
                        raise
                    time.sleep(0.2)

            # 1. The hello raises the window.
            phone = Phone(port, timeout=10)
            self.assertTrue(phone.upgraded(), phone.head)
            phone.send({"t": "hello", "cid": "e2e-um", "name": "Pixel Teste"})
            self.assertEqual(phone.message(), {"t": "pending"})
            time.sleep(1.5)
            button = wait_allow_button(x.display, os.path.join(OUT, "permissao.png"))
            self.assertIsNotNone(button, "no Permitir button on screen")

            # 2. "Permitir": welcome, the state, the stored id; a reconnect needs no window.
            click(run.env, button[0], button[1])
            self.assertEqual(phone.message()["t"], "welcome")
            state = phone.message()
            self.assertEqual(state["t"], "state")
            self.assertIn("tvAudio", state)
            with open(run.wait_file("connect-celulares.txt")) as f:
                self.assertEqual(f.read(), "e2e-um\t127.0.0.1")
            again = Phone(port, timeout=10)
            again.send({"t": "hello", "cid": "e2e-um", "name": "Pixel Teste"})
            self.assertEqual(again.message()["t"], "welcome")
            time.sleep(1.0)
            # Where "Permitir" stood there is no button now (other white buttons may show elsewhere).
            self.assertFalse(white_at(grab(x.display, os.path.join(OUT, "sem-janela.png")), button[0], button[1] - 14))

            # 3. A second phone refused with "Recusar".
            other = Phone(port, timeout=10)
            other.send({"t": "hello", "cid": "e2e-dois", "name": "Outro"})
            self.assertEqual(other.message(), {"t": "pending"})
            time.sleep(1.5)
            button = wait_allow_button(x.display, os.path.join(OUT, "permissao-2.png"))
            self.assertIsNotNone(button)
            # "Recusar" sits right of "Permitir", 8 points apart, about as wide.
            click(run.env, button[0] + button[2] + 8, button[1])
            self.assertEqual(other.message(), {"t": "denied"})
            self.assertIsNone(other.frame())  # closed
            with open(os.path.join(run.data, "connect-celulares.txt")) as f:
                self.assertEqual(f.read(), "e2e-um\t127.0.0.1")
            self.assertEqual(run.close()[0], 0)
        finally:
            run.cleanup()
            x.close()


if __name__ == "__main__":
    unittest.main()
