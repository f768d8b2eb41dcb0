#!/usr/bin/env bash
# A new user's path with the one build command, as docs/getting-started.md shows it, on the
# example application (a program, its DLL, a data file in a subfolder):
#   1. build a launcher for the application folder with settings of its own, twice, from two
#      copies of the source tree and the application in different folders, into different build
#      folders: the two .exe files must be byte for byte the same;
#   2. run it under Wine: the program starts with the arguments, and the files land in the
#      cache directory that the settings imply;
#   3. list it, verify the cache against it, damage a cached file and see verify name it, run
#      again and see the cache repaired;
#   4. build two applications without settings, both around the same program and each with a
#      file of its own: each gets a cache directory of its own (the folder's digest), takes the
#      kind from the program, and unpacks into its own directory under Wine;
#   5. build a signed console launcher: it passes `osslsigncode verify` and runs.
#
# user_path.sh <pyxaro-pack> <source tree> <example application folder> <probe.exe>
#              <wine-run.sh> <work folder> <WINEPREFIX>
set -euo pipefail
pack=$1 source=$2 example=$3 probe=$4 wine_run=$5 work=$6 prefix=$7
export WINEPREFIX=$prefix

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

rm -rf "$work"
mkdir -p "$work"
# The build cache (its packed blocks) of the test's own.
export XDG_CACHE_HOME=$work/cache

# The application, in a folder whose name has a space.
app="$work/Harbor Chart"
cp -r "$example" "$app"
program=pyxaro-example-app.exe

step "mistakes are refused before any build, with exit code 2 and a line naming them"
printf 'not an icon' >"$work/bad.ico"
refused() { # <expected part of the message> <build arguments>...
  local part=$1 status=0 out
  shift
  out=$("$pack" build "$@" 2>&1) || status=$?
  echo "$out"
  [ "$status" = 2 ] || fail "build $* ended with $status, expected 2"
  expect_contains "build $*" "$out" "$part"
}
refused "'$work/none' is not a folder" "$work/none" --program a.exe -o "$work/x.exe"
refused "'nothere.exe'" "$app" --program nothere.exe -o "$work/x.exe"
refused "--version '3.1.x'" "$app" --program $program --version 3.1.x -o "$work/x.exe"
refused "unknown variable {CACHEDIR}" "$app" --program $program --target-spec '{CACHEDIR}\x' \
  -o "$work/x.exe"
refused "the icon '$work/bad.ico' is not a complete .ico file" "$app" --program $program \
  --icon "$work/bad.ico" -o "$work/x.exe"
refused "inside the application folder" "$app" --program $program -o "$app/x.exe"
# Old versions are only the folders beside a directory named by {VERSION}.
refused "ends in \\{VERSION}, so that the folders beside the cache directory are versions of this application; the target spec is '{CACHE_DIR}\\x\\{VERSION}-" \
  "$app" --program $program --remove-old-versions -o "$work/x.exe"
refused "for want of a product name: give --product" "$app" --program $program \
  --remove-old-versions -o "$work/x.exe"
refused "the target spec is '{CACHE_DIR}\\x\\{VERSION}\\bin'" "$app" --program $program \
  --remove-old-versions --target-spec '{CACHE_DIR}\x\{VERSION}\bin' -o "$work/x.exe"
[ ! -e "$work/x.exe" ] || fail "a refused build left an output"

settings=(--program $program --company "Tidewater Labs, Inc." --product "Harbor Chart"
          --version 3.1.4.1 --file-version 3.1.4.20 --level 9 --jobs 2
          --end-child-with-launcher --remove-old-versions)

# Two copies of the source tree, taken one from the other so that they hold the same files
# even while the tree is being edited, in different folders.
mkdir -p "$work/tree-1" "$work/elsewhere/tree-2"
tar -C "$source" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/tree-1" -xf -
tar -C "$work/tree-1" -cf - . | tar -C "$work/elsewhere/tree-2" -xf -

step "build the launcher"
out=$("$pack" build "$app" "${settings[@]}" --source-dir "$work/tree-1" \
  --build-dir "$work/build-a" --output "$work/HarborChart.exe")
echo "$out"
expect_contains "build: the switches reach the launcher" "$out" "END_CHILD_WITH_LAUNCHER true"
expect_contains "build: the switches reach the launcher" "$out" "REMOVE_OLD_VERSIONS true"

step "build it again from the other copy of the tree and of the application, elsewhere"
cp -r "$app" "$work/elsewhere/app copy"
"$pack" build "$work/elsewhere/app copy" "${settings[@]}" --source-dir "$work/elsewhere/tree-2" \
  --build-dir "$work/elsewhere/build-b" --output "$work/elsewhere/HarborChart.exe"
