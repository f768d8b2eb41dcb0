#!/usr/bin/env python3
"""Writes a deterministic application folder for the start-up benchmarks, in one of two shapes.

product (the default): at scale 1, 72 files holding 88,432,052 bytes, the first (the program)
13,488,640 bytes; names of 8 to 48 characters, half of them nested up to four folders deep. The
contents are made to compress about 3.5 to 1 like a real Windows application: mostly PE files
taken whole from the Wine installation (one file of each name family, so that near-copies such
as the numbered runtime versions do not inflate the ratio), some generated text, and a small
incompressible share (the compressed resources and archives that real applications carry). The
program file (a runnable .exe) becomes the start of the first entry; the rest of the first entry
is PE material, as an installer-style overlay would be.

many: a runtime with its package tree, as interpreters and their libraries ship: by default
2,000 files in 500 folders 1 to 7 levels deep, most files 300 bytes to 12 KB (median near 3 KB),
3% of 50 KB to 2 MB, a few empty; source-like text over one shared vocabulary, notices, compiled
(PE) material and incompressible files. The first file is the program itself, at the top.

The same options give the same bytes, as long as the Wine package and the --program file are the
same.
"""

import argparse
import hashlib
import math
import os
import shutil
import statistics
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


def make_vocabulary(rng):
    """3000 made-up words, the short and frequent letters more often."""
    letters = "etaoinshrdlucmfwypvbgkqjxz"
    vocabulary = []
    for _ in range(3000):
        length = rng.between(2, 11)
        vocabulary.append("".join(letters[min(rng.below(26), rng.below(26))]
                                  for _ in range(length)))
    return vocabulary


def text_bytes(rng, size, vocabulary=None):
    """Source-like text from a made-up vocabulary: the one given (files of one tree share
    their identifiers), or one drawn from rng first."""
    if vocabulary is None:
        vocabulary = make_vocabulary(rng)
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


def write_product(args):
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

    write = fresh_folder(args.output)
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



