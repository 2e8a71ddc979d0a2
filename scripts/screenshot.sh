#!/usr/bin/env bash
# Takes docs/screenshot.png: the host's window with traffic in it, as make run
# shows it, on a virtual X server (Xvfb, installed here only for this). With
# no window manager there is no title bar; the list is the picture.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" xvfb x11-apps netpbm
build=$(cd "$root" && mkdir -p "${BUILD_DIR:-build}" && cd "${BUILD_DIR:-build}" && pwd)
display=":${SCREEN_NUMBER:-97}"
lines=${TRAFFIC_LINES:-8}

Xvfb "$display" -screen 0 600x380x24 -nolisten tcp &
xvfb=$!
run=""
cleanup() {
  # The host and the simulators end before the X server does.
  if [ -n "$run" ]; then
    kill "$run" 2>/dev/null || true
    wait "$run" 2>/dev/null || true
  fi
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

export DISPLAY=$display QT_QPA_PLATFORM=xcb
until xwd -root -silent >/dev/null 2>&1; do sleep 0.2; done
rm -f "$build"/run/lane*.log
SALE_EVERY_MS=1500 LANE_PORT=${LANE_PORT:-9000} bash "$root/scripts/run-host.sh" &
run=$!

# Each approved sale is two traffic lines; wait until the list shows enough.
until [ "$(cat "$build"/run/lane*.log 2>/dev/null | grep -c ' Approved ')" -ge $((lines / 2)) ]; do
  kill -0 "$run" 2>/dev/null || { echo "make run ended early" >&2; exit 1; }
  sleep 1
done
sleep 1
mkdir -p "$root/docs"
xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$root/docs/screenshot.png"
echo "wrote $root/docs/screenshot.png"
