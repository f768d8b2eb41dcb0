#!/usr/bin/env python3
"""Mutation testing of a change: which small faults in the touched lines does no test notice?

For the product lines that a change touches (or for all product code with --all), this makes
small faults one at a time, rebuilds, runs the tests of the code's area and lists the faults
that no test noticed. It is a tool for the developer of a change, not part of CI.

Usage (from anywhere in the worktree):

    python3 scripts/mutate.py                     # the change against origin/main (else HEAD~1)
    python3 scripts/mutate.py --base main         # the working tree against a revision
    python3 scripts/mutate.py --base A..B         # the lines that B changed since A (B checked out)
    python3 scripts/mutate.py --list              # only list the faults it would make
    python3 scripts/mutate.py --all --files payload/ --max 20 --seed 1
    python3 scripts/mutate.py --area native       # force the tests to run (see --help)

Faults (one per mutant, on one line, never inside comments, strings, or preprocessor lines):
    cmp      flip a comparison: < and <=, > and >=, == and !=
    logic    swap && and ||
    cond     invert an if/while condition: if (x) becomes if (!(x))
    const    change an integer constant by one (+1, -1) and by an order of magnitude
             (x10 below 10, /10 from 10 up)
    call     drop a statement that is only a call: f(a); becomes (void)0;
    return   return early at the start of a function defined at namespace level: return; for
             void, return false; and return true; for bool, return {}; for other plain types
             (never for references, auto, constructors)

Outcomes: killed (a test failed), survived (every test of the area passed), did not build (the
mutant does not compile; neither killed nor survived), timed out (the tests or the build ran
past the limit, which usually means a loop that no longer ends).

Areas: code that needs no Win32 is built natively with the sanitizers and runs every native
test first; when they notice nothing, the Windows tests of its folder run under Wine. Code that
includes <windows.h> (directly or through the project's headers) is checked by the Windows
tests of its folder only. The table of folders and test folders is AREAS below.

The tree is restored after every mutant, on Ctrl+C and on SIGTERM; a copy of the pristine file
is kept in build/mutate/ while a mutant is in place, so that even after a hard kill the next
run puts the file back before anything else. Results go to build/mutate/results.json and
build/mutate/results.txt. The exit status is 0 when the run completed, whatever survived.
"""

from __future__ import annotations

import argparse
import fnmatch
import json
import os
import random
import re
import signal
import subprocess
import sys
import time
from dataclasses import asdict, dataclass

PRODUCT_DIRS = ("base", "start", "payload", "cache", "unpack", "pathspec", "child", "resources",
                "packer")
SOURCE_SUFFIXES = (".cpp", ".cc", ".h", ".hpp", ".inl")

# The Windows test folders (tests/windows/<name>) that exercise each product folder, the
# quick and targeted ones first; the run stops at the first folder whose tests notice the
# fault (a survivor pays for all of them, so the order only saves time on the others). Every
# launcher runs the driver over every subsystem, so the lists are generous: a folder is listed
# when its tests run the code in a way a fault there could show, not only when they are named
# after it. When unsure, a folder runs more tests, not fewer.
# Clean runs took about: driver 6 s, env 1, pathspec 2, security 2, resources 1, lifetime 7,
# child 29, reliability 42, unpack 55, product 140-165.
WINDOWS_ALL = ("driver", "env", "pathspec", "security", "resources", "lifetime", "child",
               "reliability", "unpack", "product")
AREAS = {
    # What every part stands on, and the driver on top of them: every test.
    "base": WINDOWS_ALL,
    "start": WINDOWS_ALL,
    # The block's format and reader: extraction end to end, the reports of broken blocks,
    # faults in the Payload.
    "payload": ("driver", "unpack", "reliability"),
    # The lock, the folder's owner and permissions, version folders: old versions, planted
    # files, concurrent starts, and every unpack into a fresh cache.
    "cache": ("lifetime", "security", "driver", "reliability", "unpack"),
    # Extraction, checksums, directories, the entry index: every unpack, planted files, the
    # faults and interruptions of the reliability tests.
    "unpack": ("driver", "security", "lifetime", "unpack", "reliability"),
    # Expansion of the target directory: its own tests, the driver's reports of bad
    # templates, the environment it reads, the version folders and the owner checks of the
    # folders it names, the long paths of the limit tests.
    "pathspec": ("pathspec", "driver", "env", "security", "lifetime", "reliability"),
    # Command line, launch, wait, console handler, the job that ends the child, the handles
    # and environment it inherits.
    "child": ("driver", "env", "security", "lifetime", "child"),
    # The icon drawer (a host tool) and the launcher's resources.
    "resources": ("resources", "product"),
    # The packer (host side, covered natively first): every launcher's block comes from it;
    # the unpack tests compare what a launcher unpacks with its sources, the product tests
    # take the user's path through `pyxaro-pack build`, list and verify.
    "packer": ("driver", "unpack", "product"),
}

# Portable code that no native test runs.
NOT_NATIVE = ("resources",)

OPERATORS = ("cmp", "logic", "cond", "const", "call", "return")

