#!/usr/bin/env bash
# Installs pyxaro-pack if needed (scripts/install.sh), compiles the example application
# (examples/app: a program, the DLL it imports, a data file in a subfolder), packs it into a
# launcher with `pyxaro-pack build` and runs it under Wine with a few arguments. Prints a short
# summary; what the steps print goes to build/run-example.log.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${PREFIX:-/usr/local}
pack=$prefix/bin/pyxaro-pack
if [ ! -x "$pack" ] || [ "${PYXARO_REINSTALL:-0}" = 1 ]; then
  bash scripts/install.sh
fi
work=$PWD/build/example
log=$PWD/build/run-example.log
mkdir -p "$work"
: >"$log"

# shellcheck source=scripts/step.sh
source scripts/step.sh

# The example as examples/CMakeLists.txt stages it for the Windows build: the program, its DLL
# beside it, the data file below.
compile_example() {
  local cxx=(x86_64-w64-mingw32-g++-posix -static -static-libgcc -static-libstdc++ -DUNICODE
             -D_UNICODE) app=$work/app
  rm -rf "$app" && mkdir -p "$app/data"
  "${cxx[@]}" -shared -DBUILDING_GREETING examples/app/greeting.cpp -o "$app/greeting.dll" \
    -Wl,--out-implib,"$work/libgreeting.a" &&
    "${cxx[@]}" -municode examples/app/main.cpp -o "$app/pyxaro-example-app.exe" -L"$work" \
      -lgreeting -lshell32 &&
    cp examples/app/data/message.txt "$app/data/"
}

step "the example application, compiled" compile_example
step "packed into build/example/pyxaro-example.exe" \
  "$pack" build "$work/app" --program pyxaro-example-app.exe --product PyxaroExample \
  --version 1.0 --output "$work/pyxaro-example.exe"
export WINEPREFIX=$PWD/build/example/wineprefix
echo "Running it under Wine (its first start in a new Wine prefix takes a few seconds):"
status=0
cmake/wine-run.sh "$work/pyxaro-example.exe" "hello world" 'quote"d' "$@" || status=$?
wineserver -k 2>/dev/null || true
echo "exit code: $status"
exit $status
