#!/usr/bin/env bash
# What the request log costs: requests/s of the not-found reply (GET /nothing, keep-alive)
# with wrk, from the same engine without any middleware, with the recovery only, and with
# the request log and the recovery writing to a file; then the real service, its standard
# output to a file as well.
#   bench/log_cost.sh [build-dir]   (default: build; needs vellomarch and bench/bench_engine_server)
# Settings through the environment: CONNECTIONS (64), THREADS (4), DURATION (10s), ROUNDS
# (3: the four runs are repeated in turn, and the median of each is reported, since other
# load on the machine moves single figures a lot).
# Besides requests/s it reports the server's CPU time per request (user + system, from
# /proc), which other load on a shared machine moves far less than the throughput.
# Runs in a private network namespace (needs root): port 3020 may be taken on the machine,
# and the load stays on a loopback of its own.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(realpath "${1:-$root/build}")
connections=${CONNECTIONS:-64}
threads=${THREADS:-4}
duration=${DURATION:-10s}
rounds=${ROUNDS:-3}
engine=$build/bench/bench_engine_server
service=$build/vellomarch

for binary in "$engine" "$service"; do
  [[ -x $binary ]] || { echo "log_cost.sh: no $binary; build the vellomarch and bench_engine_server targets" >&2; exit 2; }
done
command -v wrk > /dev/null || { echo "log_cost.sh: wrk is missing (apt-get install -y wrk)" >&2; exit 2; }

if [[ -z ${LOG_COST_INSIDE:-} ]]; then
  [[ $(id -u) == 0 ]] || { echo "log_cost.sh: needs root for unshare -n" >&2; exit 2; }
  exec unshare -n env LOG_COST_INSIDE=1 bash "$0" "$build"
fi
ip link set lo up

work=$(mktemp -d /tmp/log-cost.XXXXXX)
pid=
cleanup() {
  [[ -n $pid ]] && { kill "$pid" 2> /dev/null; wait "$pid" 2> /dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

wait_port() {
  for _ in $(seq 200); do
    (exec 3<> "/dev/tcp/127.0.0.1/$1") 2> /dev/null && return 0
    kill -0 "$pid" 2> /dev/null || { echo "log_cost.sh: the server ended" >&2; cat "$work/err" >&2; exit 1; }
    sleep 0.05
  done
  echo "log_cost.sh: nothing listens on port $1" >&2
  exit 1
}

declare -A figures cpu
# User and system time of a process so far, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# run NAME PORT COMMAND...: starts the server (standard output to $work/NAME.out), loads
# it, stops it.
run() {
  local name=$1 port=$2
  shift 2
  env -i PATH="$PATH" EVENTS_MODE=release "$@" > "$work/$name.out" 2> "$work/err" &
  pid=$!
  wait_port "$port"
  echo "== $name: $connections connections, $threads threads, $duration"
  local ticks_before ticks_after
  ticks_before=$(cpu_ticks "$pid")
  wrk -t"$threads" -c"$connections" -d"$duration" "http://127.0.0.1:$port/nothing" | tee "$work/wrk"
  ticks_after=$(cpu_ticks "$pid")
  kill "$pid"
  wait "$pid" 2> /dev/null || true
  pid=
  figures[$name]+="$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk") "
  local requests per_request
  requests=$(awk '/ requests in / {print $1}' "$work/wrk")
  per_request=$(awk -v t=$((ticks_after - ticks_before)) -v hz="$(getconf CLK_TCK)" -v n="$requests" \
    'BEGIN {printf "%.2f", t / hz / n * 1e6}')
  cpu[$name]+="$per_request "
  echo "server CPU per request: $per_request µs"
  local lines
  lines=$(grep -c '^\[EVENTS\] ' "$work/$name.out" || true)
  echo "log lines written: $lines ($(du -h "$work/$name.out" | cut -f1))"
  rm -f "$work/$name.out"
  echo
}

names=(engine-bare engine-recovery engine-log service)
for round in $(seq "$rounds"); do
  echo "#### round $round of $rounds"
  run engine-bare 3101 "$engine" 3101 bare
  run engine-recovery 3102 "$engine" 3102 recovery
  run engine-log 3103 "$engine" 3103 log
  # No database is needed for the not-found reply; PGPORT points nowhere.
  run service 3020 env PGPORT=1 "$service"
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
declare -A middle middle_cpu
echo "== GET /nothing, $connections connections ($(nproc) cores): median, then each round"
printf '%-16s %12s %18s\n' "" "requests/s" "CPU µs/request"
for name in "${names[@]}"; do
  middle[$name]=$(median <<< "${figures[$name]}")
  middle_cpu[$name]=$(median <<< "${cpu[$name]}")
  printf '%-16s %12.0f %18.2f   (%s; %s)\n' "$name" "${middle[$name]}" "${middle_cpu[$name]}" \
    "${figures[$name]% }" "${cpu[$name]% }"
done
awk -v bare="${middle[engine-bare]}" -v rec="${middle[engine-recovery]}" -v logged="${middle[engine-log]}" \
  -v cbare="${middle_cpu[engine-bare]}" -v crec="${middle_cpu[engine-recovery]}" -v clog="${middle_cpu[engine-log]}" 'BEGIN {
  printf "log and recovery vs bare: %.1f%% of the throughput, %+.2f µs of CPU per request\n", 100 * logged / bare, clog - cbare
  printf "log vs recovery alone:    %.1f%% of the throughput, %+.2f µs of CPU per request\n", 100 * logged / rec, clog - crec
}'