# ---------------------------------------------------------------------------------------------
# Reading C++: which characters are code


def blank_literal(text: str, i: int, quote: str, out: list[str]) -> int:
    """Blanks the string or character literal that starts at text[i] (up to its closing quote or
    the line's end, escapes skipped) into out; returns where the code goes on."""
    n = len(text)
    j = i + 1
    while j < n and text[j] != quote and text[j] != "\n":
        j += 2 if text[j] == "\\" else 1
    j = min(j + 1, n)
    out.append("\x01" * (j - i))
    return j


def mask_source(text: str) -> tuple[list[str], list[bool]]:
    """Returns the text's lines with comments blanked (spaces) and string and character
    literals replaced by \\x01, both keeping every column, and for each line whether it belongs
    to a preprocessor directive."""
    out = []
    n = len(text)
    i = 0
    line_start = True  # only blanks so far on this line
    preprocessor_lines = set()
    line_no = 0
    in_directive = False
    while i < n:
        c = text[i]
        if c == "\n":
            out.append(c)
            # A directive goes on while its lines end with a backslash.
            if in_directive and not (i > 0 and text[i - 1] == "\\"):
                in_directive = False
            line_no += 1
            if in_directive:
                preprocessor_lines.add(line_no)
            line_start = True
            i += 1
            continue
        if line_start and c == "#":
            in_directive = True
            preprocessor_lines.add(line_no)
        if not c.isspace():
            line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            for _ in range(text.count("\n", i, j)):
                line_no += 1
                if in_directive:
                    preprocessor_lines.add(line_no)
            i = j
            continue
        if c == '"':
            # A raw string: R"delim( ... )delim", with an optional encoding prefix before R.
            prefix = re.search(r"(?:u8|[uUL])?R$", text[max(0, i - 3):i])
            if prefix and not re.match(r"\w", text[i - len(prefix.group(0)) - 1:i - len(
                    prefix.group(0))] or " "):
                m = re.match(r'"([^()\\\s]{0,16})\(', text[i:])
                if m:
                    end = text.find(")" + m.group(1) + '"', i + len(m.group(0)))
                    j = n if end < 0 else end + len(m.group(1)) + 2
                    out.append(re.sub(r"[^\n]", "\x01", text[i:j]))
                    line_no += text.count("\n", i, j)
                    i = j
                    continue
            i = blank_literal(text, i, '"', out)
            continue
        if c == "'":
            # A digit separator (1'000'000) is code; a character literal is not.
            k = i
            while k > 0 and (text[k - 1].isalnum() or text[k - 1] in "_'"):
                k -= 1
            if k < i and text[k].isdigit():
                out.append(c)
                i += 1
                continue
            i = blank_literal(text, i, "'", out)
            continue
        out.append(c)
        i += 1
    masked = "".join(out).split("\n")
    return masked, [k in preprocessor_lines for k in range(len(masked))]


# ---------------------------------------------------------------------------------------------
# The faults


@dataclass
class Mutant:
    path: str  # relative to the repository root
    line: int  # 1-based
    operator: str
    original: str
    mutated: str
    note: str = ""
    outcome: str = ""
    area: str = ""
    seconds: float = 0.0
    detail: str = ""


CMP_FLIP = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}
# Binary operators stand between blanks (the code is formatted); template brackets, shifts,
# arrows and rvalue references do not.
CMP_RE = re.compile(r"(?<=\s)(<=|>=|==|!=|<|>)(?=\s|$)")
LOGIC_RE = re.compile(r"(?<=\s)(&&|\|\|)(?=\s|$)")
COND_RE = re.compile(r"\b(if|while)(\s+constexpr)?\s*\(")
INT_RE = re.compile(r"(?<![\w.'])(0[xX][0-9a-fA-F']+|0[bB][01']+|\d[\d']*)([uUlLzZ]*)(?![\w.'])")
DECLARATION_RE = re.compile(
    r"\s*(const\s+)?[A-Za-z_][\w:]*(<[^()]*>)?[\s*&]+[A-Za-z_]\w*\s*(=[^=]|\{)")
CALL_RE = re.compile(
    r"(\s*)((?:::)?[A-Za-z_]\w*(?:(?:::|\.|->)[A-Za-z_]\w*)*)\s*(<[^;]*>)?\((.*)\);\s*$")
NOT_CALLS = {"return", "if", "while", "for", "switch", "sizeof", "static_assert", "assert",
             "delete", "new", "throw", "alignof", "decltype", "catch", "do", "else", "case",
             "goto", "co_return", "co_await", "co_yield", "typeid", "noexcept", "requires"}
SIGNATURE_START_RE = re.compile(r"[A-Za-z_\[~:]")
NOT_FUNCTIONS = ("namespace", "struct", "class", "union", "enum", "extern \x01", "template",
                 "typedef", "using", "static_assert", "public", "private", "protected", "case",
                 "default", "return", "else", "if", "for", "while", "do", "switch")


def matching_paren(masked: str, open_at: int) -> int:
    depth = 0
    for k in range(open_at, len(masked)):
        if masked[k] == "(":
            depth += 1
        elif masked[k] == ")":
            depth -= 1
            if depth == 0:
                return k
    return -1


