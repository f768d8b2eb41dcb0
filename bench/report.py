#!/usr/bin/env python3
"""Turns the raw figures of bench/run.sh into the benchmark table, a results file and (for the
level/window grid) a chart. Times are medians over the measured runs; a start is timed from the
harness's CreateProcessW to the creation of the child (the application), and peak memory is the
peak working set of the measured program."""

import argparse
import json
import os
import statistics
import subprocess
import sys
from collections import defaultdict

MIB = 1024 * 1024


def median(values):
    return statistics.median(values) if values else float("nan")


def parse(path):
    runs = defaultdict(list)
    packs = defaultdict(list)
    zstd = defaultdict(list)
    frames, exes, app = {}, {}, None
    with open(path) as f:
        for line in f:
            fields = line.split()
            if not fields:
                continue
            kind = fields[0]
            if kind == "run":
                label, round_, wall, to_child, _, peak, code = fields[1:8]
                runs[label].append({"round": int(round_), "wall": float(wall),
                                    "start": float(to_child),
                                    "peak": int(peak), "exit": int(code)})
            elif kind == "pack":
                packs[fields[1]].append((float(fields[3]), int(fields[4])))
            elif kind == "zstd":
                zstd[fields[1]].append((float(fields[3]), int(fields[4])))
            elif kind == "frame":
                frames[fields[1]] = {"block": int(fields[2]), "archive": int(fields[3])}
            elif kind == "exe":
                exes[fields[1]] = {"launcher": int(fields[2]), "floor": int(fields[3])}
            elif kind == "app":
                app = {"scale": fields[1], "files": int(fields[2]), "bytes": int(fields[3])}
    return runs, packs, zstd, frames, exes, app


def summary(runs, label):
    rows = runs.get(label, [])
    bad = [r["exit"] for r in rows if r["exit"] != 0]
    if bad:
        print(f"report: {label} exited with {bad}", file=sys.stderr)
    return {"start_ms": median([r["start"] for r in rows]),
            "start_min_ms": min([r["start"] for r in rows], default=float("nan")),
            "wall_ms": median([r["wall"] for r in rows]),
            "peak_mib": median([r["peak"] for r in rows]) / MIB if rows else float("nan"),
            "runs": len(rows)}


