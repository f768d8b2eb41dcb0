#!/usr/bin/env bash
# A focused comparison after bench/run.sh has built everything: runs the given programs
# alternately under the harness and prints the median, lower quartile and fastest start of each.
#
#   bash bench/compare.sh <rounds> <label>[@clear:<dir>]=<command> ...
#
# Words of a command that begin with / are Unix paths and are turned into Windows paths; with
# @clear:<dir> the directory is deleted before each run. Example, the warm starts of the default
# block:
#   r=$PWD/build/bench/bench/run/default
#   bash bench/compare.sh 11 "warm=$r/launcher.exe" "floor=$r/floor.exe check $r/cache"
set -euo pipefail
cd "$(dirname "$0")/.."
win=$PWD/build/bench
export WINEPREFIX=$win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rounds=$1
shift
plan=$win/data/compare.plan
out=$win/data/compare.out
mkdir -p "$win/data"
{
  printf 'rounds\t%s\nwarmup\t1\n' "$rounds"
  for c in "$@"; do
    label=${c%%=*} rest=${c#*=} setup=none
    case $label in *@*) setup=${label#*@} label=${label%@*} ;; esac
    cmd=""
    for word in $rest; do
      [[ $word == /* ]] && word=$(winepath -w "$word" 2>/dev/null)
      cmd="$cmd${cmd:+ }$word"
    done
    [[ $setup == clear:/* ]] && setup="clear:$(winepath -w "${setup#clear:}" 2>/dev/null)"
    printf 'case\t%s\t%s\t%s\n' "$label" "$setup" "$cmd"
  done
} >"$plan"
echo "load: $(uptime)"
bash cmake/wine-run.sh "$win/bench/bin/bench_harness.exe" "$(winepath -w "$plan" 2>/dev/null)" >"$out"
python3 - "$out" <<'PY'
import collections, statistics, sys
runs = collections.defaultdict(list)
for line in open(sys.argv[1]):
    f = line.split("\t")
    if f[0] == "run":
        runs[f[1]].append((float(f[4]), int(f[6]) / 2**20, int(f[7])))
for label, rows in runs.items():
    starts = sorted(r[0] for r in rows)
    print(f"{label:20} median {statistics.median(starts):7.1f}  q1 {starts[len(starts) // 4]:7.1f}"
          f"  min {starts[0]:7.1f} ms  peak {statistics.median(r[1] for r in rows):6.1f} MiB"
          f"  exit codes {sorted(set(r[2] for r in rows))}")
PY
