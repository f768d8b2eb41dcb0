#!/usr/bin/env python3
"""Writes a deterministic application folder of product scale for the start-up benchmarks.

At scale 1: 72 files holding 88,432,052 bytes, the first (the program) 13,488,640 bytes; names of
8 to 48 characters, half of them nested up to four folders deep. The contents are made to
compress about 3.5 to 1 like a real Windows application: mostly PE files taken whole from the
Wine installation (one file of each name family, so that near-copies such as the numbered
runtime versions do not inflate the ratio), some generated text, and a small incompressible
share (the compressed resources and archives that real applications carry).

The same scale gives the same bytes, as long as the Wine package and the --program file are the
same. The program file (a runnable .exe) becomes the start of the first entry; the rest of the
first entry is PE material, as an installer-style overlay would be.
"""

import argparse
import hashlib
import math
import os
import shutil
import sys

TOTAL_BYTES = 88_432_052
FIRST_BYTES = 13_488_640
FILE_COUNT = 72
PROGRAM_NAME = "tarnwyn_main.exe"
WINE_PE_DIR = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"

# Shares of the bytes after the first entry, by kind of file. Within a PE-kind file, a share
# of the bytes is incompressible (signatures, compressed resources).
TEXT_SHARE = 0.10
OPAQUE_SHARE = 0.05
PE_OPAQUE_SHARE = 0.08

MASK64 = (1 << 64) - 1


class Random:
    """splitmix64: the same numbers on every Python version."""

    def __init__(self, seed):
        self.state = seed & MASK64

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK64
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n

    def between(self, low, high):
        return low + self.below(high - low + 1)

    def unit(self):
        return (self.next() >> 11) / float(1 << 53)

    def normal(self):
        # Box-Muller; enough for file sizes.
        u1 = max(self.unit(), 1e-12)
        return math.sqrt(-2.0 * math.log(u1)) * math.cos(2.0 * math.pi * self.unit())

    def shuffle(self, items):
        for i in range(len(items) - 1, 0, -1):
            j = self.below(i + 1)
            items[i], items[j] = items[j], items[i]


def opaque_bytes(tag, size):
    """Incompressible bytes, the same for the same tag."""
    return hashlib.shake_256(tag.encode()).digest(size) if size > 0 else b""


class PeSource:
    """Hands out PE material: whole files of the Wine installation, one per name family, in a
    fixed shuffled order, continuing where the last request stopped."""

    def __init__(self, directory, rng):
        names = sorted(n for n in os.listdir(directory)
                       if n.lower().endswith((".dll", ".exe", ".drv", ".ocx", ".sys")))
        families = {}
        for name in names:
            path = os.path.join(directory, name)
            if not os.path.isfile(path) or os.path.getsize(path) < 32768:
                continue
            family = name.lower().rstrip(".dllexesyocrv")
            family = family.rstrip("0123456789_")[:5]
            families.setdefault(family, path)
        self.paths = sorted(families.values())
        if not self.paths:
            sys.exit(f"make_app: no PE files in {directory}")
        rng.shuffle(self.paths)
        self.index = 0
        self.data = b""
        self.offset = 0
        self.round = 0

    def take(self, size):
        out = bytearray()
        while len(out) < size:
            if self.offset >= len(self.data):
                with open(self.paths[self.index], "rb") as f:
                    self.data = f.read()
                self.offset = 0
                self.index += 1
                if self.index == len(self.paths):
                    # A stress run needs more than the installation holds: later rounds differ
                    # by a prefix so that whole files are not repeated verbatim.
                    self.index = 0
                    self.round += 1
                if self.round > 0:
                    self.data = opaque_bytes(f"round{self.round}:{self.index}", 64) + self.data
            n = min(size - len(out), len(self.data) - self.offset)
            out += self.data[self.offset:self.offset + n]
            self.offset += n
        return bytes(out)


def text_bytes(rng, size):
    """Source-like text from a fixed made-up vocabulary."""
    letters = "etaoinshrdlucmfwypvbgkqjxz"
    vocabulary = []
    for _ in range(3000):
        length = rng.between(2, 11)
        vocabulary.append("".join(letters[min(rng.below(26), rng.below(26))]
                                  for _ in range(length)))
    keywords = ["def", "return", "import", "class", "self", "if", "else", "for", "in", "None",
                "True", "False", "with", "as", "raise", "try", "except", "lambda", "yield"]
    parts = []
    total = 0
    while total < size:
        indent = "    " * rng.below(4)
        words = []
        for _ in range(rng.between(2, 12)):
            if rng.below(4) == 0:
                words.append(keywords[rng.below(len(keywords))])
            else:
                words.append(vocabulary[min(rng.below(3000), rng.below(3000))])
        line = indent + " ".join(words) + ("(" + str(rng.below(1000)) + "):" if rng.below(3) == 0
                                           else "") + "\n"
        parts.append(line)
        total += len(line)
    return "".join(parts).encode()[:size]