def paired(runs, label, base, ratio=False):
    """The median over the rounds of the difference (or ratio) of two programs' starts in the
    same round: steadier than comparing the medians when the machine's speed drifts during a
    run, as the programs of a round run one after the other."""
    starts = {r["round"]: r["start"] for r in runs.get(base, [])}
    return median([r["start"] / starts[r["round"]] if ratio else r["start"] - starts[r["round"]]
                   for r in runs.get(label, []) if r["round"] in starts])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("raw")
    parser.add_argument("--out", help="results file stem (default bench/results/scale-<scale>)")
    parser.add_argument("--chart", help="PNG file for the grid chart")
    parser.add_argument("--uptime", default="")
    args = parser.parse_args()
    runs, packs, zstd, frames, exes, app = parse(args.raw)
    results = {"app": app, "machine_load": args.uptime.strip()}
    lines = []

    def say(text=""):
        lines.append(text)

    if app:
        say(f"Application: {app['files']} files, {app['bytes']:,} bytes (scale {app['scale']}). "
            f"Load: {args.uptime.strip()}")
    configs = [c for c in ("default", "w27") if f"launcher_cold_{c}" in runs]
    if configs:
        say()
        say("Start-up (ms from CreateProcessW to the child's creation: medians, their ratio, the "
            "median of the ratios within a round, the ratio of the fastest runs; peak working "
            "set)")
        say(f"{'block':8} {'frame bytes':>12} {'start':7} {'launcher':>9} {'floor':>9} "
            f"{'ratio':>6} {'paired':>6} {'min ratio':>9} {'peak MiB':>9} {'floor MiB':>9} "
            f"{'+MiB':>6}")
        results["starts"] = {}
        for c in configs:
            frame = frames.get(c, {}).get("block", 0)
            results["starts"][c] = {"block_bytes": frame}
            # The warm start with its entry index against the checksum-only floor; without the
            # index against the floor that decodes and checks, as before the index existed.
            for start, launcher, floor in (
                    ("cold", f"launcher_cold_{c}", f"floor_write_{c}"),
                    ("warm", f"launcher_warm_{c}", f"floor_index_{c}"),
                    ("warm-noix", f"launcher_warm_noindex_{c}", f"floor_check_{c}"),
                    ("repair", f"launcher_repair_{c}", f"floor_repair_{c}")):
                if launcher not in runs or floor not in runs:
                    continue
                a, b = summary(runs, launcher), summary(runs, floor)
                ratio = a["start_ms"] / b["start_ms"]
                fastest = a["start_min_ms"] / b["start_min_ms"]
                within = paired(runs, launcher, floor, ratio=True)
                results["starts"][c][start] = {"launcher": a, "floor": b, "ratio": ratio,
                                               "paired_ratio": within, "min_ratio": fastest,
                                               "peak_over_floor_mib": a["peak_mib"] - b["peak_mib"]}
                say(f"{c:8} {frame:12,} {start:7} {a['start_ms']:9.1f} {b['start_ms']:9.1f} "
                    f"{ratio:6.3f} {within:6.3f} {fastest:9.3f} {a['peak_mib']:9.1f} "
                    f"{b['peak_mib']:9.1f} {a['peak_mib'] - b['peak_mib']:6.2f}")
            if f"launcher_warm_noindex_{c}" in runs:
                within = paired(runs, f"launcher_warm_{c}", f"launcher_warm_noindex_{c}",
                                ratio=True)
                results["starts"][c]["warm_index_over_noindex"] = within
                say(f"{c:8} {frame:12,} warm with the index / without it, paired within rounds: "
                    f"{within:.3f}")
            d = summary(runs, f"floor_decode_{c}")
            results["starts"][c]["decode_floor"] = d
            say(f"{c:8} {frame:12,} {'decode':7} {'':9} {d['start_ms']:9.1f} {'':6} {'':6} {'':9} "
                f"{'':9} {d['peak_mib']:9.1f}")
    if "launcher_tiny" in runs:
        a, t, plain = (summary(runs, "launcher_tiny"), summary(runs, "trivial_child"),
                       summary(runs, "trivial"))
        fixed = paired(runs, "launcher_tiny", "trivial_child")
        fixed_min = a["start_min_ms"] - t["start_min_ms"]
        results["fixed_cost"] = {"launcher_tiny": a, "trivial_child": t, "trivial": plain,
                                 "fixed_ms": fixed, "fixed_min_ms": fixed_min}
        say()
        say(f"Fixed cost (tiny payload, warm), {a['runs']} rounds, ms to the child's creation; "
            f"the cost is the median of the differences within a round")
        say(f"  from Downloads: launcher {a['start_ms']:.1f}, trivial program starting the "
            f"launcher's child file {t['start_ms']:.1f} (medians): fixed cost {fixed:+.1f} ms "
            f"(fastest runs {fixed_min:+.1f} ms)")
        fixed_cost = results["fixed_cost"]
        if "trivial_resources_child" in runs:
            r = summary(runs, "trivial_resources_child")
            own = paired(runs, "launcher_tiny", "trivial_resources_child")
            resources = paired(runs, "trivial_resources_child", "trivial_child")
            fixed_cost.update({"trivial_resources_child": r, "fixed_over_resources_ms": own,
                               "resources_ms": resources})
            say(f"  the trivial program with the launcher's resources {r['start_ms']:.1f}: "
                f"the resources cost {resources:+.1f} ms, the launcher's own work {own:+.1f} ms")
        if "launcher_tiny_build" in runs:
            b = summary(runs, "launcher_tiny_build")
            deep = paired(runs, "launcher_tiny_build", "trivial_child")
            fixed_cost.update({"launcher_tiny_build": b, "fixed_build_ms": deep})
            say(f"  from the build folder: launcher {b['start_ms']:.1f}: fixed cost {deep:+.1f} ms")
        say(f"  trivial program alone {plain['wall_ms']:.1f} ms (wall)")
    if "default" in packs and "default" in zstd:
        say()
        say("Packer beside the zstd tool (single thread, median s; output bytes)")
        results["packer"] = {}
        for c in ("default", "w27"):
            if c not in packs or c not in zstd:
                continue
            pt = median([t for t, _ in packs[c]])
            zt = median([t for t, _ in zstd[c]])
            pb, zb = packs[c][0][1], zstd[c][0][1]
            results["packer"][c] = {"packer_s": pt, "zstd_s": zt, "time_ratio": pt / zt,
                                    "packer_bytes": pb, "zstd_bytes": zb,
                                    "size_excess": pb / zb - 1, "runs": len(packs[c])}
            setting = "-19 (defaults)" if c == "default" else "-19 --long=27"
            say(f"  {setting:16} packer {pt:7.2f} s {pb:12,} B   zstd {zt:7.2f} s {zb:12,} B   "
                f"time x{pt / zt:.3f}  size {100 * (pb / zb - 1):+.3f}%")
    if "tiny" in exes and "tiny" in frames:
        bare = exes["tiny"]["launcher"] - frames["tiny"]["block"]
        results["launcher_exe_without_payload"] = bare
        say()
        say(f"Launcher .exe without its payload: {bare:,} bytes "
            f"({exes['tiny']['launcher']:,} with a {frames['tiny']['block']:,}-byte block)")

    grid = sorted({label.split("_", 2)[2] for label in runs if label.startswith("grid_cold_")},
                  key=lambda n: (int(n[1:].split("_")[0]), int(n.split("_")[1])))
    if grid:
        say()
        say("Level and window grid (launcher only; median ms to the child's creation)")
        say(f"{'level':>5} {'window':>6} {'frame bytes':>12} {'pack s':>7} {'cold':>8} "
            f"{'warm':>8} {'cold MiB':>9} {'warm MiB':>9}")
        results["grid"] = []
        rows = []
        for name in grid:
            level, wlog = name[1:].split("_")
            cold, warm = summary(runs, f"grid_cold_{name}"), summary(runs, f"grid_warm_{name}")
            frame = frames.get(name, {}).get("block", 0)
            pack_s = median([t for t, _ in packs.get(name, [])])
            row = {"level": int(level), "window_log": int(wlog), "block_bytes": frame,
                   "pack_s": pack_s, "cold_ms": cold["start_ms"], "warm_ms": warm["start_ms"],
                   "cold_peak_mib": cold["peak_mib"], "warm_peak_mib": warm["peak_mib"]}
            results["grid"].append(row)
            rows.append(row)
            say(f"{level:>5} {'2^' + wlog:>6} {frame:12,} {pack_s:7.1f} {cold['start_ms']:8.1f} "
                f"{warm['start_ms']:8.1f} {row['cold_peak_mib']:9.1f} {row['warm_peak_mib']:9.1f}")
        if args.chart:
            chart(rows, args.chart)
            say(f"chart: {args.chart}")

    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    stem = args.out or os.path.join(os.path.dirname(os.path.abspath(__file__)), "results",
                                    f"scale-{app['scale'] if app else 'x'}")
    os.makedirs(os.path.dirname(os.path.abspath(stem)), exist_ok=True)
    with open(stem + ".txt", "w") as f:
        f.write(text)
    with open(stem + ".json", "w") as f:
        json.dump(results, f, indent=1, sort_keys=True)
        f.write("\n")
    print(f"results: {stem}.txt, {stem}.json")


