#!/usr/bin/env bash
# The start-up benchmark: builds what it needs, generates a product-scale application, packs it,
# builds launchers and floor programs around the blocks, runs them alternately under Wine and
# prints the table (see bench/README.md). Nothing here asserts a time.
#
#   bash bench/run.sh [--scale S] [--runs N] [--pack-runs N] [--grid] [--grid-only] [--fixed-only]
#                     [--grid-levels "3 9 19"] [--grid-windows "23 25 27"] [--out FILE]
#
# Build folders: build/bench-host (packer, Release) and build/bench (launchers, floors, harness,
# Wine prefix); generated folders, blocks and raw figures stay below build/bench/data.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scale=1
runs=5
pack_runs=3
grid=0
main=1
fixed=1
grid_levels="3 9 19"
grid_windows="23 25 27"
out=""
while [ $# -gt 0 ]; do
  case $1 in
    --scale) scale=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --pack-runs) pack_runs=$2; shift 2 ;;
    --grid) grid=1; shift ;;
    --grid-only) grid=1; main=0; fixed=0; shift ;;
    --fixed-only) grid=0; main=0; fixed=1; shift ;;
    --grid-levels) grid_levels=$2; shift 2 ;;
    --grid-windows) grid_windows=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 1 ;;
  esac
done

# A run of the fixed cost alone keeps its own results file.
[ "$main" = 0 ] && [ "$grid" = 0 ] && [ -z "$out" ] && out=$root/bench/results/fixed
host=$root/build/bench-host
win=$root/build/bench
data=$win/data
export WINEPREFIX=$win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$data"
raw=$data/raw.txt
: >"$raw"
note() { echo "bench: $*" >&2; }
now() { date +%s.%N; }
winpath() { winepath -w "$1" 2>/dev/null; }

note "building the host tools"
cmake --preset host -B "$host" -DPYXARO_BUILD_BENCH=ON >/dev/null
# Everything a launcher's build takes from a host build: the packer and the icon drawer.
cmake --build "$host" -j2 --target pyxaro-pack pyxaro-make-icon bench-archive >/dev/null
packer=$host/packer/pyxaro-pack

note "building the harness and the trivial program"
cmake --preset windows -B "$win" -DPYXARO_BUILD_BENCH=ON -DPYXARO_BUILD_TESTS=OFF \
  -DPYXARO_HOST_TOOLS_DIR="$host" -DPYXARO_BENCH_BLOCKS= -DPYXARO_BENCH_VARIANTS= >/dev/null
cmake --build "$win" -j2 --target bench_harness bench_trivial bench_trivial_resources >/dev/null
trivial=$win/bench/bin/bench_trivial.exe