def format_int(value: int, literal: str) -> str:
    """The value written like the literal it replaces: same base, same digit case, at least
    as many digits."""
    digits = literal.replace("'", "")
    if digits[:2] in ("0x", "0X"):
        body = format(value, "x")
        if any(ch in "ABCDEF" for ch in digits[2:]):
            body = body.upper()
        return digits[:2] + body.zfill(len(digits) - 2)
    if digits[:2] in ("0b", "0B"):
        return digits[:2] + format(value, "b").zfill(len(digits) - 2)
    if len(digits) > 1 and digits[0] == "0":
        return "0" + format(value, "o")
    return str(value)


def parse_int(literal: str) -> int:
    digits = literal.replace("'", "")
    if digits[:2] in ("0x", "0X"):
        return int(digits[2:], 16)
    if digits[:2] in ("0b", "0B"):
        return int(digits[2:], 2)
    if len(digits) > 1 and digits[0] == "0":
        return int(digits[1:], 8)
    return int(digits)


def line_mutants(path: str, lineno: int, line: str, masked: str, previous: str) -> list[Mutant]:
    """Every fault on one line except return-early, which needs the function around it."""
    found = []
    stripped = masked.strip()
    if not stripped or stripped.startswith("static_assert"):
        return found

    def add(op, start, end, replacement, note):
        found.append(Mutant(path, lineno, op, line, line[:start] + replacement + line[end:], note))

    for m in CMP_RE.finditer(masked):
        flipped = CMP_FLIP[m.group(1)]
        add("cmp", m.start(), m.end(), flipped, f"{m.group(1)} -> {flipped}")
    for m in LOGIC_RE.finditer(masked):
        swapped = "||" if m.group(1) == "&&" else "&&"
        add("logic", m.start(), m.end(), swapped, f"{m.group(1)} -> {swapped}")
    for m in COND_RE.finditer(masked):
        close = matching_paren(masked, m.end() - 1)
        if close < 0:
            continue  # the condition goes on over further lines
        condition = masked[m.end():close]
        if ";" in condition or DECLARATION_RE.match(condition):
            continue  # an init-statement or a declaration cannot be negated
        add("cond", m.end(), close, "!(" + line[m.end():close] + ")", f"{m.group(1)} (!(...))")
    pure_virtual = re.search(r"\)\s*(const\s*)?(override\s*)?=\s*0\s*;", masked)
    for m in INT_RE.finditer(masked):
        if pure_virtual and m.start() >= pure_virtual.start():
            continue
        literal, suffix = m.group(1), m.group(2)
        value = parse_int(literal)
        values = [value + 1]
        if value > 0:
            values.append(value - 1)
        if 0 < value < 10:
            values.append(value * 10)
        elif value >= 10:
            values.append(value // 10)
        for v in dict.fromkeys(values):
            add("const", m.start(1), m.end(1), format_int(v, literal),
                f"{literal}{suffix} -> {format_int(v, literal)}{suffix}")
    call = CALL_RE.fullmatch(masked)
    if call and call.group(2).split("::")[-1].split(".")[-1].split("->")[-1] not in NOT_CALLS \
            and call.group(2) not in NOT_CALLS:
        open_at = masked.index("(", call.end(2))
        # The call's own parentheses reach the end of the statement, and the line before ends a
        # statement or opens a block: not the tail of an expression begun above.
        prev = previous.rstrip()
        ends_statement = (prev == "" or prev[-1] in ";{}"
                          or (prev[-1] == ":" and not prev.endswith("::"))
                          or re.match(r"\s*(\}\s*)?(if|else|for|while)\b", previous) is not None)
        if matching_paren(masked, open_at) == len(masked.rstrip()) - 2 and ends_statement:
            add("call", 0, len(line), call.group(1) + "(void)0;", f"drop {call.group(2)}(...)")
    return found


def return_mutants(path: str, lines: list[str], masked: list[str], preprocessor: list[bool],
                   noreturn: set[str]) -> list[tuple[range, Mutant]]:
    """Return-early faults for the functions defined at namespace level (a signature that
    starts in column 0 and ends with the opening brace), except those declared [[noreturn]]
    (whose return would be undefined, not a fault). Each comes with the lines of its
    signature, any of which may be the touched one."""
    found = []
    k = 0
    while k < len(lines):
        text = masked[k]
        if (preprocessor[k] or not SIGNATURE_START_RE.match(text)
                or text.startswith(NOT_FUNCTIONS)):
            k += 1
            continue
        # The signature runs until a line ends with "{" (a body) or ";" (a declaration).
        end = k
        while end < len(lines) and end < k + 8:
            tail = masked[end].rstrip()
            if tail.endswith("{") or tail.endswith(";") or tail.endswith("}"):
                break
            end += 1
        if end >= len(lines) or not masked[end].rstrip().endswith("{"):
            k = end + 1
            continue
        start = k
        signature = " ".join(masked[start:end + 1]).rstrip()[:-1]
        k = end + 1
        open_at = signature.find("(")
        if open_at < 0 or "=" in signature[:open_at]:
            continue  # a variable, a table, an initialised object
        close = matching_paren(signature, open_at)
        if close < 0:
            continue
        after = signature[close + 1:].strip()
        if after and not re.fullmatch(r"(const|noexcept|override|final|\s)*(->[\w:<>*\s]+)?",
                                      after):
            continue  # a constructor's initialisers, or something else than a plain body
        head = signature[:open_at].strip()
        name = re.search(r"(~?[A-Za-z_]\w*(?:::~?[A-Za-z_]\w*)*|operator\s*\S+)$", head)
        if not name or "operator" in name.group(0) or name.group(0).split("::")[-1] in noreturn:
            continue
        result = head[:name.start()]
        result = re.sub(r"\[\[[^\]]*\]\]", " ", result)
        result = re.sub(r"\b(static|inline|constexpr|consteval|virtual|friend|extern)\b", " ",
                        result).strip()
        if after.startswith("->") or "->" in after:
            result = after.split("->", 1)[1].strip()
        if not result or "&" in result or "auto" in result or "\x01" in result:
            continue  # constructors, destructors, references, deduced types
        if result == "void":
            returns = ["return;"]
        elif result == "bool":
            returns = ["return false;", "return true;"]
        else:
            returns = ["return {};"]
        brace = masked[end].rstrip().rfind("{")
        line = lines[end]
        for statement in returns:
            found.append((range(start + 1, end + 2),
                          Mutant(path, end + 1, "return", line,
                                 line[:brace + 1] + " " + statement + line[brace + 1:],
                                 f"{name.group(0)}: {statement}")))
    return found


NORETURN_RE = re.compile(r"\[\[noreturn\]\][^;{(]*?(\w+)\s*\(")


def noreturn_functions(root: str) -> set[str]:
    names = set()
    for path in product_files(root):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            names.update(NORETURN_RE.findall(f.read()))
    return names


def file_mutants(root: str, path: str, touched: set[int] | None, operators,
                 noreturn: set[str]) -> list[Mutant]:
    # Read as the bytes are (no newline translation), like the mutant is written back.
    with open(os.path.join(root, path), encoding="utf-8", errors="surrogateescape",
              newline="") as f:
        text = f.read()
    lines = text.split("\n")
    masked, preprocessor = mask_source(text)
    found = []
    previous = ""
    for index, (line, m) in enumerate(zip(lines, masked)):
        if not preprocessor[index] and (touched is None or index + 1 in touched):
            found += [x for x in line_mutants(path, index + 1, line, m, previous)
                      if x.operator in operators]
        if m.strip():
            previous = m
    if "return" in operators:
        for span, mutant in return_mutants(path, lines, masked, preprocessor, noreturn):
            if touched is None or any(n in touched for n in span):
                found.append(mutant)
    found.sort(key=lambda x: (x.line, OPERATORS.index(x.operator), x.mutated))
    return found


# ---------------------------------------------------------------------------------------------
# Which files and lines


def git(root: str, *args: str, check=True) -> str:
    result = subprocess.run(["git", *args], cwd=root, capture_output=True, text=True,
                            errors="surrogateescape")
    if check and result.returncode != 0:
        sys.exit(f"mutate: git {' '.join(args)} failed: {result.stderr.strip()}")
    return result.stdout


def is_product(path: str) -> bool:
    return path.split("/", 1)[0] in PRODUCT_DIRS and path.endswith(SOURCE_SUFFIXES)


def product_files(root: str) -> list[str]:
    listed = git(root, "ls-files", "--cached", "--others", "--exclude-standard", "--",
                 *PRODUCT_DIRS).split("\n")
    return sorted(p for p in set(listed)
                  if p and is_product(p) and os.path.isfile(os.path.join(root, p)))


def default_base(root: str) -> str:
    if git(root, "rev-parse", "--verify", "-q", "origin/main", check=False).strip():
        return git(root, "merge-base", "HEAD", "origin/main").strip()
    return "HEAD~1"


def parse_diff(diff: str) -> dict[str, set[int]]:
    touched: dict[str, set[int]] = {}
    current = None
    for line in diff.split("\n"):
        if line.startswith("+++ "):
            current = line[6:] if line.startswith("+++ b/") else None
            if current is not None:
                touched.setdefault(current, set())
        elif line.startswith("@@") and current is not None:
            m = re.match(r"@@ -\S+ \+(\d+)(?:,(\d+))? @@", line)
            start, count = int(m.group(1)), int(m.group(2) or "1")
            touched[current].update(range(start, start + count))
    return touched


def touched_lines(root: str, base: str) -> dict[str, set[int]]:
    diff_args = ["diff", "-U0", "--no-color", "--no-ext-diff"]
    if ".." in base:
        old, new = base.split("..", 1)
        new = new or "HEAD"
        touched = parse_diff(git(root, *diff_args, old, new, "--", *PRODUCT_DIRS))
        # The lines are those of the newer revision: only files that the working tree holds
        # unchanged from it can be mutated at those lines.
        for path in list(touched):
            if subprocess.run(["git", "diff", "--quiet", new, "--", path], cwd=root).returncode:
                print(f"mutate: {path} differs from {new} in the working tree; left out",
                      file=sys.stderr)
                del touched[path]
    else:
        touched = parse_diff(git(root, *diff_args, base, "--", *PRODUCT_DIRS))
        # Files that git does not know yet are new in their entirety.
        for path in git(root, "ls-files", "--others", "--exclude-standard", "--",
                        *PRODUCT_DIRS).split("\n"):
            if path:
                touched[path] = None
    return {p: lines for p, lines in touched.items()
            if is_product(p) and os.path.isfile(os.path.join(root, p)) and lines != set()}


def matches(path: str, patterns: list[str]) -> bool:
    for pattern in patterns:
        pattern = pattern[2:] if pattern.startswith("./") else pattern
        if (path == pattern or path.startswith(pattern.rstrip("/") + "/")
                or fnmatch.fnmatch(path, pattern)):
            return True
    return False


def needs_windows(root: str, path: str, seen=None) -> bool:
    """Whether the file includes <windows.h>, directly or through the project's headers."""
    seen = set() if seen is None else seen
    if path in seen:
        return False
    seen.add(path)
    try:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return False
    for m in re.finditer(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', text, re.M):
        name = m.group(2)
        if m.group(1) == "<" and name.lower() == "windows.h":
            return True
        if m.group(1) == '"':
            beside = os.path.join(os.path.dirname(path), name)
            if not os.path.isfile(os.path.join(root, beside)):
                beside = name
            if needs_windows(root, beside, seen):
                return True
    return False


# ---------------------------------------------------------------------------------------------
# Building and testing


@dataclass
class TestSet:
    """One ctest run: the native tests, or the tests of one folder of tests/windows."""
    build: str  # "native" or "windows"
    folder: str  # "" for every test of the build

    @property
    def name(self):
        return self.build + ("/" + self.folder if self.folder else "")


def parse_area(text: str) -> list[TestSet]:
    sets = []
    for item in text.split(","):
        item = item.strip()
        build, _, folder = item.partition("/")
        if build not in ("native", "windows") or (build == "native" and folder):
            sys.exit(f"mutate: unknown area '{item}' (native, windows, windows/<test folder>)")
        if build == "windows" and not folder:
            sets += [TestSet("windows", f) for f in WINDOWS_ALL]
        elif folder and folder not in WINDOWS_ALL:
            sys.exit(f"mutate: no test folder tests/windows/{folder} in the areas")
        else:
            sets.append(TestSet(build, folder))
    return sets


def test_sets(windows_only: bool, path: str, forced: list[TestSet] | None) -> list[TestSet]:
    folder = path.split("/", 1)[0]
    # Code that needs Win32 is not in the native build, and no native test runs the icon
    # drawer: their native tests cannot see a fault.
    native = not windows_only and folder not in NOT_NATIVE
    if forced is not None:
        return [s for s in forced if native or s.build != "native"]
    sets = [TestSet("native", "")] if native else []
    return sets + [TestSet("windows", f) for f in AREAS[folder]]


class Interrupted(Exception):
    pass


class Fatal(Exception):
    pass


class Runner:
    """Runs builds and ctest in process groups of their own, so that a timeout or an
    interruption ends the whole group and nothing else."""

    def __init__(self, root: str, work: str, jobs: int):
        self.root = root
        self.work = work
        self.jobs = jobs
        self.current: subprocess.Popen | None = None
        self.running = os.path.join(work, "running.json")
        self.built: set[str] = set()
        self.ran_windows = False

    def build_dir(self, build: str) -> str:
        return os.path.join(self.root, "build", build)

    def run(self, command: list[str], log: str, timeout: float | None) -> tuple[int | None, float]:
        started = time.monotonic()
        with open(log, "wb") as out:
            self.current = subprocess.Popen(command, cwd=self.root, stdout=out,
                                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                            start_new_session=True)
            # Noted for a run that starts after this one was killed outright (see
            # check_left_running).
            with open(self.running, "w", encoding="utf-8") as f:
                json.dump({"pid": self.current.pid, "command": command}, f)
            try:
                code = self.current.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                code = None
            finally:
                self.stop()
                self.current = None
                os.remove(self.running)
        return code, time.monotonic() - started

    def check_left_running(self):
        """A build or test that a killed run left behind may still compile a mutant after the
        file is back, leaving an object newer than the source that no build would redo."""
        if not os.path.exists(self.running):
            return
        with open(self.running, encoding="utf-8") as f:
            entry = json.load(f)
        try:
            with open(f"/proc/{entry['pid']}/cmdline", "rb") as f:
                alive = f.read().split(b"\0")[:-1] == [c.encode() for c in entry["command"]]
        except OSError:
            alive = False
        if alive:
            sys.exit(f"mutate: '{' '.join(entry['command'])}' (process group {entry['pid']}) of"
                     " an interrupted run is still going on; wait for it or end it first")
        os.remove(self.running)

    def stop(self):
        """Ends the group of the running command, if it is still running. The leader is reaped
        only at the end: until then its id, which is the group's, cannot be anyone else's."""
        process = self.current
        if process is None or process.returncode is not None:
            return
        if self._exited(process.pid):
            process.wait()
            return
        os.killpg(process.pid, signal.SIGTERM)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and not self._exited(process.pid):
            time.sleep(0.1)
        # What is left of the group (a test program stuck under Wine, a compiler) goes too.
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()

    @staticmethod
    def _exited(pid: int) -> bool:
        return os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None

    def build(self, build: str, timeout: float) -> tuple[str, float, str]:
        """ok, failed or timeout; the seconds; the log's path."""
        log = os.path.join(self.work, f"build-{build}.log")
        if not os.path.isfile(os.path.join(self.build_dir(build), "CMakeCache.txt")):
            code, _ = self.run(["cmake", "--preset", build], log, timeout)
            if code != 0:
                raise Fatal(f"cmake --preset {build} failed; see {log}")
        code, seconds = self.run(["cmake", "--build", self.build_dir(build), "--parallel",
                                  str(self.jobs)], log, timeout)
        self.built.add(build)
        if code is None:
            return "timeout", seconds, log
        return ("ok" if code == 0 else "failed"), seconds, log

    def test(self, test_set: TestSet, timeout: float) -> tuple[str, float, str]:
        """pass, fail or timeout; the seconds; the names of the failed tests."""
        folder = self.build_dir(test_set.build)
        if test_set.folder:
            folder = os.path.join(folder, "tests", "windows", test_set.folder)
            self.ran_windows = True
        log = self.test_log(test_set)
        code, seconds = self.run(["ctest", "--test-dir", folder, "-j", str(self.jobs),
                                  "--no-tests=error", "--stop-on-failure"], log, timeout)
        if code is None:
            return "timeout", seconds, ""
        if code == 0:
            return "pass", seconds, ""
        with open(log, encoding="utf-8", errors="replace") as f:
            failed = re.findall(r"^\s*\d+ - (\S+) \(", f.read(), re.M)
        return "fail", seconds, " ".join(failed[:5])

    def test_log(self, test_set: TestSet) -> str:
        return os.path.join(self.work, "test-" + test_set.name.replace("/", "-") + ".log")

    def wine_down(self):
        if self.ran_windows:
            env = dict(os.environ, WINEPREFIX=os.path.join(self.build_dir("windows"), "wineprefix"))
            subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)


class Tree:
    """Puts one mutant at a time into the worktree and always takes it out again. While a
    mutant is in place, the pristine bytes wait in build/mutate/, so that a run killed without
    a chance to clean up is repaired by the next one."""

    def __init__(self, root: str, work: str):
        self.root = root
        self.journal = os.path.join(work, "in-place.json")
        self.copy = os.path.join(work, "pristine.bin")
        self.active: tuple[str, bytes] | None = None

    @staticmethod
    def _write(path: str, data: bytes):
        with open(path, "r+b") as f:
            f.write(data)
            f.truncate()
            f.flush()
            os.fsync(f.fileno())

    def recover(self):
        if not os.path.exists(self.journal):
            return
        with open(self.journal, encoding="utf-8") as f:
            entry = json.load(f)
        path = os.path.join(self.root, entry["path"])
        with open(self.copy, "rb") as f:
            pristine = f.read()
        with open(path, "rb") as f:
            current = f.read()
        if current == pristine:
            pass
        elif current.decode("utf-8", "surrogateescape") == entry["mutant"]:
            self._write(path, pristine)
            print(f"mutate: put {entry['path']} back as it was before an interrupted run")
        else:
            sys.exit(f"mutate: {entry['path']} changed since an interrupted run left a mutant in"
                     f" it; its pristine bytes are in {self.copy} (remove {self.journal} when"
                     " done)")
        os.remove(self.journal)
        os.remove(self.copy)

    def apply(self, mutant: Mutant):
        path = os.path.join(self.root, mutant.path)
        with open(path, "rb") as f:
            pristine = f.read()
        lines = pristine.decode("utf-8", "surrogateescape").split("\n")
        if lines[mutant.line - 1] != mutant.original:
            raise Fatal(f"{mutant.path}:{mutant.line} changed since the mutants were made")
        lines[mutant.line - 1] = mutant.mutated
        mutated = "\n".join(lines)
        with open(self.copy, "wb") as f:
            f.write(pristine)
            os.fsync(f.fileno())
        temporary = self.journal + ".new"
        with open(temporary, "w", encoding="utf-8") as f:
            json.dump({"path": mutant.path, "mutant": mutated}, f, ensure_ascii=True)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, self.journal)
        self.active = (path, pristine)
        self._write(path, mutated.encode("utf-8", "surrogateescape"))

    def restore(self):
        if self.active is None:
            return
        # No signal may cut the restoring short.
        signals = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}
        signal.pthread_sigmask(signal.SIG_BLOCK, signals)
        try:
            path, pristine = self.active
            # A restored file is newer than the objects of the mutant, so the next build
            # compiles it again: its time is not set back.
            self._write(path, pristine)
            self.active = None
            os.remove(self.journal)
            os.remove(self.copy)
        finally:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, signals)


