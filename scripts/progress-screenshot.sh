#!/usr/bin/env bash
# Makes docs/progress-window.png, the picture of the progress window in docs/settings.md: the
# progress tests' slowed launcher (build/windows/tests/bin/progress_slow.exe, from the Windows
# build) runs under Wine on a virtual X server, and the window is cut out of a picture of the
# screen. A throwaway Wine prefix draws its own title bars (there is no window manager to do it).
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=$PWD/build/windows/tests/bin/progress_slow.exe
[ -f "$launcher" ] || { echo "build the Windows tests first: $launcher is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine wineboot -i >/dev/null 2>&1
for value in Decorated Managed; do
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v "$value" /t REG_SZ /d N /f >/dev/null 2>&1
done
mkdir "$work/app"
cp "$launcher" "$work/app/"
cat >"$work/shoot.sh" <<'SHOOT'
set -eu
wine "$1/app/progress_slow.exe" >/dev/null 2>&1 &
id=
for _ in $(seq 100); do
  id=$(xwininfo -name "Harbor Chart" 2>/dev/null | awk '/Window id/ {print $4}')
  [ -n "$id" ] && break
  sleep 0.1
done
[ -n "$id" ] || { echo "no progress window appeared" >&2; exit 1; }
sleep 0.3
geometry=$(xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
  /Width/ {w=$2} /Height/ {h=$2} END {print w "x" h "+" x "+" y}')
import -window root "$1/screen.png"
convert "$1/screen.png" -crop "$geometry" +repage -strip -define png:compression-level=9 \
  docs/progress-window.png
wait
SHOOT
bash tests/windows/progress/with_display.sh bash "$work/shoot.sh" "$work"
echo "wrote docs/progress-window.png"