hash_a=$(sha256sum <"$work/HarborChart.exe")
hash_b=$(sha256sum <"$work/elsewhere/HarborChart.exe")
echo "sha256 ${hash_a%% *}"
echo "sha256 ${hash_b%% *}"
[ "$hash_a" = "$hash_b" ] || fail "the two builds differ"
for path in "$work" "$app"; do
  if grep -qaF "$path" "$work/HarborChart.exe"; then fail "the path $path shows in the launcher"; fi
done

step "run it under Wine"
# The cache directory that the settings imply: {CACHE_DIR}\Tidewater Labs, Inc\Harbor Chart\{VERSION}
# (the final dot of the company name cannot end a Windows folder name and is dropped).
rm -rf "$prefix"/drive_c/users/*/AppData/Local/"Tidewater Labs, Inc"
status=0
out=$("$wine_run" "$work/HarborChart.exe" first "two words") || status=$?
echo "$out"
[ "$status" = 0 ] || fail "exit code $status, expected the program's 0"
expect_contains "run" "$out" 'running from C:\users\'
expect_contains "run" "$out" '\AppData\Local\Tidewater Labs, Inc\Harbor Chart\3.1.4.1'
expect_contains "run: the DLL beside the program" "$out" "greeting.dll: hello from"
expect_contains "run: the data file" "$out" "data\message.txt: This line comes from"
expect_contains "run" "$out" "  [1] first"
expect_contains "run" "$out" "  [2] two words"
cache=$(echo "$prefix"/drive_c/users/*/AppData/Local/"Tidewater Labs, Inc"/"Harbor Chart"/3.1.4.1)
[ -f "$cache/$program" ] && [ -f "$cache/data/message.txt" ] || fail "no unpacked files in $cache"
echo "cache: $cache"

step "list it"
status=0
out=$("$pack" list "$work/HarborChart.exe") || status=$?
echo "$out"
[ "$status" = 0 ] || fail "list ended with $status"
first=$(echo "$out" | grep -m1 '^\*' || true)
expect_contains "list: the program comes first" "$first" "$program"
expect_contains "list" "$out" "greeting.dll"
expect_contains "list" "$out" "data\\message.txt"
expect_contains "list" "$out" "3 entries"
expect_contains "list: the kind, from the console program" "$out" "launcher: console"
expect_contains "list: the settings" "$out" "COMPANY          Tidewater Labs, Inc."
expect_contains "list: the settings" "$out" "FILE_VERSION     3.1.4.20"
expect_contains "list: where it unpacks" "$out" \
  'unpacks to       %LOCALAPPDATA%\Tidewater Labs, Inc\Harbor Chart\3.1.4.1'
out=$("$pack" list --json "$work/HarborChart.exe") || fail "list --json ended with $?"
expect_contains "list --json" "$out" '"subsystem": "console"'
expect_contains "list --json" "$out" '"PRODUCT": "Harbor Chart"'
expect_contains "list --json" "$out" '"name": "data\\message.txt"'

step "verify the cache against it"
status=0
out=$("$pack" verify "$work/HarborChart.exe" --against "$cache") || status=$?
echo "$out"
[ "$status" = 0 ] || fail "verify of the fresh cache ended with $status"

step "damage a cached file and verify again"
printf 'X' >>"$cache/data/message.txt"
status=0
out=$("$pack" verify "$work/HarborChart.exe" --against "$cache") || status=$?
echo "$out"
[ "$status" = 1 ] || fail "verify of the damaged cache ended with $status, expected 1"
expect_contains "verify names the damaged file" "$out" "'data\\message.txt' differs"

step "run again: the launcher rewrites the damaged file"
"$wine_run" "$work/HarborChart.exe" >/dev/null || fail "second run ended with $?"
status=0
out=$("$pack" verify "$work/HarborChart.exe" --against "$cache") || status=$?
echo "$out"
[ "$status" = 0 ] || fail "verify after the repair ended with $status"