# ---------------------------------------------------------------------------------------------
# The run


class Session:
    """One mutant after the other. Each test set is first run on the clean tree, the first time
    a mutant needs it: it must pass there before a fault can count as noticed, and its time
    sets the limit for the mutants."""

    def __init__(self, tree: Tree, runner: Runner, timeout: float | None, build_timeout: float):
        self.tree = tree
        self.runner = runner
        self.timeout = timeout
        self.build_timeout = build_timeout
        self.limits: dict[str, float] = {}
        self.clean_seconds = 0.0

    def clean(self, sets: list[TestSet], mutant: Mutant):
        """Runs the sets of one build on the clean tree, after one build of it."""
        started = time.monotonic()
        self.tree.restore()
        print(f"\n  (clean {sets[0].build} build:", end=" ", flush=True)
        status, seconds, log = self.runner.build(sets[0].build, self.build_timeout)
        print(f"{seconds:.0f} s)", flush=True)
        if status != "ok":
            raise Fatal(f"the clean {sets[0].build} build failed ({status}); see {log}")
        for test_set in sets:
            status, seconds, failed = self.runner.test(test_set, self.build_timeout)
            print(f"  (clean {test_set.name}: {status} in {seconds:.0f} s)", flush=True)
            if status != "pass":
                raise Fatal(f"{test_set.name} does not pass on the clean tree ({status} {failed});"
                            f" see {self.runner.test_log(test_set)}")
            self.limits[test_set.name] = self.timeout or max(60.0, 3 * seconds + 30)
        print("  ...", end=" ", flush=True)
        self.tree.apply(mutant)
        self.clean_seconds += time.monotonic() - started

    def run(self, mutant: Mutant, sets: list[TestSet]):
        if not sets:
            mutant.outcome, mutant.detail = "no tests", "no test set covers this file"
            return
        started = time.monotonic()
        clean_before = self.clean_seconds
        self.tree.apply(mutant)
        try:
            built = set()
            for test_set in sets:
                if test_set.name not in self.limits:
                    # Every set of this build that has not run clean yet, in one go: the
                    # restoring makes the next build compile the file again.
                    self.clean([t for t in sets if t.build == test_set.build
                                and t.name not in self.limits], mutant)
                    built.discard(test_set.build)
                if test_set.build not in built:
                    status, _, log = self.runner.build(test_set.build, self.build_timeout)
                    built.add(test_set.build)
                    if status == "timeout":
                        mutant.outcome, mutant.area = "timed out", test_set.build
                        mutant.detail = "the build"
                        return
                    if status == "failed":
                        with open(log, encoding="utf-8", errors="replace") as f:
                            text = f.read()
                        if "Error running test executable" in text:
                            # The build lists each native test program's tests by running it: a
                            # program that no longer starts is a fault the tests noticed.
                            mutant.outcome, mutant.area = "killed", test_set.build
                            mutant.detail = "a test program failed to list its tests"
                        else:
                            mutant.outcome, mutant.area = "did not build", test_set.build
                        return
                status, _, failed = self.runner.test(test_set, self.limits[test_set.name])
                if status == "fail":
                    mutant.outcome, mutant.area, mutant.detail = "killed", test_set.name, failed
                    return
                if status == "timeout":
                    mutant.outcome, mutant.area = "timed out", test_set.name
                    return
            mutant.outcome = "survived"
        finally:
            self.tree.restore()
            clean = self.clean_seconds - clean_before
            mutant.seconds = round(time.monotonic() - started - clean, 1)