def chart(rows, png):
    data = png + ".dat"
    with open(data, "w") as f:
        for r in rows:
            f.write(f"{r['block_bytes'] / 1e6:.3f} {r['warm_ms']:.1f} {r['cold_ms']:.1f} "
                    f"{r['cold_peak_mib']:.1f} \"{r['level']}/{r['window_log']}\" "
                    f"{r['warm_peak_mib']:.1f}\n")
    script = f"""
set terminal pngcairo size 900,560 font ",10"
set output "{png}"
set title "Start-up time and peak memory against frame size (labels: level/window log)"
set xlabel "frame size (MB)"
set ylabel "median start (ms)"
set y2label "peak working set (MiB)"
set ytics nomirror
set y2tics
set key outside bottom center horizontal
set grid
plot "{data}" using 1:2 with points pt 7 ps 1.2 title "warm start", \\
     "{data}" using 1:2:5 with labels offset 0,1 font ",8" notitle, \\
     "{data}" using 1:3 with points pt 5 ps 1.2 title "cold start", \\
     "{data}" using 1:4 axes x1y2 with points pt 9 ps 1.2 title "peak memory, cold", \\
     "{data}" using 1:6 axes x1y2 with points pt 8 ps 1.2 title "peak memory, warm"
"""
    try:
        subprocess.run(["gnuplot"], input=script.encode(), check=True)
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"report: no chart ({error})", file=sys.stderr)


if __name__ == "__main__":
    main()
