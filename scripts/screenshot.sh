#!/usr/bin/env bash
# Takes docs/screenshot.png: the host's window with traffic in it, as make run
# shows it, framed by a window manager (Openbox) on a virtual X server (Xvfb),
# which install-deps.sh installs for the screen tests anyway. The picture is
# the window with its title bar, where the online state and the counts show.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" x11-apps x11-utils netpbm
build=$(cd "$root" && mkdir -p "${BUILD_DIR:-build}" && cd "${BUILD_DIR:-build}" && pwd)
display=":${SCREEN_NUMBER:-97}"
lines=${TRAFFIC_LINES:-8}

Xvfb "$display" -screen 0 800x600x24 -nolisten tcp &
xvfb=$!
wm=""
run=""
cleanup() {
  # The host and the simulators end before the window manager and the X
  # server do.
  if [ -n "$run" ]; then
    kill "$run" 2>/dev/null || true
    wait "$run" 2>/dev/null || true
  fi
  if [ -n "$wm" ]; then kill "$wm" 2>/dev/null || true; fi
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

export DISPLAY=$display QT_QPA_PLATFORM=xcb
until xwd -root -silent >/dev/null 2>&1; do sleep 0.2; done
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# The window manager is up once it has announced itself on the root window.
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  kill -0 "$wm" 2>/dev/null || { echo "openbox ended early" >&2; exit 1; }
  sleep 0.2
done
rm -f "$build"/run/lane*.log
SALE_EVERY_MS=1500 LANE_PORT=${LANE_PORT:-9000} bash "$root/scripts/run-host.sh" &
run=$!

# Each approved sale is two traffic lines; wait until the list shows enough.
until [ "$(cat "$build"/run/lane*.log 2>/dev/null | grep -c ' Approved ')" -ge $((lines / 2)) ]; do
  kill -0 "$run" 2>/dev/null || { echo "make run ended early" >&2; exit 1; }
  sleep 1
done
sleep 1

# The host's window, then the window manager's frame around it: its
# ancestor just below the root.
rootid=$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')
window=$(xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) ".*Quillon.*("pellmoor" .*/\1/p' | head -n 1)
[ -n "$window" ] || { echo "the host's window is not there" >&2; exit 1; }
parent_of() { xwininfo -children -id "$1" | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p'; }
frame=$window
while [ "$(parent_of "$frame")" != "$rootid" ]; do frame=$(parent_of "$frame"); done

mkdir -p "$root/docs"
xwd -id "$frame" -silent | xwdtopnm 2>/dev/null | pnmtopng >"$root/docs/screenshot.png"
echo "wrote $root/docs/screenshot.png"
