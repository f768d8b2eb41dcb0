#!/usr/bin/env python3
"""Counts the calls that programs make per file under Wine, by name: the calls of the program's
own code into the system DLLs, and the requests that reach Wine's server (each a round trip to
the one server process, which is what a call costs under Wine).

    trace_calls.py --files N --out STEM [--harness EXE --prepare EXE] [--sample NAME ...]
                   --case "label<TAB>setup<TAB>folder<TAB>command" ...

For each case the setup of the harness's plan (bench/programs/harness.cpp: none, clear:, damage:,
delete:) is done by the harness, which then starts the --prepare program (anything that ends at
once); then the command (a Windows command line; its first word is the program, without spaces)
is run once under

- WINEDEBUG=+pid,+loaddll,+relay: every call into a built-in DLL, with its return address. A
  call counts when it comes from the program's own image (its base from +loaddll, its size from
  its PE header) in the program's process, so calls that the system DLLs make among themselves,
  and those of the child it starts, do not. Wine's default RelayExclude list leaves out a few
  calls that never leave the process (critical sections, TLS, SetLastError).
- a server started for the case with -d1 (every request with its thread): the requests of the
  program's threads, those seen making calls in the relay trace.

Calls into msvcrt (the C runtime) are counted apart from the system API. For each --sample (a
name relative to the folder the program checks, with backslashes) the calls and requests
between the first that names the sample and the first after it that names another file or
folder of that folder are listed in order.

Writes STEM.txt (per-file counts of every case side by side, then the samples' sequences) and
STEM.json (the counts) and prints the table. Relay tracing slows a program tenfold: no time here
means anything.
"""

import argparse
import collections
import json
import os
import re
import struct
import subprocess
import sys
import time

RELAY = re.compile(r"^([0-9a-f]{4}):([0-9a-f]{4}):Call ([\w.]+)\((.*)\) ret=([0-9a-f]+)$")
LOADED = re.compile(r'^([0-9a-f]{4}):[0-9a-f]{4}:trace:loaddll:\w+ Loaded L"(.*)" at ([0-9a-f]+):')
SERVER = re.compile(r"^([0-9a-f]{4}): ([a-z_0-9]+)\((.*)$")
CRT = "msvcrt."


def escaped(path):
    """A path as Wine's traces print wide strings: every backslash doubled."""
    return path.replace("\\", "\\\\")


def image_size(unix_path):
    with open(unix_path, "rb") as f:
        head = f.read(4096)
    pe = struct.unpack_from("<I", head, 0x3C)[0]
    return struct.unpack_from("<I", head, pe + 24 + 56)[0]  # SizeOfImage, PE32+


def winepath(path):
    return subprocess.run(["winepath", "-u", path], capture_output=True, text=True,
                          check=True).stdout.strip()


class Sequences:
    """The calls or requests that belong to each sample file, in order, on the thread that
    makes them: the calls that name the sample's own folders just before it, then everything
    from the first call that names the sample to the first after it that names another path
    below the folder (not one of the sample's folders). Calls marked neutral (the C runtime's)
    never open or end a sample's list; runs of the same one are shown once with a count."""

    def __init__(self, folder, samples):
        self.folder = escaped(folder.rstrip("\\") + "\\").lower()
        self.samples = {s: escaped(s).lower() for s in samples}
        self.open = {}  # thread: the sample whose calls it makes
        self.pending = collections.defaultdict(list)  # thread: calls on a sample's folders
        self.found = {s: [] for s in samples}

    def parent_of_sample(self, named):
        return any(needle.startswith(named + "\\\\") and not self.found[sample]
                   for sample, needle in self.samples.items())

    @staticmethod
    def append(calls, line):
        if calls and calls[-1][0] == line:
            calls[-1][1] += 1
        else:
            calls.append([line, 1])

    def see(self, thread, text, line, neutral=False):
        sample = self.open.get(thread)
        if neutral:
            if sample is not None:
                self.append(self.found[sample], line)
            elif self.pending[thread]:
                self.append(self.pending[thread], line)
            return
        lowered = text.lower()
        at = lowered.find(self.folder)
        named = None
        if at >= 0:
            rest = lowered[at + len(self.folder):]
            named = rest[:rest.find('"')] if '"' in rest else rest
        if sample is not None:
            own = self.samples[sample]
            if named is None or named == own or own.startswith(named + "\\\\"):
                self.append(self.found[sample], line)
                return
            del self.open[thread]
        for sample, needle in self.samples.items():
            if named == needle and not self.found[sample]:
                self.open[thread] = sample
                self.found[sample] += self.pending.pop(thread, [])
                self.append(self.found[sample], line)
                return
        if named is not None and self.parent_of_sample(named):
            self.append(self.pending[thread], line)
        else:
            self.pending.pop(thread, None)

    def listing(self, sample):
        return [line if count == 1 else f"{line} x{count}" for line, count in self.found[sample]]


def shorten(text, folder, limit=150):
    """The call's fields, with the folder's path as <dir>."""
    text = re.sub(re.escape(escaped(folder.rstrip("\\"))), "<dir>", text, flags=re.IGNORECASE)
    return text if len(text) <= limit else text[:limit - 3] + "..."


