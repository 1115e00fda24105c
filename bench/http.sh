#!/usr/bin/env bash
# Requests per second of the not-found reply (GET /nothing) on keep-alive connections, at 64
# and at 256 connections, against the built service started here in release mode.
#   bench/http.sh [path/to/vellomarch]   (default: the first of build/, build-http/)
# Settings through the environment: DURATION (10s), THREADS (4), CONNECTION_COUNTS ("64 256").
# When port 3020 is taken on this machine the service runs in a private network namespace
# (needs root), so the figures never come from another process on that port.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
duration=${DURATION:-10s}
threads=${THREADS:-4}
counts=${CONNECTION_COUNTS:-64 256}

binary=${1:-}
if [[ -z $binary ]]; then
  for candidate in "$root/build/vellomarch" "$root/build-http/vellomarch"; do
    [[ -x $candidate ]] && { binary=$candidate; break; }
  done
fi
[[ -n $binary && -x $binary ]] || { echo "http.sh: no service binary; build the vellomarch target" >&2; exit 2; }
command -v wrk > /dev/null || { echo "http.sh: wrk is missing (apt-get install -y wrk)" >&2; exit 2; }

port_taken() { (exec 3<> /dev/tcp/127.0.0.1/3020) 2> /dev/null; }

if [[ -z ${HTTP_BENCH_INSIDE:-} ]] && port_taken; then
  echo "http.sh: port 3020 is taken here; running in a private network namespace" >&2
  exec unshare -n env HTTP_BENCH_INSIDE=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$binary"
fi

log=$(mktemp /tmp/http-bench-XXXXXX.log)
EVENTS_MODE=release "$binary" > /dev/null 2> "$log" &
pid=$!
trap 'kill "$pid" 2> /dev/null; wait "$pid" 2> /dev/null; rm -f "$log"' EXIT

for _ in $(seq 100); do
  port_taken && break
  kill -0 "$pid" 2> /dev/null || { echo "http.sh: the service ended:" >&2; cat "$log" >&2; exit 1; }
  sleep 0.05
done
status=$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:3020/nothing)
[[ $status == 404 ]] || { echo "http.sh: GET /nothing answered $status, not 404" >&2; exit 1; }

echo "service: $binary (pid $pid, release mode, $(nproc) cores)"
declare -A rates
for c in $counts; do
  echo "== GET /nothing: $c connections, $threads threads, $duration"
  out=$(wrk --latency -t"$threads" -c"$c" -d"$duration" http://127.0.0.1:3020/nothing)
  echo "$out"
  rates[$c]=$(awk '/^Requests\/sec:/ {print $2}' <<< "$out")
  # Every reply is a 404; socket errors would mean dropped connections.
  if grep -q 'Socket errors' <<< "$out"; then echo "http.sh: socket errors at $c connections" >&2; fi
  echo
done

echo "summary (requests/s):"
for c in $counts; do printf '  %4s connections  %s\n' "$c" "${rates[$c]}"; done
if [[ -s $log ]]; then echo "service standard error:" >&2; cat "$log" >&2; fi