def report(mutants: list[Mutant], seconds: float, header: str) -> str:
    out = [header]
    survivors = [m for m in mutants if m.outcome == "survived"]
    if survivors:
        out.append(f"\nSurvivors ({len(survivors)}):")
        for m in survivors:
            out.append(f"  {m.path}:{m.line}  {m.operator}  {m.note}")
            out.append(f"      - {m.original.strip()}")
            out.append(f"      + {m.mutated.strip()}")
    totals: dict[str, int] = {}
    for m in mutants:
        totals[m.outcome or "not run"] = totals.get(m.outcome or "not run", 0) + 1
    out.append("\nTotals: " + ", ".join(f"{k} {v}" for k, v in sorted(totals.items())) +
               f"; {len(mutants)} mutants in {seconds / 60:.1f} min")
    killed_by: dict[str, int] = {}
    for m in mutants:
        if m.outcome == "killed":
            killed_by[m.area] = killed_by.get(m.area, 0) + 1
    if killed_by:
        out.append("Killed by: " + ", ".join(f"{k} {v}" for k, v in sorted(killed_by.items())))
    return "\n".join(out) + "\n"


def main() -> int:
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0], epilog=__doc__.split("\n\n", 1)[1],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    which = parser.add_mutually_exclusive_group()
    which.add_argument("--base", metavar="REV",
                       help="mutate the lines changed since REV (the working tree against REV), or"
                            " A..B: the lines B changed since A (default: origin/main's merge base,"
                            " else HEAD~1)")
    which.add_argument("--all", action="store_true", help="mutate every line of product code")
    parser.add_argument("--files", nargs="+", metavar="PATH",
                        help="only these files: paths, folders or patterns"
                             " (payload/, '*/reader.cpp')")
    parser.add_argument("--operators", default=",".join(OPERATORS),
                        help="comma-separated faults to make (default: all)")
    parser.add_argument("--max", type=int, metavar="N", help="at most N mutants, sampled")
    parser.add_argument("--seed", type=int, default=1, help="seed of the sample (default: 1)")
    parser.add_argument("--area", metavar="SETS",
                        help="the tests to run for every mutant instead of the mapping: comma-"
                             "separated native, windows (every Windows test folder) or"
                             " windows/<folder of tests/windows>")
    parser.add_argument("--list", action="store_true", help="only list the mutants")
    parser.add_argument("--jobs", type=int, default=2,
                        help="parallel build and ctest jobs (default: 2)")
    parser.add_argument("--timeout", type=float,
                        help="seconds for one test set of one mutant (default: 3 times the"
                             " clean run plus 30, at least 60)")
    parser.add_argument("--build-timeout", type=float, default=3600,
                        help="seconds for one build (default: 3600)")
    args = parser.parse_args()

    root = git(os.path.dirname(os.path.abspath(__file__)), "rev-parse", "--show-toplevel").strip()
    operators = [o.strip() for o in args.operators.split(",") if o.strip()]
    for o in operators:
        if o not in OPERATORS:
            sys.exit(f"mutate: unknown operator '{o}' ({', '.join(OPERATORS)})")
    forced = parse_area(args.area) if args.area else None

    work = os.path.join(root, "build", "mutate")
    os.makedirs(work, exist_ok=True)
    import fcntl
    lock = open(os.path.join(work, "lock"), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        sys.exit("mutate: another run is going on in this worktree")
    tree = Tree(root, work)
    runner = Runner(root, work, args.jobs)
    runner.check_left_running()
    tree.recover()

    if args.all:
        scope = "all product code"
        touched = {p: None for p in product_files(root)}
    else:
        base = args.base or default_base(root)
        scope = f"the change against {base}"
        touched = touched_lines(root, base)
    if args.files:
        touched = {p: lines for p, lines in touched.items() if matches(p, args.files)}

    mutants: list[Mutant] = []
    noreturn = noreturn_functions(root)
    for path in sorted(touched):
        mutants += file_mutants(root, path, touched[path], operators, noreturn)
    total = len(mutants)
    if args.max is not None and total > args.max:
        chosen = sorted(random.Random(args.seed).sample(range(total), args.max))
        mutants = [mutants[k] for k in chosen]
    windows_only = {p: needs_windows(root, p) for p in touched}
    plans = {id(m): test_sets(windows_only[m.path], m.path, forced) for m in mutants}
    for m in mutants:
        m.area = " ".join(s.name for s in plans[id(m)])
    header = (f"{scope}: {len(touched)} files, {total} mutants"
              + (f", {len(mutants)} sampled (seed {args.seed})" if len(mutants) < total else ""))

    if args.list:
        print(header)
        for m in mutants:
            print(f"{m.path}:{m.line}  {m.operator}  {m.note}  [{m.area}]\n"
                  f"    - {m.original.strip()}\n    + {m.mutated.strip()}")
        return 0
    if not mutants:
        print(header + "; nothing to do")
        return 0
    print(header, flush=True)

    session = Session(tree, runner, args.timeout, args.build_timeout)

    def on_signal(signum, frame):
        runner.stop()
        raise Interrupted(signal.Signals(signum).name)

    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, on_signal)

    started = time.monotonic()
    stopped = None
    try:
        try:
            for k, m in enumerate(mutants, 1):
                print(f"[{k}/{len(mutants)}] {m.path}:{m.line} {m.operator} ({m.note}) ...",
                      end=" ", flush=True)
                session.run(m, plans[id(m)])
                where = f" by {m.area}" if m.outcome == "killed" else ""
                print(f"{m.outcome}{where} ({m.seconds:.0f} s)", flush=True)
        finally:
            tree.restore()
        # Leave the builds as the sources are.
        for build in sorted(runner.built):
            runner.build(build, args.build_timeout)
    except Interrupted as e:
        stopped = f"interrupted by {e}"
    except Fatal as e:
        stopped = f"stopped: {e}"
    finally:
        runner.wine_down()

    seconds = time.monotonic() - started
    if stopped:
        print(f"\nmutate: {stopped}", file=sys.stderr)
        header += (f"\nThe run was {stopped}. The tree is as it was; the builds hold objects of a"
                   " mutant until their next build, which compiles the restored file again.")
    text = report(mutants, seconds, header)
    print("\n" + text, end="")
    with open(os.path.join(work, "results.txt"), "w", encoding="utf-8") as f:
        f.write(text)
    with open(os.path.join(work, "results.json"), "w", encoding="utf-8") as f:
        json.dump({"scope": scope, "total": total, "seed": args.seed, "seconds": round(seconds),
                   "stopped": stopped, "mutants": [asdict(m) for m in mutants]},
                  f, indent=1, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
