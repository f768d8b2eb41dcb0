#!/usr/bin/env bash
# A new user's path with the one build command, as docs/getting-started.md shows it:
#   1. build a launcher for an application folder with settings of its own, twice, from two
#      copies of the source tree and the application in different folders, into different build
#      folders: the two .exe files must be byte for byte the same;
#   2. run it under Wine: the program starts with the arguments, and the files land in the
#      cache directory that the settings imply;
#   3. list it, verify the cache against it, damage a cached file and see verify name it, run
#      again and see the cache repaired;
#   4. build without settings: the result is the standard launcher, the same bytes as the one
#      the CMake function builds for the same folder.
#
# user_path.sh <pyxaro-pack> <source tree> <probe.exe> <wine-run.sh> <work folder> <WINEPREFIX>
#              <standard launcher of probe.exe alone>
set -euo pipefail
pack=$1 source=$2 probe=$3 wine_run=$4 work=$5 prefix=$6 standard=$7
export WINEPREFIX=$prefix

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
expect_contains() { # <what> <text> <part>
  if [[ "$2" != *"$3"* ]]; then fail "$1: no '$3' in:"$'\n'"$2"; fi
}
step() { echo; echo "== $*"; }

rm -rf "$work"
mkdir -p "$work"

# The application: the program to start and a data file below a folder.
app="$work/Harbor Chart"
mkdir -p "$app/data"
cp "$probe" "$app/harbor.exe"
printf 'tide tables\n' >"$app/data/tides.txt"

settings=(--program harbor.exe --company "Tidewater Labs, Inc." --product "Harbor Chart"
          --version 3.1.4.1 --file-version 3.1.4.20 --level 9 --jobs 2)

step "build the launcher (source tree $source)"
"$pack" build "$app" "${settings[@]}" --build-dir "$work/build-a" --output "$work/HarborChart.exe"

step "build it again from a copy of the tree and of the application, elsewhere"
mkdir -p "$work/elsewhere/tree"
tar -C "$source" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/elsewhere/tree" -xf -
cp -r "$app" "$work/elsewhere/app copy"
"$pack" build "$work/elsewhere/app copy" "${settings[@]}" --source-dir "$work/elsewhere/tree" \
  --build-dir "$work/elsewhere/build-b" --output "$work/elsewhere/HarborChart.exe"
hash_a=$(sha256sum <"$work/HarborChart.exe")
hash_b=$(sha256sum <"$work/elsewhere/HarborChart.exe")
echo "sha256 ${hash_a%% *}"
echo "sha256 ${hash_b%% *}"
[ "$hash_a" = "$hash_b" ] || fail "the two builds differ"
for path in "$source" "$work" "$app"; do
  if grep -qaF "$path" "$work/HarborChart.exe"; then fail "the path $path shows in the launcher"; fi
done

step "run it under Wine"
# The cache directory that the settings imply: {CACHE_DIR}\Tidewater Labs, Inc\Harbor Chart\{VERSION}
# (the final dot of the company name cannot end a Windows folder name and is dropped).
rm -rf "$prefix"/drive_c/users/*/AppData/Local/"Tidewater Labs, Inc"
status=0
out=$(PROBE_EXIT_CODE=7 "$wine_run" "$work/HarborChart.exe" first "two words") || status=$?
echo "$out"
[ "$status" = 7 ] || fail "exit code $status, expected the program's 7"
expect_contains "run" "$out" "arg1=first"
expect_contains "run" "$out" "arg2=two words"
cache=$(echo "$prefix"/drive_c/users/*/AppData/Local/"Tidewater Labs, Inc"/"Harbor Chart"/3.1.4.1)
[ -f "$cache/harbor.exe" ] && [ -f "$cache/data/tides.txt" ] || fail "no unpacked files in $cache"
echo "cache: $cache"

step "list it"
status=0
out=$("$pack" list "$work/HarborChart.exe") || status=$?
echo "$out"
[ "$status" = 0 ] || fail "list ended with $status"
first=$(echo "$out" | grep -m1 '^\*' || true)
expect_contains "list: the program comes first" "$first" "harbor.exe"
expect_contains "list" "$out" "data\\tides.txt"
expect_contains "list" "$out" "2 entries"

step "verify the cache against it"
status=0
out=$("$pack" verify "$work/HarborChart.exe" --against "$cache") || status=$?
echo "$out"
[ "$status" = 0 ] || fail "verify of the fresh cache ended with $status"

step "damage a cached file and verify again"
printf 'X' >>"$cache/data/tides.txt"
status=0
out=$("$pack" verify "$work/HarborChart.exe" --against "$cache") || status=$?
echo "$out"
[ "$status" = 1 ] || fail "verify of the damaged cache ended with $status, expected 1"
expect_contains "verify names the damaged file" "$out" "'data\\tides.txt' differs"

step "run again: the launcher rewrites the damaged file"
"$wine_run" "$work/HarborChart.exe" >/dev/null || fail "second run ended with $?"
status=0
out=$("$pack" verify "$work/HarborChart.exe" --against "$cache") || status=$?
echo "$out"
[ "$status" = 0 ] || fail "verify after the repair ended with $status"

step "build without settings: the standard launcher"
plain=$work/plain
mkdir -p "$plain"
cp "$probe" "$plain/probe.exe"
status=0
out=$("$pack" build "$plain" --program probe.exe --jobs 2 --build-dir "$work/build-a" \
  --output "$work/standard.exe") || status=$?
echo "$out"
[ "$status" = 0 ] || fail "the build without settings ended with $status"
expect_contains "standard settings" "$out" 'TARGET_SPEC      {CACHE_DIR}\Calderix\Runtime\Tarnwyn\1.6.0'
expect_contains "standard settings" "$out" "COMPANY          Morvane, LLC"
cmp "$work/standard.exe" "$standard" ||
  fail "the launcher built without settings differs from $standard"

echo
if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "every check passed"
rm -rf "$work/elsewhere/tree"
