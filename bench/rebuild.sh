#!/usr/bin/env bash
# The time of `pyxaro-pack build` on a package tree (make_app.py --shape many: 2,000 files in 500
# folders, about 80 MB with --large-share 0.06): the first build with an empty per-user cache
# (the launcher compiled, the folder packed), the first build of the folder with the launcher
# already compiled (packing and link), and identical rebuilds (the median). With
# --baseline <another pyxaro-pack>, the same with that tool (e.g. one built from an older
# commit), in the same run, so that the two are compared on the same machine and load.
#
#   bash bench/rebuild.sh [--pack <pyxaro-pack>] [--baseline <pyxaro-pack>] [--large-share S]
#                         [--runs N] [--baseline-runs N] [--out <file>]
#
# Defaults: build/host/packer/pyxaro-pack, no baseline, 0.06, 3 rebuilds (1 with the baseline,
# whose rebuild packs the whole folder again), bench/results/rebuild.txt. The cache of each tool is a fresh folder of its own (XDG_CACHE_HOME); the generated folder and
# the outputs stay in build/bench/rebuild. No test asserts a time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pack=$root/build/host/packer/pyxaro-pack
baseline=
share=0.06
out=$root/bench/results/rebuild.txt
runs=3
baseline_runs=1
while [ $# -gt 0 ]; do
  case $1 in
  --pack) pack=$2; shift 2 ;;
  --baseline) baseline=$2; shift 2 ;;
  --large-share) share=$2; shift 2 ;;
  --runs) runs=$2; shift 2 ;;
  --baseline-runs) baseline_runs=$2; shift 2 ;;
  --out) out=$2; shift 2 ;;
  *) echo "rebuild.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
work=$root/build/bench/rebuild
mkdir -p "$work"

# The tree's first file is a small Windows program (the build checks that it is one).
program=$work/program.exe
printf 'int main(void) { return 0; }\n' >"$work/program.c"
x86_64-w64-mingw32-gcc-posix "$work/program.c" -o "$program"
app=$work/app
python3 "$root/bench/make_app.py" "$app" --shape many --large-share "$share" --program "$program" |
  tail -n 1

seconds() { # <command>...: runs it quietly, prints its wall time in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null || { echo "rebuild.sh: '$*' failed" >&2; return 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }'
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# <label> <pyxaro-pack> <rebuilds>: the three figures of one tool, as a line.
measure() {
  local label=$1 tool=$2 count=$3 first second again=()
  export XDG_CACHE_HOME=$work/cache-$label
  rm -rf "$XDG_CACHE_HOME"
  local build=("$tool" build "$app" --program tarnwyn_main.exe --product Bench -q -o "$work/$label.exe")
  first=$(seconds "${build[@]}") || exit 1
  # The launcher stays compiled; the packed blocks (a tool that keeps them) go.
  rm -rf "$XDG_CACHE_HOME/pyxaro-onefile/blocks"
  second=$(seconds "${build[@]}") || exit 1
  for _ in $(seq "$count"); do
    again+=("$(seconds "${build[@]}")") || exit 1
  done
  printf '%-10s first build %7s s   launcher compiled, folder packed %7s s   identical rebuild %6s s (runs %s)\n' \
    "$label" "$first" "$second" "$(printf '%s\n' "${again[@]}" | median)" "${again[*]}"
}

{
  echo "pyxaro-pack build of $(find "$app" -type f | wc -l) files, $(du -sb "$app" | cut -f1) bytes;" \
    "$(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg) at the start"
  [ -z "$baseline" ] || measure baseline "$baseline" "$baseline_runs"
  measure this "$pack" "$runs"
  echo "load $(cut -d' ' -f1-3 /proc/loadavg) at the end"
} | tee "$out"