def run_case(args, label, setup, folder, command, env):
    program = command.split()[0]
    if setup != "none":
        plan = os.path.join(args.work, "trace-prepare.plan")
        with open(plan, "w") as f:
            f.write(f"rounds\t1\nwarmup\t0\ncase\tprepare\t{setup}\t{args.prepare_win}\n")
        subprocess.run(["wine", args.harness, subprocess.run(
            ["winepath", "-w", plan], capture_output=True, text=True).stdout.strip()],
            env=env, check=True, stdout=subprocess.DEVNULL)

    # A server of its own for the case, tracing every request from its start.
    subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL)
    server_log = os.path.join(args.work, f"trace-{label}.server")
    with open(server_log, "w") as log:
        server = subprocess.Popen(["wineserver", "-f", "-d1", "-p5"], env=env, stderr=log)
    time.sleep(0.5)
    subprocess.run(["wine", "wineboot"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    start_offset = os.path.getsize(server_log)

    size = image_size(winepath(program))
    traced = dict(env, WINEDEBUG="+pid,+loaddll,+relay")
    proc = subprocess.Popen(["wine"] + command.split(), env=traced, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, errors="replace")
    wanted = ('Loaded L"' + escaped(program) + '"').lower()
    pid, base = None, None
    api, crt = collections.Counter(), collections.Counter()
    threads = set()
    api_seq = Sequences(folder, args.sample)
    for line in proc.stderr:
        line = line.rstrip("\n")
        if pid is None:
            m = LOADED.match(line)
            if m and wanted in line.lower():
                pid, base = m.group(1), int(m.group(3), 16)
            continue
        m = RELAY.match(line)
        if not m or m.group(1) != pid or not base <= int(m.group(5), 16) < base + size:
            continue
        threads.add(m.group(2))
        name = m.group(3)
        if name.startswith(CRT):
            crt[name] += 1
            api_seq.see(m.group(2), "", name, neutral=True)
        else:
            api[name] += 1
            api_seq.see(m.group(2), m.group(4), f"{name}({shorten(m.group(4), folder)})")
    code = proc.wait()
    subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    server.wait()
    if pid is None:
        sys.exit(f"trace_calls: {label}: the program's image was not seen loading")

    requests = collections.Counter()
    server_seq = Sequences(folder, args.sample)
    with open(server_log, errors="replace") as log:
        log.seek(start_offset)
        for line in log:
            m = SERVER.match(line.rstrip("\n"))
            if not m or m.group(1) not in threads or m.group(3).startswith(") ="):
                continue
            requests[m.group(2)] += 1
            fields = m.group(3).rstrip().removesuffix(")").strip()
            server_seq.see(m.group(1), fields, f"{m.group(2)}({shorten(fields, folder)})")
    os.remove(server_log)
    return {"command": command, "setup": setup, "exit": code, "threads": len(threads),
            "api": dict(api), "crt": dict(crt), "server": dict(requests),
            "samples": {s: {"api": api_seq.listing(s), "server": server_seq.listing(s)}
                        for s in args.sample}}


def table(results, files):
    labels = list(results)
    lines = [f"Calls per file ({files} files): the program's own calls into the system DLLs, "
             f"the C runtime's apart, and the requests of its threads to Wine's server"]
    width = max([12] + [len(label) for label in labels])
    for part, title in (("api", "system API"), ("crt", "C runtime"), ("server", "server requests")):
        names = sorted({n for r in results.values() for n in r[part]},
                       key=lambda n: (-max(r[part].get(n, 0) for r in results.values()), n))
        lines.append("")
        lines.append(f"{title:40}" + "".join(f" {label:>{width}}" for label in labels))
        for name in names:
            if max(r[part].get(name, 0) for r in results.values()) < files / 100:
                continue  # once per start, not per file
            lines.append(f"  {name:38}" + "".join(
                f" {r[part].get(name, 0) / files:>{width}.2f}" for r in results.values()))
        lines.append(f"  {'all, per file':38}" + "".join(
            f" {sum(r[part].values()) / files:>{width}.2f}" for r in results.values()))
        lines.append(f"  {'all, per start':38}" + "".join(
            f" {sum(r[part].values()):>{width}}" for r in results.values()))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=int, required=True, help="the files of the application")
    parser.add_argument("--out", required=True, help="results stem: STEM.json and STEM.txt")
    parser.add_argument("--harness", required=True, help="bench_harness.exe (Unix path)")
    parser.add_argument("--prepare", required=True, help="a program that ends at once (Unix path)")
    parser.add_argument("--work", required=True, help="a folder for plans and server logs")
    parser.add_argument("--sample", action="append", default=[],
                        help="a file whose calls are listed in order")
    parser.add_argument("--case", action="append", required=True,
                        help="label<TAB>setup<TAB>folder<TAB>command: the setup as in the "
                             "harness's plan, the folder (Windows path) whose files the "
                             "program checks or writes")
    args = parser.parse_args()
    env = dict(os.environ, WINEDEBUG="-all")
    args.prepare_win = subprocess.run(["winepath", "-w", args.prepare], capture_output=True,
                                      text=True).stdout.strip()
    results = {}
    for case in args.case:
        label, setup, folder, command = case.split("\t")
        print(f"trace_calls: {label}", file=sys.stderr)
        results[label] = run_case(args, label, setup, folder, command, env)
    lines = table(results, args.files)
    for label, r in results.items():
        for sample, seq in r["samples"].items():
            for part in ("api", "server"):
                lines.append("")
                lines.append(f"{label}: {part} calls for {sample}")
                lines += [f"  {call}" for call in seq[part]] or ["  (none named it)"]
    text = "\n".join(lines) + "\n"
    with open(args.out + ".txt", "w") as f:
        f.write(text)
    # The sequences stay in the text file; the JSON file keeps the counts.
    counts = {label: {k: v for k, v in r.items() if k != "samples"} for label, r in results.items()}
    with open(args.out + ".json", "w") as f:
        json.dump({"files": args.files, "cases": counts}, f, indent=1, sort_keys=True)
        f.write("\n")
    sys.stdout.write("\n".join(table(results, args.files)) + "\n")


if __name__ == "__main__":
    main()
