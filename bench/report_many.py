#!/usr/bin/env python3
"""Turns the raw figures of bench/many.sh into its table and results files: every start and
floor (ms from the harness's CreateProcessW to the creation of the application's process), the
launchers' starts against their floors, the cost per file over the application's own program
started directly, and the calls per file that trace_calls.py counted.

    report_many.py RAW --out STEM [--calls CALLS.json]

Labels in RAW: <path>@<launcher> for the launchers' starts (path warm, repair or cold; the
launcher "launcher" or a variant's name), floor@<name> for the floors, child for the program
alone."""

import argparse
import json
import math
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from report import median, parse, paired, summary  # noqa: E402
from trace_calls import table as calls_table  # noqa: E402

# Each path of a launcher against its floors; the first floor named is the one the targets
# use. "best read" is, round by round, the faster of the read floors on one thread and on all.
FLOORS = {"warm": ["best read", "floor@read1", "floor@readN", "floor@map"],
          "cold": ["floor@write"],
          "repair": ["floor@repair"]}


def case_order(label, threads):
    """Each path's launchers (the default one first), then its floors; the program alone last."""
    path, _, program = label.partition("@")
    if path in FLOORS:
        return (list(FLOORS).index(path), 0, program != "launcher", program)
    for rank, floors in enumerate(FLOORS.values()):
        for at, floor in enumerate(floors):
            if label in (floor, floor.replace("readN", f"read{threads}")):
                return (rank, 1, at, "")
    return (len(FLOORS), 0, 0, label)


