#!/usr/bin/env bash
# The time of `pyxaro-pack build` with the per-user cache of compiled parts cold and warm, beside
# the time of packing the same folder alone: the target is a warm rebuild within 2 s plus the
# packing time.
#
#   bash bench/build_cache.sh [pyxaro-pack] [application folder] [program] [warm runs]
#
# Defaults: build/host/packer/pyxaro-pack, the example application staged by the Windows build
# (build/windows/examples/app), pyxaro-example-app.exe, 5 warm runs. The cache lives in a fresh
# folder of its own (XDG_CACHE_HOME), so the first build is cold whatever ran before. Prints the
# figures and writes them to bench/results/build-cache.txt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pack=${1:-$root/build/host/packer/pyxaro-pack}
app=${2:-$root/build/windows/examples/app}
program=${3:-pyxaro-example-app.exe}
runs=${4:-5}
work=$(mktemp -d /tmp/pyxaro-bench-build-XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME=$work/cache

seconds() { # <command>...: runs it quietly, prints its wall time in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

settings=(--program "$program" --company "Tidewater Labs" --product "Harbor Chart" -q)
cold=$(seconds "$pack" build "$app" "${settings[@]}" --version 1.0.0.0 -o "$work/cold.exe")
warm=()
packing=()
for i in $(seq "$runs"); do
  # Another version each time: the settings change, as between two releases.
  warm+=("$(seconds "$pack" build "$app" "${settings[@]}" --version "1.0.$i.0" -o "$work/warm.exe")")
  packing+=("$(seconds "$pack" pack "$app" --program "$program" --checksum -q -o "$work/block.bin")")
done
warm_median=$(printf '%s\n' "${warm[@]}" | median)
pack_median=$(printf '%s\n' "${packing[@]}" | median)
over=$(awk -v a="$pack_median" -v b="$warm_median" 'BEGIN { printf "%.2f", b - a }')
report=$(cat <<REPORT
pyxaro-pack build of $(basename "$app") ($(du -sb "$app" | cut -f1) bytes), $(nproc) processors, load $(cut -d' ' -f1 /proc/loadavg)
cold cache:            ${cold} s
warm cache, median:    ${warm_median} s   (runs: ${warm[*]})
packing alone, median: ${pack_median} s   (runs: ${packing[*]})
warm rebuild beyond packing: ${over} s   (target: at most 2 s)
REPORT
)
echo "$report"
mkdir -p "$root/bench/results"
echo "$report" >"$root/bench/results/build-cache.txt"
