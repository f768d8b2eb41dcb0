#!/usr/bin/env bash
# One step from a fresh Debian 12 machine to `pyxaro-pack` on the PATH, as root:
#   1. the set-up (scripts/setup.sh: compilers, Wine, the zstd and libdeflate sources);
#   2. the host tools built once, in build/host;
#   3. installed with `cmake --install` into PREFIX (default /usr/local): pyxaro-pack in
#      PREFIX/bin, the tools themselves in PREFIX/lib/pyxaro-onefile;
#   4. the launcher compiled into the per-user build cache (~/.cache/pyxaro-onefile) by a build
#      of a tiny application, so that the first build of your own application only packs and
#      links.
# The steps' output goes to build/install.log; here each step says how long it took. Run it
# again after pulling a new version; steps with nothing to do take seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${PREFIX:-/usr/local}
mkdir -p build
log=$PWD/build/install.log
: >"$log"

# shellcheck source=scripts/step.sh
source scripts/step.sh

warm_up() { # <pyxaro-pack>: a build of a program that does nothing, into a folder removed after
  local folder
  folder=$(mktemp -d)
  mkdir "$folder/app"
  printf 'int main(void) { return 0; }\n' >"$folder/app.c"
  x86_64-w64-mingw32-gcc-posix "$folder/app.c" -o "$folder/app/app.exe" &&
    "$1" build "$folder/app" --program app.exe --product warm-up --output "$folder/warm-up.exe"
  local status=$?
  rm -rf "$folder"
  return $status
}

step "set-up: packages and sources (scripts/setup.sh)" bash scripts/setup.sh
step "the host tools, in build/host" \
  bash -c 'cmake --preset host >/dev/null && cmake --build --preset host'
step "installed into $prefix" cmake --install build/host --prefix "$prefix"
step "the launcher compiled into the build cache" warm_up "$prefix/bin/pyxaro-pack"
echo "pyxaro-pack is $prefix/bin/pyxaro-pack ($("$prefix/bin/pyxaro-pack" --version)); the log is $log"
case ":$PATH:" in
*":$prefix/bin:"*) ;;
*) echo "note: $prefix/bin is not on your PATH" ;;
esac
