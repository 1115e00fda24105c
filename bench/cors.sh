#!/usr/bin/env bash
# Requests per second of the cross-origin paths against a running service: the preflight
# (OPTIONS /events) and an allowed GET /events, both from the front end's origin.
#   bench/cors.sh [base-url]   (default http://localhost:3020)
# Settings through the environment: CONNECTIONS (64), THREADS (4), DURATION (10s).
set -euo pipefail

base=${1:-http://localhost:3020}
connections=${CONNECTIONS:-64}
threads=${THREADS:-4}
duration=${DURATION:-10s}
here=$(cd "$(dirname "$0")" && pwd)

# Load goes to this machine only.
case "$base" in
  http://localhost:*|http://localhost/*|http://localhost|http://127.*|http://\[::1\]*) ;;
  *) echo "cors.sh: $base is not a loopback address" >&2; exit 2 ;;
esac

# Each script counts replies of another status: a count above zero means the figure is not
# that of the path under test (a 403, a 404, a failing database).
run() {
  local name=$1 script=$2
  echo "== $name: $connections connections, $threads threads, $duration"
  wrk --latency -t"$threads" -c"$connections" -d"$duration" -s "$script" "$base/events"
  echo
}

curl -fsS -o /dev/null -X OPTIONS -H 'Origin: http://localhost:3021' "$base/events" || {
  echo "cors.sh: no preflight answer from $base" >&2
  exit 1
}

run "preflight OPTIONS /events" "$here/cors_preflight.lua"
run "allowed GET /events" "$here/cors_get.lua"
