#!/usr/bin/env bash
# Checks every file's includes against its folder's rule, sets up the machine if needed, builds
# everything and runs every test: the native tests of the portable code (with AddressSanitizer
# and UBSan), a short fuzzing run, then the Windows tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
# The floor plan first: it takes a second and names the file and line of an include out of place.
python3 scripts/check_includes.py
bash scripts/setup.sh

cmake --preset native >/dev/null
cmake --build --preset native
ctest --preset native

# A short run of each fuzzer (20 s): a finding fails the run, after the Windows tests.
status=0
bash scripts/fuzz.sh 20 || status=$?

cmake --preset windows >/dev/null
cmake --build --preset windows
ctest --preset windows || status=$?
# The Wine server of the test prefix would otherwise linger for a minute.
WINEPREFIX=$PWD/build/windows/wineprefix wineserver -k 2>/dev/null || true
exit $status
