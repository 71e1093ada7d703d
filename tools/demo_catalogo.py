"""Writes the demo's catalogue files. Each format follows the program's reader; formats
not built yet are left out, so the demo grows with the program."""


def write(root, address, channels, radios, slug):
    pass