NAME_CHARS = "abcdefghijklmnopqrstuvwxyz0123456789_"


def name_part(rng, length):
    return "".join(NAME_CHARS[rng.below(26 if i == 0 else len(NAME_CHARS))]
                   for i in range(length))


def make_names(rng, kinds):
    """Distinct relative names of 8 to 48 characters, one per kind, every other one nested."""
    folders = []
    for _ in range(8):
        depth = rng.between(1, 4)
        parts = [name_part(rng, rng.between(2, 7)) for _ in range(depth)]
        folders.append("/".join(parts))
    extensions = {"pe": [".dll", ".pyd", ".exe"], "text": [".py", ".txt", ".json"],
                  "opaque": [".zip", ".dat"]}
    names = []
    seen = {f.lower() for f in folders} | {PROGRAM_NAME}
    for i, kind in enumerate(kinds):
        ext = extensions[kind][rng.below(len(extensions[kind]))]
        folder = folders[rng.below(len(folders))] + "/" if i % 2 == 1 else ""
        while True:
            stem = rng.between(8, 48) - len(folder) - len(ext)
            if stem < 1:
                continue
            name = folder + name_part(rng, stem) + ext
            if name.lower() not in seen:
                break
        seen.add(name.lower())
        names.append(name)
    return names


def make_sizes(rng, count, total):
    weights = [math.exp(1.6 * rng.normal()) for _ in range(count)]
    scale = total / sum(weights)
    sizes = [max(1, int(w * scale)) for w in weights]
    sizes[sizes.index(max(sizes))] += total - sum(sizes)
    return sizes


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output", help="the folder to write (replaced if it exists)")
    parser.add_argument("--scale", type=float, default=1.0,
                        help="size factor: 0.1 for a quick run, 10 for a stress run")
    parser.add_argument("--program", required=True,
                        help="a runnable .exe that begins the first entry")
    parser.add_argument("--pe-dir", default=WINE_PE_DIR, help="where the PE material comes from")
    args = parser.parse_args()
    if args.scale <= 0:
        sys.exit("make_app: the scale must be positive")

    rng = Random(0x5059584152 + round(args.scale * 1000))
    pe = PeSource(args.pe_dir, Random(0xC0DE))
    total = round(TOTAL_BYTES * args.scale)
    with open(args.program, "rb") as f:
        program = f.read()
    first_size = max(len(program), round(FIRST_BYTES * args.scale))
    rest = max(total - first_size, FILE_COUNT - 1)

    sizes = make_sizes(rng, FILE_COUNT - 1, rest)
    # Kinds follow the byte shares: the three largest files are PE files; among the others, in
    # an order of their own, text and opaque files are picked until their shares are reached.
    kinds = ["pe"] * len(sizes)
    largest = sorted(range(len(sizes)), key=lambda i: -sizes[i])[:3]
    text_left, opaque_left = TEXT_SHARE * rest, OPAQUE_SHARE * rest
    for i in range(len(sizes)):
        if i in largest:
            continue
        roll = rng.below(3)
        if roll == 0 and sizes[i] <= text_left:
            kinds[i], text_left = "text", text_left - sizes[i]
        elif roll == 1 and sizes[i] <= opaque_left:
            kinds[i], opaque_left = "opaque", opaque_left - sizes[i]
    names = make_names(rng, kinds)

    if os.path.exists(args.output):
        shutil.rmtree(args.output)
    os.makedirs(args.output)

    def write(name, data):
        path = os.path.join(args.output, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    write(PROGRAM_NAME, program + pe.take(first_size - len(program)))
    written = first_size
    for i, (name, size) in enumerate(zip(names, sizes)):
        if kinds[i] == "text":
            data = text_bytes(Random(i + 1), size)
        elif kinds[i] == "opaque":
            data = opaque_bytes(f"opaque{i}", size)
        else:
            tail = int(size * PE_OPAQUE_SHARE)
            data = pe.take(size - tail) + opaque_bytes(f"tail{i}", tail)
        write(name, data)
        written += size
    print(f"make_app: {FILE_COUNT} files, {written} bytes (first {first_size}) in {args.output}")


if __name__ == "__main__":
    main()
