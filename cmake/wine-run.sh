#!/usr/bin/env bash
# Runs a Windows program under Wine in a throwaway prefix inside the build tree.
# WINEPREFIX may be set by the caller; otherwise it is <build>/wineprefix next to the program's tree.
set -u
if [ -z "${WINEPREFIX:-}" ]; then
  dir=$(cd "$(dirname "$1")" && pwd)
  # Walk up to the build tree's root, marked by CMakeCache.txt.
  root=$dir
  while [ "$root" != / ] && [ ! -f "$root/CMakeCache.txt" ]; do root=$(dirname "$root"); done
  [ "$root" = / ] && root=$dir
  export WINEPREFIX=$root/wineprefix
fi
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
(
  flock 9
  # Start the server and Wine's own services first, detached from every stream of ours: a
  # service that a test program starts would inherit its output pipes and keep ctest waiting
  # until the server exits. The server stays up for 60 s after its last client, so the next
  # test program pays for none of this. (When a server is running already, -p does nothing.)
  if wineserver -p 60 </dev/null >/dev/null 2>&1 9>&-; then
    if [ -f "$WINEPREFIX/system.reg" ]; then
      wine wineboot </dev/null >/dev/null 2>&1 9>&-
    else
      wine wineboot -i </dev/null >/dev/null 2>&1 9>&-
    fi
  fi
) 9>"$WINEPREFIX.lock"
# The program's output reaches our streams through files rather than directly: a process that
# a test starts and then ends while it is still starting up can stay behind under Wine, stuck,
# holding every stream it inherited; with ctest's pipe among them, ctest would wait for ever.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
wine "$@" >"$out" 2>"$err"
status=$?
cat "$out"
cat "$err" >&2
exit $status
