#!/usr/bin/env bash
# Request heads of about 1 MiB against the service: the service's CPU time per such head,
# and the latency of an ordinary request (GET /nothing) while clients keep sending them.
#   bench/large_heads.sh [binary [baseline-binary]]   (default: build/vellomarch)
# The clients are bench/head_flood.cpp (the bench_head_flood target, taken from the build
# directory beside the first binary). For each head shape (349,000 empty header lines, or one
# header line of 1,048,000 bytes) and each binary, in turn:
#   1. the probe alone: wrk, PROBE_CONNECTIONS keep-alive connections on GET /nothing;
#   2. the heads alone: wrk, CLIENTS connections each sending one large head after another;
#      the service's CPU time (user + system, from /proc) over the replies they got;
#   3. both at once: the probe's latency while the heads arrive.
# With a baseline binary (another revision) both run in the same round, one after the
# other, and the summary gives the ratios. Settings through the environment: CLIENTS (16),
# PROBE_CONNECTIONS (4), DURATION (10s, whole seconds), SHAPES ("lines line").
# Runs in a private network namespace (needs root), the service in release mode.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
binary=$(realpath "${1:-$root/build/vellomarch}")
baseline=${2:+$(realpath "$2")}
clients=${CLIENTS:-16}
probe_connections=${PROBE_CONNECTIONS:-4}
duration=${DURATION:-10s}
seconds=${duration%s}
shapes=${SHAPES:-lines line}

flood=$(dirname "$binary")/bench/bench_head_flood
for b in "$binary" $baseline "$flood"; do
  [[ -x $b ]] || { echo "large_heads.sh: no $b; build the vellomarch and bench_head_flood targets" >&2; exit 2; }
done
command -v wrk > /dev/null || { echo "large_heads.sh: wrk is missing (apt-get install -y wrk)" >&2; exit 2; }

if [[ -z ${LARGE_HEADS_INSIDE:-} ]]; then
  [[ $(id -u) == 0 ]] || { echo "large_heads.sh: needs root for unshare -n" >&2; exit 2; }
  exec unshare -n env LARGE_HEADS_INSIDE=1 bash "$0" "$binary" $baseline
fi
ip link set lo up

work=$(mktemp -d /tmp/large-heads.XXXXXX)
pid=
cleanup() {
  [[ -n $pid ]] && { kill "$pid" 2> /dev/null; wait "$pid" 2> /dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

url=http://127.0.0.1:3020/nothing
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Latency percentile from wrk --latency output, in milliseconds.
percentile() {
  awk -v p="$1" '$1 == p {
    v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
    printf "%.2f", (unit == "us" ? v / 1000 : unit == "s" ? v * 1000 : v) }' "$2"
}

start_service() {
  env -i PATH="$PATH" EVENTS_MODE=release "$1" > /dev/null 2> "$work/err" &
  pid=$!
  for _ in $(seq 200); do
    (exec 3<> /dev/tcp/127.0.0.1/3020) 2> /dev/null && return 0
    kill -0 "$pid" 2> /dev/null || { echo "large_heads.sh: the service ended" >&2; cat "$work/err" >&2; exit 1; }
    sleep 0.05
  done
  echo "large_heads.sh: nothing listens on port 3020" >&2
  exit 1
}
stop_service() {
  kill "$pid"
  wait "$pid" 2> /dev/null || true
  pid=
}

declare -A result
# measure LABEL BINARY SHAPE
measure() {
  local label=$1 shape=$3
  start_service "$2"
  wrk --latency -t1 -c"$probe_connections" -d"$duration" "$url" > "$work/idle"
  local before after heads
  before=$(cpu_ticks "$pid")
  heads=$("$flood" "$shape" "$clients" "$seconds")
  after=$(cpu_ticks "$pid")
  "$flood" "$shape" "$clients" "$seconds" > /dev/null &
  local flood_pid=$!
  wrk --latency -t1 -c"$probe_connections" -d"$duration" "$url" > "$work/loaded"
  wait "$flood_pid"
  stop_service
  local per_head
  per_head=$(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v n="$heads" \
    'BEGIN { printf "%.1f", (n > 0 ? t / hz / n * 1000 : 0) }')
  result[$label.$shape]="$heads $per_head $(percentile 50% "$work/idle") $(percentile 99% "$work/idle") $(percentile 50% "$work/loaded") $(percentile 99% "$work/loaded")"
  printf '%-9s %-6s heads %6s  CPU/head %7s ms  probe p50/p99 alone %6s/%-7s with heads %7s/%-8s ms\n' \
    "$label" "$shape" ${result[$label.$shape]}
}

echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); $clients clients sending heads, $probe_connections probe connections, $duration per phase"
for shape in $shapes; do
  [[ -n $baseline ]] && measure baseline "$baseline" "$shape"
  measure new "$binary" "$shape"
done

[[ -z $baseline ]] && exit 0
echo
echo "ratios baseline/new: CPU per head, probe p50 with heads"
for shape in $shapes; do
  read -r _ bc _ _ bp _ <<< "${result[baseline.$shape]}"
  read -r _ nc _ _ np _ <<< "${result[new.$shape]}"
  awk -v s="$shape" -v bc="$bc" -v nc="$nc" -v bp="$bp" -v np="$np" \
    'BEGIN { printf "%-6s CPU per head %.1f, probe p50 %.1f\n", s, (nc > 0 ? bc / nc : 0), (np > 0 ? bp / np : 0) }'
done
