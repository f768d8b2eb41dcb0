#!/usr/bin/env bash
# Sets up the machine if needed, builds the launcher and the example application, packs the
# example into a launcher and runs it under Wine with a few arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target example_launcher
export WINEPREFIX=$PWD/build/windows/wineprefix
launcher=build/windows/examples/pyxaro-example.exe
echo "Running $launcher under Wine:"
status=0
cmake/wine-run.sh "$launcher" "hello world" 'quote"d' "$@" || status=$?
wineserver -k 2>/dev/null || true
echo "exit code: $status"
exit $status
