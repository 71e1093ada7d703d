#!/usr/bin/env python3
"""Checks the include layering of src/: a folder includes only from its own layer and below.

LAYERS below is the source of truth, not the order of the architecture guide.
controle sits above nucleo on purpose: key actions change many parts of the App, the core reaches them only through its RemotePort.

Usage: scripts/camadas.py [--root DIR]   (DIR holds src/; default: this repository)
Prints one line per violation and a one-line summary; exits 1 on any violation.
"""

import argparse
import os
import re
import sys

LAYERS = {
    "plataforma": 0,
    "base": 1,
    "rede": 2,
    "catalogo": 3,
    "epg": 4,
    "mpv": 5,
    "reproducao": 6,
    "connect": 7,
    "nucleo": 8,
    "controle": 9,
    "tela": 10,
    "janela": 10,
    "montagem": 11,
}
# Files directly in src/ that belong to the top layer with montagem/.
TOP_FILES = {"montagem.cpp": 11, "montagem.h": 11, "main.cpp": 11}
# Test support must never leak into the shipped program.
FORBIDDEN = ("apoio", "tests")

SOURCE_EXT = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*(["<])([^">]+)[">]')
BLOCK_COMMENT = re.compile(r"/\*.*?\*/", re.S)


def unit_of(rel):
    """The layer unit of a path relative to src/: its top folder, or the file itself if flat."""
    parts = rel.split("/")
    return parts[0]


def layer_of(unit, flat):
    return TOP_FILES.get(unit) if flat else LAYERS.get(unit)


def describe(unit, flat):
    layer = layer_of(unit, flat)
    return f"{unit} (layer {layer})" if layer is not None else f"{unit} (not in the layer table)"


def strip_block_comments(text):
    # Keep the newlines so reported line numbers stay right.
    return BLOCK_COMMENT.sub(lambda m: "\n" * m.group(0).count("\n"), text)


def resolve(src, including_dir, path):
    """Where the compiler finds a quoted include: beside the including file first, then src/.

    Returns the path relative to src/ (may start with '..' when it leaves src/), or None when
    the header is not ours (a third-party header written with quotes)."""
    beside = os.path.normpath(os.path.join(including_dir, path))
    if os.path.exists(beside):
        return os.path.relpath(beside, src).replace(os.sep, "/")
    rel = os.path.normpath(path).replace(os.sep, "/")
    top = rel.split("/")[0]
    if top in LAYERS or top in TOP_FILES or top in FORBIDDEN or top == "..":
        return rel
    if os.path.exists(os.path.join(src, rel)) or os.path.isdir(os.path.join(src, top)):
        return rel
    return None


def source_files(src):
    for dirpath, dirnames, filenames in os.walk(src):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(SOURCE_EXT):
                yield os.path.join(dirpath, name)


def check(root):
    src = os.path.join(root, "src")
    problems = []
    files = 0
    includes = 0
    for path in source_files(src):
        files += 1
        rel_file = os.path.relpath(path, src).replace(os.sep, "/")
        shown = os.path.relpath(path, root).replace(os.sep, "/")
        own = unit_of(rel_file)
        own_flat = "/" not in rel_file
        own_layer = layer_of(own, own_flat)
        if own_layer is None:
            what = "file" if own_flat else "folder"
            problems.append(f"{shown}:1: {what} {own} is not in the layer table of scripts/camadas.py")
        with open(path, encoding="utf-8", errors="replace") as f:
            text = strip_block_comments(f.read())
        for number, line in enumerate(text.split("\n"), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            quote, written = m.groups()
            where = f"{shown}:{number}: {describe(own, own_flat)}"
            if quote == "<":
                if written.split("/")[0] in FORBIDDEN:
                    problems.append(f"{where} includes <{written}> from the test support")
                continue
            target = resolve(src, os.path.dirname(path), written)
            if target is None:
                continue
            includes += 1
            top = target.split("/")[0]
            if top == "..":
                problems.append(f"{where} includes {written}, outside src/")
                continue
            if top in FORBIDDEN:
                problems.append(f"{where} includes {written} from the test support")
                continue
            flat = "/" not in target
            layer = layer_of(top, flat)
            if layer is None:
                problems.append(
                    f"{where} includes {written} ({top} is not in the layer table: add it)")
            elif own_layer is not None and layer > own_layer:
                problems.append(f"{where} includes {written} (layer {layer})")
    return problems, files, includes


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Check the include layering of src/.")
    parser.add_argument("--root", default=os.path.dirname(here),
                        help="tree that holds src/ (default: this repository)")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    if not os.path.isdir(os.path.join(root, "src")):
        print(f"camadas: no src/ under {root}", file=sys.stderr)
        return 2
    problems, files, includes = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"camadas: {len(problems)} layering violation(s) in {files} files")
        return 1
    print(f"camadas: {files} files, {includes} includes of ours, layering ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
