#!/usr/bin/env bash
# The checksum pass under Wine: zlib's crc32 against the launcher's ContinueCrc32 (libdeflate's
# CRC-32), in memory and over the files of a folder through mappings, then ways of touching the
# mappings (whole view, access hints, view sizes) with what the pages alone cost
# (bench/programs/crc_speed.cpp). Builds what it needs in build/bench-crc (its own Wine prefix
# there), generates the product-scale application with make_app.py unless a folder is given,
# prints the figures and keeps them in FILE (default bench/results/crc-1.txt). Nothing here
# asserts a time.
#
#   bash bench/crc.sh [--folder DIR] [--rounds N] [--runs N] [--out FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

folder=""
rounds=9
runs=3
out=$root/bench/results/crc-1.txt
while [ $# -gt 0 ]; do
  case $1 in
    --folder) folder=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "crc.sh: unknown option $1" >&2; exit 1 ;;
  esac
done

win=$root/build/bench-crc
export WINEPREFIX=$win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
note() { echo "bench: $*" >&2; }

note "building the CRC-32 speed program"
cmake --preset windows -B "$win" -DPYXARO_BUILD_BENCH=ON -DPYXARO_BUILD_TESTS=OFF \
  -DPYXARO_BENCH_BLOCKS= >/dev/null
cmake --build "$win" -j2 --target bench_crc bench_trivial >/dev/null
if [ -z "$folder" ]; then
  folder=$win/data/app-1
  note "generating the application folder (scale 1)"
  python3 bench/make_app.py "$folder" --scale 1 --program "$win/bench/bin/bench_trivial.exe" >&2
fi
mkdir -p "$WINEPREFIX"
wine wineboot -i >/dev/null 2>&1 || true
target=$(winepath -w "$(cd "$folder" && pwd)" 2>/dev/null)
{
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  for ((i = 1; i <= runs; i++)); do
    echo "run $i of $runs"
    wine "$win/bench/bin/bench_crc.exe" "$target" "$rounds"
  done
} | tee "$out"