step "two applications built without settings: a cache directory each"
for name in one two; do
  mkdir -p "$work/$name"
  cp "$probe" "$work/$name/probe.exe"
  echo "the file of application $name" >"$work/$name/$name.txt"
  status=0
  out=$("$pack" build "$work/$name" --program probe.exe --jobs 2 --source-dir "$work/tree-1" \
    --build-dir "$work/build-a" --output "$work/$name.exe") || status=$?
  echo "$out"
  [ "$status" = 0 ] || fail "the build of $name without settings ended with $status"
  expect_contains "$name: the kind from the program" "$out" \
    "CONSOLE          console: 'probe.exe' is a console program"
  expect_contains "$name: the product from the output's name, no company that nobody gave" "$out" \
    "TARGET_SPEC      {CACHE_DIR}\\$name\\{VERSION}-"
  spec=$(echo "$out" | sed -n 's/^  TARGET_SPEC *//p')
  eval "spec_$name=\$spec"
  if echo "$out" | grep -q "COMPANY"; then fail "$name: a company that neither the user nor the program gave"; fi
  status=0
  out=$("$wine_run" "$work/$name.exe") || status=$?
  [ "$status" = 0 ] || fail "$name ended with $status"
  module=$(echo "$out" | sed -n 's/^module=//p' | tr -d '\r')
  echo "$name runs $module"
  eval "module_$name=\$module"
done
[ "$spec_one" != "$spec_two" ] || fail "the two applications share the target spec $spec_one"
[ -n "$module_one" ] && [ "$module_one" != "$module_two" ] ||
  fail "the two applications ran from one folder: '$module_one', '$module_two'"

step "build a signed console launcher (the build folder reused: only the link is new)"
openssl req -x509 -newkey rsa:2048 -sha256 -days 30 -nodes -subj "/CN=Pyxaro Test Signer" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
echo 'test password' >"$work/password.txt"
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/signer.p12" \
  -passout "file:$work/password.txt"
status=0
out=$("$pack" build "$work/one" --program probe.exe --jobs 2 --source-dir "$work/tree-1" \
  --build-dir "$work/build-a" --console --sign-pkcs12 "$work/signer.p12" \
  --sign-password-file "$work/password.txt" --output "$work/console.exe") || status=$?
echo "$out"
[ "$status" = 0 ] || fail "the signed console build ended with $status"
expect_contains "console settings" "$out" "CONSOLE          console"
expect_contains "console settings" "$out" "SIGNED"
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/console.exe" >/dev/null ||
  fail "the signed console launcher does not pass osslsigncode verify"
status=0
out=$("$wine_run" "$work/console.exe" "" last) || status=$?
[ "$status" = 0 ] || fail "the signed console launcher ended with $status"
expect_contains "console run: the empty argument" "$out" $'arg1=\narg2=last'
[ -x "$work/console.exe" ] || fail "the signed launcher is not executable: $(stat -c %A "$work/console.exe")"

step "verify checks the whole launcher and names each damage"
status=0
out=$("$pack" verify "$work/console.exe" --ca-file "$work/cert.pem") || status=$?
echo "$out"
[ "$status" = 0 ] || fail "verify of the signed launcher ended with $status"
expect_contains "verify: the index" "$out" "index: agrees with the block (2 records)"
expect_contains "verify: the image checksum" "$out" "agrees with the bytes"
expect_contains "verify: the signature" "$out" "signature: verified"
list=$("$pack" list "$work/console.exe")
block_offset=$(echo "$list" | sed -n 's/.* at offset \([0-9]*\),.*/\1/p')
block_length=$(echo "$list" | sed -n "s/^'.*': block of \([0-9]*\) bytes at offset.*/\1/p")
[ -n "$block_offset" ] && [ -n "$block_length" ] || fail "no block offset and length in: $list"
index=$((((block_offset + block_length + 7) / 8) * 8 + 8))
size=$(stat -c %s "$work/console.exe")
# <name> <offset> <the line verify must show>: a copy with one byte changed there.
damaged() {
  local copy=$work/damaged-$1.exe byte status=0 out
  cp "$work/console.exe" "$copy"
  byte=$(od -An -tu1 -j "$2" -N1 "$copy" | tr -d ' ')
  printf "$(printf '\\%03o' $(((byte + 1) % 256)))" | dd of="$copy" bs=1 seek="$2" conv=notrunc status=none
  out=$("$pack" verify "$copy" --ca-file "$work/cert.pem") || status=$?
  echo "$out"
  [ "$status" = 1 ] || fail "verify of a launcher with a damaged $1 ended with $status, expected 1"
  expect_contains "verify: a damaged $1" "$out" "$3"
}
damaged index $((index + 48 + 4)) "index: its record 1 ('prpbe.exe') is not the archive's"
damaged code $((4096 + 64)) "checksum: the header says"
damaged signature $((size - 100)) "signature: damaged"

finish_checks
rm -rf "$work/tree-1" "$work/elsewhere"
