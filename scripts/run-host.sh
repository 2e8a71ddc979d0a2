#!/usr/bin/env bash
# make run: the host in its window with the whole road around it, on this
# machine only. Builds the host and its simulators, seeds a working folder
# under the build folder with merchant parameters that let the services
# start, starts the gateway simulator on 127.0.0.1 (standing in for the
# processor) and the provisioning simulator (for Setup > Load New
# Parameters), starts the host pointed at them, and, once the host listens,
# two simulated lanes that each send a sale every few seconds. Closing the
# window stops them all; so does Ctrl-C, a closed terminal or a kill of this
# script, which ask the host once to end in order (as File > Exit does) and
# stop the rest after it. Without a display it says what to do instead and
# fails; it fails too when the host ends with an error.
#
# Environment: BUILD_DIR (default build), JOBS, LANE_PORT (default 9000),
# SALE_EVERY_MS (default 3000).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

# The window needs a display (X, or Wayland); without one the program could
# only refuse to start, after the build and the simulators.
case "${QT_QPA_PLATFORM:-}" in
  "" | xcb* | wayland*)
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "make run: there is no display to show the host's window on (DISPLAY is not set)." >&2
      echo "Run it on a desktop or X display, under a virtual X server (xvfb-run -a make run)," >&2
      echo "or, on a server without a display, run the host without its window: tools/headless_host" >&2
      echo "(see \"Headless host\" in README.md)." >&2
      exit 1
    fi
    ;;
esac
build=$(cd "$root" && mkdir -p "${BUILD_DIR:-build}" && cd "${BUILD_DIR:-build}" && pwd)
jobs=${JOBS:-$(nproc)}
lane_port=${LANE_PORT:-9000}
every_ms=${SALE_EVERY_MS:-3000}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DHOST_SANITIZE=ON -DHOST_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target pellmoor gateway_simulator lane_simulator merchant_parameters \
  provisioning_simulator

work="$build/run"
mkdir -p "$work"
cd "$work"
# Leaks of the windowing libraries at exit are theirs; the tests check ours.
export ASAN_OPTIONS=detect_leaks=0

# Parameters a merchant's download would bring: acquirer, merchant id, the
# processor's duplicate check on, retail, certificate checks, a 3 s connect
# time-out, no EMV, one merchant id; IP only (parameter 12 unset).
params=(1=123456 2=123456789012 3=N 4=0 9=Y 16=3 17=0 20=N)
"$build/tools/merchant_parameters" "${params[@]}"

children=()
host_pid=
stop_all() {
  trap - EXIT INT TERM HUP
  # The host first, should this script end while it runs; the rest after it.
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    kill -TERM "$host_pid" 2>/dev/null || true
    while kill -0 "$host_pid" 2>/dev/null; do wait "$host_pid" || true; done
  fi
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# A simulator's port, from the first line of its log ("<what> on
# 127.0.0.1:<port>...") once it is there; that line is shown too.
simulator_port() {
  local pid=$1 log=$2 first=$3
  until grep -q "^$first" "$log"; do
    kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; exit 1; }
    sleep 0.2
  done
  head -n 1 "$log" >&2
  sed -n '1s/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log"
}

# The simulators run in sessions of their own, as the host does (below), so
# that Ctrl-C and a closed terminal do not end them under the host's stop:
# they are stopped after it. The gateway simulator on a free port; its first
# line names the port.
setsid "$build/tools/gateway_simulator" --ca-file "$work/gateway-ca.pem" >"$work/gateway.log" 2>&1 &
gateway_pid=$!
children+=("$gateway_pid")
gateway_port=$(simulator_port "$gateway_pid" "$work/gateway.log" 'gateway simulator on')

# The provisioning simulator on a free port, serving the same parameters and
# two lane ids, so a download in the setup dialog keeps the services working.
provisioning_args=()
for param in "${params[@]}" '24=101$102'; do provisioning_args+=(--param "$param"); done
setsid "$build/tools/provisioning_simulator" "${provisioning_args[@]}" >"$work/provisioning.log" 2>&1 &
provisioning_pid=$!
children+=("$provisioning_pid")
provisioning_port=$(simulator_port "$provisioning_pid" "$work/provisioning.log" 'provisioning simulator on')

# In a session of its own, so that Ctrl-C and a closed terminal do not reach
# it: this script asks it to end, exactly once (a second signal would end it
# at once, without its orderly stop), and stops what is left after it.
setsid "$build/pellmoor" --primary "localhost:$gateway_port" --secondary "localhost:$gateway_port" \
  --ca-file "$work/gateway-ca.pem" --lane-port "$lane_port" --provisioning "localhost:$provisioning_port" &
host_pid=$!
trap 'kill -TERM "$host_pid" 2>/dev/null || true' INT TERM HUP

# The lanes start once the host listens, so their first connection is served:
# the lane port in the kernel's table of listening sockets, looked at every
# tenth of a second for at most 30 s (the host may be waiting for a person's
# answer to its Retry? question) or until the host has ended.
listening() {
  grep -qE "^ *[0-9]+: [0-9A-F]+:$(printf '%04X' "$lane_port") [0-9A-F]+:[0-9A-F]+ 0A " \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null
}
for _ in $(seq 300); do
  if listening || ! kill -0 "$host_pid" 2>/dev/null; then break; fi
  sleep 0.1
done

# A lane that sells every few seconds; it logs in again whenever the host
# was not (yet) listening or restarted its services.
sale='TStream=Transaction|MerchantID=1|ClientID=C1|TranType=Credit|TranCode=Sale|InvoiceNo=%s|RefNo=17|OperatorID=OP7|Purchase=%s|AcctNo=4111111111111111|ExpDate=1225'
lane() {
  local n=$1 sim=""
  # Ended by this script (TERM) once the host has ended; Ctrl-C or a closed
  # terminal must not end the loop and leave its simulator running.
  trap '' INT HUP
  trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; exit 0' TERM
  while kill -0 "$host_pid" 2>/dev/null; do
    # shellcheck disable=SC2059
    "$build/tools/lane_simulator" --port "$lane_port" --header "L$n" --repeat 1000000 --every-ms "$every_ms" \
      "$(printf "$sale" "lane$n" "1$n.00")" >>"$work/lane$n.log" 2>&1 &
    sim=$!
    wait "$sim" || true
    sim=""
    sleep 2 &
    wait $! || true
  done
}
lane 1 &
children+=("$!")
lane 2 &
children+=("$!")

echo "The host runs in its window (working folder $work); close it to stop everything."
# A signal to this script cuts a wait short while the host still stops; the
# last wait gives the host's own status. make run fails when the host did (it
# could not open its window, say).
while kill -0 "$host_pid" 2>/dev/null; do wait "$host_pid" || true; done
status=0
wait "$host_pid" || status=$?
if [ "$status" -ne 0 ]; then echo "make run: the host ended with status $status." >&2; fi
exit "$status"