def paired_best(runs, label, floors, ratio):
    """Paired like report.paired, against the faster of several programs within each round."""
    best = {}
    for floor in floors:
        for r in runs.get(floor, []):
            best[r["round"]] = min(best.get(r["round"], math.inf), r["start"])
    return median([r["start"] / best[r["round"]] if ratio else r["start"] - best[r["round"]]
                   for r in runs.get(label, []) if r["round"] in best])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("raw")
    parser.add_argument("--out", required=True, help="results file stem")
    parser.add_argument("--calls", help="the JSON file that trace_calls.py wrote")
    args = parser.parse_args()
    runs, packs, _, _, _, app = parse(args.raw)
    info = {}
    with open(args.raw) as f:
        for line in f:
            fields = line.split()
            if fields and fields[0] in ("load-start", "load-end", "commit", "folders", "threads",
                                        "damaged"):
                info[fields[0]] = " ".join(fields[1:])
    threads = info.get("threads", "1")
    # The floor on every processor is labelled with their number.
    for label in list(runs):
        if label == f"floor@read{threads}" and threads != "1":
            runs["floor@readN"] = runs.pop(label)
    files = app["files"]
    pack = packs.get("many", [(float("nan"), 0)])[0]
    results = {"app": app, "folders": info.get("folders"), "block_bytes": pack[1],
               "pack_s": pack[0], "commit": info.get("commit"), "threads": int(threads),
               "load": [info.get("load-start"), info.get("load-end")],
               "starts": {}, "ratios": {}}
    results["damaged_files"], results["deleted_files"] = (
        [int(n) for n in info["damaged"].split()[::2]] if "damaged" in info else [None, None])
    lines = []
    say = lines.append
    damage = info.get("damaged", "? deleted ?").split()
    damaged, deleted = damage[0], damage[-1]

    say(f"Package tree: {files} files in {results['folders']} folders, {app['bytes']:,} bytes; "
        f"block {pack[1]:,} bytes (packer defaults, {pack[0]:.0f} s). Commit {results['commit']}; "
        f"load average {results['load'][0]} at the start, {results['load'][1]} at the end; "
        f"{threads} processors. Repair: {damaged} files rewritten, {deleted} deleted.")
    say("")
    say("Starts: ms from CreateProcessW to the creation of the application's process (median, "
        "fastest); peak working set; cost per file over the program started directly, in us: "
        "the median over the rounds of the difference, and the difference of the fastest runs, "
        "divided by the files")
    say(f"{'case':22} {'median':>8} {'fastest':>8} {'peak MiB':>9} {'us/file':>8} "
        f"{'fastest':>8}  exit codes")
    order = sorted(runs, key=lambda n: case_order(n, threads))
    for label in order:
        s = summary(runs, label)
        over = paired(runs, label, "child") if label != "child" and "child" in runs else math.nan
        per_file = over * 1000 / files
        fastest = (s["start_min_ms"] - summary(runs, "child")["start_min_ms"]) * 1000 / files
        if label == "child":
            fastest = math.nan
        s.update({"over_child_ms": over, "us_per_file": per_file, "us_per_file_fastest": fastest,
                  "exit_codes": sorted({r["exit"] for r in runs[label]})})
        results["starts"][label] = s
        per = "" if math.isnan(per_file) else f"{per_file:8.0f} {fastest:8.0f}"
        # The program started directly reports its own starter's peak: the harness's.
        peak = "" if label == "child" else f"{s['peak_mib']:9.1f}"
        say(f"{label:22} {s['start_ms']:8.1f} {s['start_min_ms']:8.1f} {peak:>9} "
            f"{per:>17}  {s['exit_codes']}")

    say("")
    say("Against the floors: the ratio of the medians, the median of the ratios within a round "
        "(paired), the ratio of the fastest runs")
    launchers = sorted({n.split("@")[1] for n in runs if n.split("@")[0] in FLOORS},
                       key=lambda n: (n != "launcher", n))
    for launcher in launchers:
        for path, floors in FLOORS.items():
            label = f"{path}@{launcher}"
            if label not in runs:
                continue
            for floor in floors:
                if floor == "best read":
                    reads = [f for f in ("floor@read1", "floor@readN") if f in runs]
                    if not reads:
                        continue
                    within = paired_best(runs, label, reads, ratio=True)
                    floor_summaries = [summary(runs, f) for f in reads]
                else:
                    if floor not in runs:
                        continue
                    within = paired(runs, label, floor, ratio=True)
                    floor_summaries = [summary(runs, floor)]
                own = summary(runs, label)
                ratio = own["start_ms"] / min(f["start_ms"] for f in floor_summaries)
                fastest = own["start_min_ms"] / min(f["start_min_ms"] for f in floor_summaries)
                results["ratios"][f"{label} / {floor}"] = {"ratio": ratio, "paired": within,
                                                           "fastest": fastest}
                say(f"  {label:20} / {floor:14} {ratio:6.2f}  paired {within:6.2f}  "
                    f"fastest {fastest:6.2f}")
            if launcher != "launcher" and f"{path}@launcher" in runs:
                base = f"{path}@launcher"
                within = paired(runs, label, base, ratio=True)
                fastest = summary(runs, label)["start_min_ms"] / summary(runs, base)["start_min_ms"]
                results["ratios"][f"{label} / {base}"] = {"paired": within, "fastest": fastest}
                say(f"  {label:20} / {base:14} {'':6}  paired {within:6.2f}  "
                    f"fastest {fastest:6.2f}")

    if args.calls:
        with open(args.calls) as f:
            calls = json.load(f)
        results["calls"] = {label: {part: sum(c[part].values()) / calls["files"]
                                    for part in ("api", "crt", "server")}
                            for label, c in calls["cases"].items()}
        say("")
        ordered = {label: calls["cases"][label]
                   for label in sorted(calls["cases"], key=lambda n: case_order(n, threads))}
        lines += calls_table(ordered, calls["files"])
        say(f"(the calls in order for sample files: {os.path.basename(args.calls)[:-5]}.txt)")

    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out + ".txt", "w") as f:
        f.write(text)
    with open(args.out + ".json", "w") as f:
        json.dump(results, f, indent=1, sort_keys=True)
        f.write("\n")
    print(f"results: {args.out}.txt, {args.out}.json")


if __name__ == "__main__":
    main()