def fresh_folder(output):
    """Empties (or makes) the output folder; returns the function that writes one file there."""
    if os.path.exists(output):
        shutil.rmtree(output)
    os.makedirs(output)

    def write(name, data):
        path = os.path.join(output, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    return write


# The package-tree shape: an interpreter or runtime with its library tree, thousands of small
# files. Folder depths below the application folder, as shares of the folders.
MANY_DEPTH_SHARES = [0.04, 0.14, 0.24, 0.25, 0.18, 0.10, 0.05]
# Sizes: a few files under 300 bytes (a third of them empty, like the marker files of package
# trees), a few of 50 KB to 2 MB (bundles, native modules, data), and the rest 300 B to 12 KB
# with a median near 3 KB.
MANY_TINY_SHARE = 0.015
MANY_LARGE_SHARE = 0.03
SMALL_MEDIAN = 3300
SMALL_LOW, SMALL_HIGH = 300, 12 * 1024
LARGE_LOW, LARGE_HIGH = 50 * 1000, 2 * 1000 * 1000
# What the small and the large files hold, as shares of each: text (sources, JSON, notices),
# compiled material (PE bytes from the Wine installation), incompressible bytes (images,
# archives).
SMALL_KINDS = [("text", 0.82), ("license", 0.05), ("pe", 0.07), ("opaque", 0.06)]
LARGE_KINDS = [("text", 0.40), ("pe", 0.48), ("opaque", 0.12)]
EXTENSIONS = {"text": [".js", ".js", ".py", ".json", ".ts", ".md", ".txt", ".map"],
              "license": [""], "pe": [".pyd", ".dll", ".node", ".pyc"],
              "opaque": [".png", ".zip", ".woff2", ".gz"]}
# Names that Windows takes for devices, whatever the extension: never generated.
DEVICE_STEMS = {"con", "prn", "aux", "nul"} | {f"{p}{d}" for p in ("com", "lpt") for d in range(10)}


def pick(rng, shares):
    roll = rng.unit()
    for kind, share in shares:
        if roll < share:
            return kind
        roll -= share
    return shares[-1][0]


def word(rng, syllables):
    """A made-up lowercase word of one or two syllables, never a device name."""
    while True:
        text = "".join(syllables[rng.below(len(syllables))] for _ in range(1 + rng.below(2)))
        if text not in DEVICE_STEMS:
            return text


def many_size(rng, large_share):
    roll = rng.unit()
    if roll < MANY_TINY_SHARE:
        return 0 if rng.below(3) == 0 else rng.between(1, SMALL_LOW - 1)
    if roll < MANY_TINY_SHARE + large_share:
        return int(LARGE_LOW * math.exp(rng.unit() * math.log(LARGE_HIGH / LARGE_LOW)))
    while True:
        size = int(SMALL_MEDIAN * math.exp(0.85 * rng.normal()))
        if SMALL_LOW <= size <= SMALL_HIGH:
            return size


def write_many(args):
    """The package-tree shape: args.files files (the program first, at the top) in args.folders
    folders 1 to 7 levels deep, every folder holding at least one file."""
    if args.files < args.folders + 1 or args.folders < len(MANY_DEPTH_SHARES):
        sys.exit("make_app: --files must exceed --folders, and --folders be at least 7")
    rng = Random(0x4D414E59 + args.seed)
    pe = PeSource(args.pe_dir, Random(0xC0DE + args.seed))
    vocabulary = make_vocabulary(Random(0x564F43 + args.seed))
    syllables = sorted({w[:4] for w in vocabulary if len(w) >= 3})[:400]
    notice = text_bytes(Random(0x4C4943 + args.seed), 1100, vocabulary)
    with open(args.program, "rb") as f:
        program = f.read()

    # Folders level by level, each below a folder of the level above; names are unique within
    # their parent, case folded (files too, against folders and files alike).
    taken = {"": {PROGRAM_NAME}}
    levels = [[""]]
    counts = [round(share * args.folders) for share in MANY_DEPTH_SHARES]
    counts[3] += args.folders - sum(counts)

    def unique(parent, make):
        while True:
            name = make()
            if name.lower() not in taken[parent]:
                taken[parent].add(name.lower())
                return name

    folders = []
    for depth, count in enumerate(counts, start=1):
        level = []
        for _ in range(count):
            parent = levels[depth - 1][rng.below(len(levels[depth - 1]))]
            name = unique(parent, lambda: word(rng, syllables) +
                          ("-" + word(rng, syllables) if rng.below(3) == 0 else ""))
            path = parent + "/" + name if parent else name
            taken[path] = set()
            level.append(path)
        levels.append(level)
        folders += level

    # One file in every folder, the rest spread unevenly (a few folders hold many files), a
    # few at the top beside the program.
    homes = list(folders)
    weights = [math.exp(rng.normal()) for _ in folders]
    total_weight = sum(weights)
    top_files = min(8, args.files - 1 - len(folders))
    homes += [""] * top_files
    for _ in range(args.files - 1 - len(homes)):
        roll = rng.unit() * total_weight
        at = 0
        while at < len(folders) - 1 and roll >= weights[at]:
            roll -= weights[at]
            at += 1
        homes.append(folders[at])

    write = fresh_folder(args.output)
    write(PROGRAM_NAME, program)
    written, sizes = len(program), []
    for n, home in enumerate(homes):
        size = many_size(rng, args.large_share)
        kind = pick(rng, LARGE_KINDS if size >= LARGE_LOW else SMALL_KINDS)
        extensions = EXTENSIONS[kind]
        if kind == "license":
            name = unique(home, lambda: "LICENSE" if "license" not in taken[home]
                          else "NOTICE-" + word(rng, syllables))
            data = (f"Copyright {2000 + rng.below(25)} {word(rng, syllables)}\n\n".encode() +
                    notice)[:size]
        else:
            ext = extensions[rng.below(len(extensions))]
            name = unique(home, lambda: word(rng, syllables) +
                          ("_" + word(rng, syllables) if rng.below(4) == 0 else "") + ext)
            if kind == "text":
                data = text_bytes(Random(n + 1), size, vocabulary)
            elif kind == "pe":
                data = pe.take(size)
            else:
                data = opaque_bytes(f"many{args.seed}:{n}", size)
        write(home + "/" + name if home else name, data)
        written += len(data)
        sizes.append(len(data))
    depths = [f.count("/") + 1 for f in folders]
    print(f"make_app: {len(homes) + 1} files in {len(folders)} folders (depth "
          f"{min(depths)}-{max(depths)}), {written} bytes, median file "
          f"{statistics.median(sizes):.0f} bytes, {sum(s >= LARGE_LOW for s in sizes)} files of "
          f"{LARGE_LOW // 1000} KB or more, in {args.output}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output", help="the folder to write (replaced if it exists)")
    parser.add_argument("--shape", choices=("product", "many"), default="product",
                        help="product: 72 large files (default); many: a package tree of "
                             "thousands of small files")
    parser.add_argument("--scale", type=float, default=1.0,
                        help="product shape, size factor: 0.1 for a quick run, 10 for a stress run")
    parser.add_argument("--files", type=int, default=2000, help="many shape: files, the program "
                        "included")
    parser.add_argument("--folders", type=int, default=500, help="many shape: folders")
    parser.add_argument("--large-share", type=float, default=MANY_LARGE_SHARE,
                        help="many shape: the share of files of 50 KB to 2 MB (0.06 gives about "
                             "80 MB in 2,000 files; default 0.03, about 48 MB)")
    parser.add_argument("--seed", type=int, default=1, help="many shape: another tree of the "
                        "same kind")
    parser.add_argument("--program", required=True,
                        help="a runnable .exe that begins the first entry")
    parser.add_argument("--pe-dir", default=WINE_PE_DIR, help="where the PE material comes from")
    args = parser.parse_args()
    if args.shape == "many":
        write_many(args)
        return
    if args.scale <= 0:
        sys.exit("make_app: the scale must be positive")
    write_product(args)


if __name__ == "__main__":
    main()
