#!/usr/bin/env bash
# with_display.sh <command> [arguments...]
# Runs the command with DISPLAY set to a virtual X server of its own: Xvfb on a free display
# number (it names the number it took once it is ready), stopped when the command ends. Under
# Wine a program's windows go to that server, where the tests find them through the Win32 API.
# Wine's desktop process binds to the display of the program that first needs it, and lives as
# long as the prefix's server: the caller gives a WINEPREFIX used by nothing else, whose server
# is ended here with the X server, so that every run starts a desktop on its own display.
set -u
: "${WINEPREFIX:?with_display.sh needs a WINEPREFIX of its own}"
ready=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$ready" </dev/null >/dev/null 2>&1 &
server=$!
trap 'wineserver -k 2>/dev/null; kill $server 2>/dev/null; wait $server 2>/dev/null; rm -f "$ready"' EXIT
for _ in $(seq 200); do
  [ -s "$ready" ] && break
  kill -0 $server 2>/dev/null || { echo "with_display.sh: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$ready" ] || { echo "with_display.sh: Xvfb named no display within 10 s" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$ready")
"$@"
