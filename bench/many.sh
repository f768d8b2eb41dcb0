#!/usr/bin/env bash
# The many-file benchmark: a package-tree application (make_app.py --shape many: 2,000 files in
# 500 folders by default), packed with the packer's defaults, its launcher's warm, cold and
# repair starts beside their floors and the application's own program started directly, all in
# one plan so that every figure is paired within rounds; then the calls per file of each path
# under a Wine trace (trace_calls.py). See bench/README.md. Nothing here asserts a time.
#
#   bash bench/many.sh [--files N] [--folders N] [--seed N] [--rounds N] [--no-trace]
#                      [--variant "name=arguments"]... [--out STEM]
#
# --variant builds launcher_<name>.exe with the arguments added to pyxaro_add_launcher() (e.g.
# "noindex=INDEX OFF") and measures its starts beside the default launcher's, against the same
# floors, sharing the same cache directory.
#
# Build folders: build/bench-host (packer, Release) and build/bench (launchers, floors, harness,
# Wine prefix), shared with run.sh; generated files stay in build/bench/data.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

files=2000
folders=500
seed=1
rounds=9
trace=1
variants=()
out=$root/bench/results/many
while [ $# -gt 0 ]; do
  case $1 in
    --files) files=$2; shift 2 ;;
    --folders) folders=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --no-trace) trace=0; shift ;;
    --variant) variants+=("$2"); shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "many.sh: unknown option $1" >&2; exit 1 ;;
  esac
done
for v in "${variants[@]}"; do
  if ! [[ $v =~ ^[A-Za-z0-9_]+= ]]; then
    echo "many.sh: --variant '$v' is not name=arguments" >&2
    exit 1
  fi
done

host=$root/build/bench-host
win=$root/build/bench
data=$win/data
export WINEPREFIX=$win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$data"
raw=$data/many-raw.txt
: >"$raw"
note() { echo "bench: $*" >&2; }
now() { date +%s.%N; }
winpath() { winepath -w "$1" 2>/dev/null; }
echo "load-start $(cut -d' ' -f1-3 /proc/loadavg)" >>"$raw"
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
git diff --quiet HEAD 2>/dev/null || commit="$commit+changes"
echo "commit $commit" >>"$raw"

note "building the host tools"
cmake --preset host -B "$host" -DPYXARO_BUILD_BENCH=ON >/dev/null
cmake --build "$host" -j2 --target pyxaro-pack pyxaro-make-icon >/dev/null
packer=$host/packer/pyxaro-pack

note "building the harness and the trivial program"
cmake --preset windows -B "$win" -DPYXARO_BUILD_BENCH=ON -DPYXARO_BUILD_TESTS=OFF \
  -DPYXARO_HOST_TOOLS_DIR="$host" -DPYXARO_BENCH_BLOCKS= -DPYXARO_BENCH_VARIANTS= >/dev/null
cmake --build "$win" -j2 --target bench_harness bench_trivial >/dev/null
trivial=$win/bench/bin/bench_trivial.exe
harness_exe=$win/bench/bin/bench_harness.exe

app=$data/app-many
note "generating the package tree ($files files, $folders folders, seed $seed)"
python3 bench/make_app.py "$app" --shape many --files "$files" --folders "$folders" \
  --seed "$seed" --program "$trivial" >&2