app=$data/app-$scale
note "generating the application folder (scale $scale)"
python3 bench/make_app.py "$app" --scale "$scale" --program "$trivial" >&2
tiny=$data/app-tiny
rm -rf "$tiny" && mkdir -p "$tiny" && cp "$trivial" "$tiny/tarnwyn_main.exe"
content_bytes=$(find "$app" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
echo "app $scale $(find "$app" -type f | wc -l) $content_bytes" >>"$raw"

# pack <name> <folder> [packer options]: packs into data/<name>.bin, timed.
blocks=()
pack() {
  local name=$1 folder=$2; shift 2
  local start end
  start=$(now)
  "$packer" pack --quiet --program tarnwyn_main.exe --output "$data/$name.bin" "$@" "$folder"
  end=$(now)
  echo "pack $name 1 $(echo "$end - $start" | bc) $(stat -c %s "$data/$name.bin")" >>"$raw"
  blocks+=("$name=$data/$name.bin")
}

main_configs=()
if [ "$main" = 1 ]; then
  note "packing (packer defaults, then level 19 with a 2^27 window and long-distance matching)"
  pack default "$app"
  pack w27 "$app" --level 19 --window-log 27 --long
  main_configs=(default w27)
fi
[ "$fixed" = 1 ] && pack tiny "$tiny"
grid_configs=()
if [ "$grid" = 1 ]; then
  for level in $grid_levels; do
    for wlog in $grid_windows; do
      note "packing the grid: level $level, window 2^$wlog"
      pack "g${level}_$wlog" "$app" --level "$level" --window-log "$wlog" --long
      grid_configs+=("g${level}_$wlog")
    done
  done
fi
for b in "${blocks[@]}"; do
  name=${b%%=*}
  "$host/bench/bench-archive" "$data/$name.bin" "$data/$name.archive" >/dev/null
  echo "frame $name $(stat -c %s "$data/$name.bin") $(stat -c %s "$data/$name.archive")" >>"$raw"
done

if [ "$main" = 1 ]; then
  # The packer beside the zstd tool, same level, window and threads, on the same archive.
  note "timing the packer beside the zstd tool ($pack_runs runs each)"
  for name in default w27; do
    if [ $name = default ]; then popts=(); zopts=(-19); else popts=(--level 19 --window-log 27 --long); zopts=(-19 --long=27); fi
    for ((i = 1; i <= pack_runs; i++)); do
      if [ $i -gt 1 ]; then # the first run made the block itself
        start=$(now)
        "$packer" pack --quiet --program tarnwyn_main.exe --output "$data/again.bin" "${popts[@]}" "$app"
        end=$(now)
        echo "pack $name $i $(echo "$end - $start" | bc) $(stat -c %s "$data/again.bin")" >>"$raw"
      fi
      start=$(now)
      zstd -q -f --single-thread --no-check "${zopts[@]}" "$data/$name.archive" -o "$data/again.zst"
      end=$(now)
      echo "zstd $name $i $(echo "$end - $start" | bc) $(stat -c %s "$data/again.zst")" >>"$raw"
    done
  done
  rm -f "$data/again.bin" "$data/again.zst"
fi

note "building launchers and floors for ${#blocks[@]} blocks"
list=$(IFS=';'; echo "${blocks[*]}")
cmake -B "$win" -DPYXARO_BENCH_BLOCKS="$list" >/dev/null
cmake --build "$win" -j2 >/dev/null
for b in "${blocks[@]}"; do
  name=${b%%=*}
  echo "exe $name $(stat -c %s "$win/bench/run/$name/launcher.exe") $(stat -c %s "$win/bench/run/$name/floor.exe")" >>"$raw"
done

# plan <file> <rounds> then lines "label<TAB>setup<TAB>command".
plan() {
  local file=$1 rounds=$2; shift 2
  { printf 'rounds\t%s\nwarmup\t1\n' "$rounds"; for c in "$@"; do printf 'case\t%s\n' "$c"; done; } >"$file"
}
harness() {
  note "running $(basename "$1" .plan)"
  bash cmake/wine-run.sh "$win/bench/bin/bench_harness.exe" "$(winpath "$1")" >>"$raw"
}
rundir() { winpath "$win/bench/run/$1"; }
T=$'\t'
damaged=$(cd "$app" && find . -type f ! -name tarnwyn_main.exe -printf '%s %P\n' | sort -n |
  awk '{a[NR]=$2} END {print a[NR] "," a[int(NR/2)] "," a[1]}' | tr / '\\')

if [ "$main" = 1 ]; then
  cases=()
  for name in "${main_configs[@]}"; do
    d=$(rundir $name)
    cases+=("launcher_cold_$name${T}clear:$d\\cache$T$d\\launcher.exe"
            "floor_write_$name${T}clear:$d\\floorcache$T$d\\floor.exe write $d\\floorcache"
            "floor_decode_$name${T}none$T$d\\floor.exe decode $d\\floorcache $(winpath "$trivial")")
  done
  plan "$data/cold.plan" "$runs" "${cases[@]}"
  harness "$data/cold.plan"

  cases=()
  for name in "${main_configs[@]}"; do
    d=$(rundir $name)
    cases+=("launcher_warm_$name${T}none$T$d\\launcher.exe"
            "launcher_warm_noindex_$name${T}none$T$d\\launcher_noindex.exe"
            "floor_index_$name${T}none$T$d\\floor.exe index $d\\cache"
            "floor_check_$name${T}none$T$d\\floor.exe check $d\\cache")
  done
  plan "$data/warm.plan" "$runs" "${cases[@]}"
  harness "$data/warm.plan"

  cases=()
  for name in "${main_configs[@]}"; do
    d=$(rundir $name)
    cases+=("launcher_repair_$name${T}damage:$d\\cache:$damaged$T$d\\launcher.exe"
            "floor_repair_$name${T}damage:$d\\cache:$damaged$T$d\\floor.exe check $d\\cache")
  done
  plan "$data/repair.plan" "$runs" "${cases[@]}"
  harness "$data/repair.plan"
fi

if [ "$fixed" = 1 ]; then
  # The fixed cost is measured where a downloaded program is started from, the user's Downloads
  # folder three levels below the drive: the launcher looks up every folder of its own path
  # (its short form), which costs about 0.2 ms a level under Wine. The same launcher in the
  # build folder is measured beside it. The trivial programs start the very file that the
  # launcher starts, in the standard cache directory (filled by the launcher's unmeasured first
  # round), since under Wine the depth of the child's folder alone changes the cost of its
  # start. Short differences need many rounds: they are cheap.
  downloads=$WINEPREFIX/drive_c/users/$(id -un)/Downloads
  mkdir -p "$downloads"
  cp "$win/bench/run/tiny/launcher.exe" "$downloads/tarnwyn.exe"
  cp "$trivial" "$downloads/bench_trivial.exe"
  cp "$win/bench/bin/bench_trivial_resources.exe" "$downloads/bench_trivial_resources.exe"
  dl=$(winpath "$downloads")
  appdata=$(winpath "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local")
  child="$appdata\\Calderix\\Runtime\\Tarnwyn\\1.6.0\\tarnwyn_main.exe"
  plan "$data/fixed.plan" "$((runs * 8))" \
    "launcher_tiny${T}none$T$dl\\tarnwyn.exe" \
    "trivial_child${T}none$T$dl\\bench_trivial.exe $child" \
    "trivial_resources_child${T}none$T$dl\\bench_trivial_resources.exe $child" \
    "launcher_tiny_build${T}none$T$(rundir tiny)\\launcher.exe" \
    "trivial${T}none$T$dl\\bench_trivial.exe"
  harness "$data/fixed.plan"
fi

if [ "$grid" = 1 ]; then
  cases=()
  for name in "${grid_configs[@]}"; do
    d=$(rundir "$name")
    cases+=("grid_cold_$name${T}clear:$d\\cache$T$d\\launcher.exe"
            "grid_warm_$name${T}none$T$d\\launcher.exe")
  done
  plan "$data/grid.plan" "$runs" "${cases[@]}"
  harness "$data/grid.plan"
fi
wineserver -k 2>/dev/null || true

report_args=("$raw" --uptime "$(uptime)")
[ -n "$out" ] && report_args+=(--out "$out")
[ "$grid" = 1 ] && report_args+=(--chart "$data/grid.png")
python3 bench/report.py "${report_args[@]}"
