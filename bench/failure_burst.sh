#!/usr/bin/env bash
# Whether failure reports stall the server: a fresh service whose database requests all fail
# into the recovery (PGHOSTADDR set, empty) gets 8 "GET /events" and one "GET /no-such-path"
# at the same moment, right after it starts listening. Reports the not-found reply's time
# and the slowest failure's, worst of ROUNDS fresh processes, against the bounds: 404 within
# 100 ms, every failure within 1 s.
#   bench/failure_burst.sh [binary...]   (default: build/vellomarch)
# Several binaries (an older build beside a newer one) take turns, round by round, so their
# figures come from the same run and the same load.
# Settings through the environment: ROUNDS (3), FAILURES (8).
# Needs the bench_failure_burst target built beside the first binary (or in build/), and
# root: it runs in a private network namespace, since port 3020 may be taken on the machine.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
rounds=${ROUNDS:-3}
failures=${FAILURES:-8}

binaries=()
for b in "${@:-$root/build/vellomarch}"; do binaries+=("$(realpath "$b")"); done
burst=$(dirname "${binaries[0]}")/bench/bench_failure_burst
[[ -x $burst ]] || burst=$root/build/bench/bench_failure_burst
for binary in "${binaries[@]}" "$burst"; do
  [[ -x $binary ]] || { echo "failure_burst.sh: no $binary; build the vellomarch and bench_failure_burst targets" >&2; exit 2; }
done

if [[ -z ${FAILURE_BURST_INSIDE:-} ]]; then
  [[ $(id -u) == 0 ]] || { echo "failure_burst.sh: needs root for unshare -n" >&2; exit 2; }
  exec unshare -n env FAILURE_BURST_INSIDE=1 BURST="$burst" bash "$0" "${binaries[@]}"
fi
ip link set lo up

work=$(mktemp -d /tmp/failure-burst.XXXXXX)
pid=
cleanup() {
  [[ -n $pid ]] && { kill "$pid" 2> /dev/null; wait "$pid" 2> /dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

wait_port() {
  for _ in $(seq 400); do
    (exec 3<> /dev/tcp/127.0.0.1/3020) 2> /dev/null && return 0
    kill -0 "$pid" 2> /dev/null || { echo "failure_burst.sh: the service ended" >&2; cat "$work/err" >&2; exit 1; }
    sleep 0.05
  done
  echo "failure_burst.sh: nothing listens on port 3020" >&2
  exit 1
}

# User and system time of a process so far, in milliseconds.
cpu_ms() { awk -v hz="$(getconf CLK_TCK)" '{print int(($14 + $15) * 1000 / hz)}' "/proc/$1/stat"; }

declare -A worst_404 worst_failure
for ((i = 0; i < ${#binaries[@]}; i++)); do worst_404[$i]=0; worst_failure[$i]=0; done
echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); $failures failures and one 404 per burst"
for round in $(seq "$rounds"); do
  for ((i = 0; i < ${#binaries[@]}; i++)); do
    binary=${binaries[$i]}
    env -i PATH="$PATH" EVENTS_MODE=release PGHOSTADDR= "$binary" > /dev/null 2> "$work/err" &
    pid=$!
    wait_port
    "$BURST" "$failures" > "$work/burst"
    cpu=$(cpu_ms "$pid")
    kill "$pid"
    wait "$pid" 2> /dev/null || true
    pid=
    reports=$(grep -c 'failure caught:' "$work/err" || true)
    read -r status_404 ms_404 < "$work/burst"
    statuses=$(tail -n +2 "$work/burst" | awk '{print $1}' | sort | uniq -c | awk '{printf "%s×%s ", $1, $2}')
    slowest=$(tail -n +2 "$work/burst" | awk 'BEGIN {m = 0} $2 > m {m = $2} END {print m}')
    [[ $status_404 == 404 ]] || echo "failure_burst.sh: the not-found request got $status_404" >&2
    [[ $reports == "$failures" ]] || echo "failure_burst.sh: $reports reports for $failures failures" >&2
    printf 'round %d  %-40s 404 after %7.1f ms, slowest failure %7.1f ms (%s), process CPU %d ms\n' \
      "$round" "$binary" "$ms_404" "$slowest" "${statuses% }" "$cpu"
    worst_404[$i]=$(awk -v a="${worst_404[$i]}" -v b="$ms_404" 'BEGIN {print (b > a) ? b : a}')
    worst_failure[$i]=$(awk -v a="${worst_failure[$i]}" -v b="$slowest" 'BEGIN {print (b > a) ? b : a}')
  done
done

echo
echo "worst of $rounds rounds (bounds: 404 within 100 ms, every failure within 1000 ms):"
for ((i = 0; i < ${#binaries[@]}; i++)); do
  verdict=$(awk -v a="${worst_404[$i]}" -v b="${worst_failure[$i]}" 'BEGIN {print (a <= 100 && b <= 1000) ? "within" : "OUTSIDE"}')
  printf '  %-40s 404 %7.1f ms, slowest failure %7.1f ms: %s the bounds\n' \
    "${binaries[$i]}" "${worst_404[$i]}" "${worst_failure[$i]}" "$verdict"
done
if ((${#binaries[@]} > 1)); then
  awk -v a4="${worst_404[0]}" -v b4="${worst_404[1]}" -v af="${worst_failure[0]}" -v bf="${worst_failure[1]}" \
    'BEGIN {printf "second vs first: 404 %.2fx, slowest failure %.2fx\n", b4 / a4, bf / af}'
fi