bytes=$(find "$app" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
echo "app many $(find "$app" -type f | wc -l) $bytes" >>"$raw"
echo "folders $(find "$app" -mindepth 1 -type d | wc -l)" >>"$raw"

note "packing with the packer's defaults"
start=$(now)
"$packer" pack --quiet --program tarnwyn_main.exe --output "$data/many.bin" "$app"
end=$(now)
echo "pack many 1 $(echo "$end - $start" | bc) $(stat -c %s "$data/many.bin")" >>"$raw"

note "building the launcher, ${#variants[@]} variants and the floor"
variant_list=$(IFS=';'; echo "${variants[*]}")
cmake -B "$win" -DPYXARO_BENCH_BLOCKS="many=$data/many.bin" \
  -DPYXARO_BENCH_VARIANTS="$variant_list" >/dev/null
cmake --build "$win" -j2 >/dev/null
run=$win/bench/run/many
d=$(winpath "$run")
cache="$d\\cache"
floorcache="$d\\floorcache"

# The repair start's damage, the same files every run: of the files other than the program and
# the empty ones, in name order, every tenth rewritten (4096 bytes in the middle, or to the end,
# replaced: the same size, other bytes) and every hundredth deleted; the harness does it again
# before each run. Three sample files for the traces: an intact one that is not the first of its
# folder, a damaged one and a deleted one, from the middle of the list.
python3 - "$app" "$data" <<'PY' >"$data/many-samples.txt"
import os, sys
app, data = sys.argv[1:]
names = sorted(os.path.relpath(os.path.join(d, f), app).replace(os.sep, "\\")
               for d, _, fs in os.walk(app) for f in fs)
names = [n for n in names
         if n != "tarnwyn_main.exe" and os.path.getsize(os.path.join(app, *n.split("\\")))]
damaged = [n for i, n in enumerate(names) if i % 10 == 3]
deleted = [n for i, n in enumerate(names) if i % 100 == 7]
for name, chosen in (("damage", damaged), ("delete", deleted)):
    with open(os.path.join(data, f"many-{name}.txt"), "w", encoding="utf-8") as f:
        f.write("".join(n + "\n" for n in chosen))
middle = len(names) // 2
intact = next(n for i, n in enumerate(names) if i > middle and n not in damaged and
              n not in deleted and names[i - 1].rsplit("\\", 1)[0] == n.rsplit("\\", 1)[0])
print(intact)
print(next(n for n in damaged if names.index(n) > middle))
print(next(n for n in deleted if names.index(n) > middle))
PY
echo "damaged $(wc -l <"$data/many-damage.txt") deleted $(wc -l <"$data/many-delete.txt")" >>"$raw"
damage="damage:$cache:@$(winpath "$data/many-damage.txt")"
damage="$damage|delete:$cache:@$(winpath "$data/many-delete.txt")"
threads=$(nproc)
echo "threads $threads" >>"$raw"

# Labels: <path>@<program>. The cache stays complete after each group, so the order of a round
# is the warm group (after the previous round's writes), the repair group, the cold group.
T=$'\t'
launchers=("launcher=$d\\launcher.exe")
for v in "${variants[@]}"; do launchers+=("${v%%=*}=$d\\launcher_${v%%=*}.exe"); done
warm=() repair=() cold=()
for l in "${launchers[@]}"; do
  warm+=("warm@${l%%=*}${T}none${T}${l#*=}")
  repair+=("repair@${l%%=*}${T}$damage${T}${l#*=}")
  cold+=("cold@${l%%=*}${T}clear:$cache${T}${l#*=}")
done
warm+=("floor@read1${T}none${T}$d\\floor.exe index-read $cache 1"
       "floor@read$threads${T}none${T}$d\\floor.exe index-read $cache 0"
       "floor@map${T}none${T}$d\\floor.exe index $cache"
       "child${T}none${T}$cache\\tarnwyn_main.exe")
repair+=("floor@repair${T}$damage${T}$d\\floor.exe check-read $cache")
cold+=("floor@write${T}clear:$floorcache${T}$d\\floor.exe write $floorcache")
{
  printf 'rounds\t%s\nwarmup\t1\n' "$rounds"
  for c in "${warm[@]}" "${repair[@]}" "${cold[@]}"; do printf 'case\t%s\n' "$c"; done
} >"$data/many.plan"
note "running $rounds rounds of ${#warm[@]} warm, ${#repair[@]} repair and ${#cold[@]} cold cases"
bash cmake/wine-run.sh "$harness_exe" "$(winpath "$data/many.plan")" >>"$raw"
echo "load-end $(cut -d' ' -f1-3 /proc/loadavg)" >>"$raw"

report_args=("$raw" --out "$out")
if [ "$trace" = 1 ]; then
  note "tracing the calls of each path (one run each, under Wine's relay and server traces)"
  cases=()
  for c in "${warm[@]}" "${repair[@]}" "${cold[@]}"; do
    label=${c%%$T*}
    [ "$label" = child ] && continue
    [ "$label" = "floor@read$threads" ] && [ "$threads" = 1 ] && continue
    folder=$cache
    [ "$label" = floor@write ] && folder=$floorcache
    rest=${c#*$T}
    cases+=(--case "$label$T${rest%%$T*}$T$folder$T${rest#*$T}")
  done
  samples=()
  while read -r s; do samples+=(--sample "$s"); done <"$data/many-samples.txt"
  python3 bench/trace_calls.py --files "$(awk '$1 == "app" {print $3}' "$raw")" \
    --out "$out-calls" --harness "$harness_exe" --prepare "$trivial" --work "$data" \
    "${samples[@]}" "${cases[@]}" >/dev/null
  report_args+=(--calls "$out-calls.json")
fi
wineserver -k 2>/dev/null || true

python3 bench/report_many.py "${report_args[@]}"
