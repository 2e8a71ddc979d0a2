#!/usr/bin/env bash
# A short run of every libFuzzer program built by make fuzz: FUZZ_SECONDS
# each (default 30), JOBS programs at a time. Each program starts from its
# seeds (fuzz/corpus/<name>, left as they are) with its dictionary when it has
# one (fuzz/<name>.dict), in a folder of its own under <build>/check/<name>,
# which keeps its log, the inputs it found and any crash, leak or time-out
# input. A program that finds one fails the run, and its log's end is shown.
# A program still running FUZZ_GRACE seconds (default 120) past its time (its
# seeds' first pass, a stuck input libFuzzer's own -timeout did not end) is
# killed, and fails the run too.
#
# Usage: scripts/fuzz-check.sh [build folder]   (default build-fuzz)
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build-fuzz}" && pwd)"
seconds="${FUZZ_SECONDS:-30}"
grace="${FUZZ_GRACE:-120}"
jobs="${JOBS:-4}"
check="$build/check"

programs=("$build"/fuzz/*_fuzz)
if [ ! -x "${programs[0]}" ]; then
  echo "fuzz-check: no fuzz programs in $build/fuzz (run make fuzz)" >&2
  exit 1
fi

rm -rf "$check"
mkdir -p "$check"

run_one() {
  local program="$1" name work
  name="$(basename "$program" _fuzz)"
  work="$check/$name"
  mkdir -p "$work/found"
  local args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$work/")
  [ -f "$root/fuzz/$name.dict" ] && args+=(-dict="$root/fuzz/$name.dict")
  # The program's own files (logs, scratch) stay in its folder.
  (cd "$work" && timeout -k 10 "$((seconds + grace))" \
     "$program" "${args[@]}" "$work/found" "$root/fuzz/corpus/$name" >"$work/log" 2>&1)
  local status=$?
  local runs
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$')"
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "FAILED  $name (still running $((seconds + grace))s after its start: killed)"
    tail -n 40 "$work/log"
    return 1
  fi
  if [ "$status" -ne 0 ]; then
    echo "FAILED  $name (exit $status)"
    tail -n 40 "$work/log"
    ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* 2>/dev/null
    return 1
  fi
  echo "ok      $name: ${runs:-?} runs in ${seconds}s"
}
export -f run_one
export check seconds grace root

printf '%s\n' "${programs[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}
status=$?
if [ "$status" -ne 0 ]; then
  echo "fuzz-check: a fuzz program found a fault (inputs and logs in $check)" >&2
  exit 1
fi
echo "fuzz-check: ${#programs[@]} programs, no finding"
