#!/usr/bin/env bash
# Resident memory of the service (VmRSS from /proc/PID/status) in the scenarios named by
# SCENARIOS (default "idle heads"):
# - idle: before and after opening CONNECTIONS (1000) keep-alive connections that have each
#   sent one request and read its reply; the growth per connection in KiB (target: under
#   20 KiB).
# - heads: HEAD_CLIENTS (2000) clients each send HEAD_BYTES (1,000,000) of a head that never
#   ends (under the 431 limit) and, once the service has read all of it, close; VmRSS at the
#   start, with the heads held, and WAIT_AFTER (10) seconds after the close (target: within
#   50 MB of the start).
#   bench/idle_memory.sh [path/to/vellomarch]   (default: the first of build/, build-http/)
# Like http.sh, it moves to a private network namespace when port 3020 is taken here.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
connections=${CONNECTIONS:-1000}
scenarios=${SCENARIOS:-idle heads}
head_clients=${HEAD_CLIENTS:-2000}
head_bytes=${HEAD_BYTES:-1000000}
wait_after=${WAIT_AFTER:-10}

binary=${1:-}
if [[ -z $binary ]]; then
  for candidate in "$root/build/vellomarch" "$root/build-http/vellomarch"; do
    [[ -x $candidate ]] && { binary=$candidate; break; }
  done
fi
[[ -n $binary && -x $binary ]] || { echo "idle_memory.sh: no service binary; build the vellomarch target" >&2; exit 2; }

port_taken() { (exec 3<> /dev/tcp/127.0.0.1/3020) 2> /dev/null; }

if [[ -z ${HTTP_BENCH_INSIDE:-} ]] && port_taken; then
  echo "idle_memory.sh: port 3020 is taken here; running in a private network namespace" >&2
  exec unshare -n env HTTP_BENCH_INSIDE=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$binary"
fi

# The clients hold one descriptor per connection.
ulimit -n $(((connections > head_clients ? connections : head_clients) + 256))

EVENTS_MODE=release "$binary" > /dev/null 2>&1 &
pid=$!
holder=
trap 'kill "$pid" $holder 2> /dev/null; wait 2> /dev/null' EXIT

for _ in $(seq 100); do
  port_taken && break
  kill -0 "$pid" 2> /dev/null || { echo "idle_memory.sh: the service ended" >&2; exit 1; }
  sleep 0.05
done

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$pid/status"; }

# Warm up: every service thread has served a few requests, so the figure is about connections.
for _ in $(seq 50); do curl -s -o /dev/null http://127.0.0.1:3020/nothing; done
sleep 0.5

idle_scenario() {
  local before after state fifo
  before=$(rss_kib)
  # Opens the connections, one request and its whole reply on each, then keeps them open until
  # it is killed.
  fifo=$(mktemp -u /tmp/idle-memory-XXXXXX)
  mkfifo "$fifo"
  python3 - "$connections" > "$fifo" << 'EOF' &
import socket, sys, time
n = int(sys.argv[1])
request = b"GET /nothing HTTP/1.1\r\nHost: 127.0.0.1:3020\r\n\r\n"
conns = []
for _ in range(n):
    s = socket.create_connection(("127.0.0.1", 3020))
    s.sendall(request)
    reply = b""
    while not reply.endswith(b"404 page not found"):
        chunk = s.recv(4096)
        if not chunk:
            sys.exit("connection closed before the reply")
        reply += chunk
    conns.append(s)
print("ready", flush=True)
time.sleep(600)
EOF
  holder=$!
  read -r state < "$fifo" || true
  rm -f "$fifo"
  [[ $state == ready ]] || { echo "idle_memory.sh: the client could not open its connections" >&2; exit 1; }
  sleep 0.5
  after=$(rss_kib)

  awk -v b="$before" -v a="$after" -v n="$connections" 'BEGIN {
    printf "service VmRSS: %d KiB before, %d KiB with %d idle keep-alive connections\n", b, a, n
    printf "growth per connection: %.2f KiB (target: under 20 KiB)\n", (a - b) / n
  }'
  kill "$holder" 2> /dev/null
  wait "$holder" 2> /dev/null || true
  holder=
}

heads_scenario() {
  local start held after state
  start=$(rss_kib)
  coproc heads { python3 "$here/unfinished_heads.py" "$head_clients" "$head_bytes"; }
  holder=$heads_PID
  read -r state <&"${heads[0]}" || true
  [[ $state == held ]] || { echo "idle_memory.sh: the head clients could not send their heads" >&2; exit 1; }
  held=$(rss_kib)
  echo close >&"${heads[1]}"
  read -r state <&"${heads[0]}" || true
  [[ $state == closed ]] || { echo "idle_memory.sh: the head clients did not close" >&2; exit 1; }
  wait "$holder" 2> /dev/null || true
  holder=
  sleep "$wait_after"
  after=$(rss_kib)
  awk -v s="$start" -v h="$held" -v a="$after" -v n="$head_clients" -v b="$head_bytes" -v w="$wait_after" 'BEGIN {
    printf "service VmRSS: %d KiB at the start, %d KiB holding %d unfinished heads of %d bytes, %d KiB %d s after they closed\n", s, h, n, b, a, w
    printf "left after the close: %.1f MB above the start (target: within 50 MB)\n", (a - s) / 1000
  }'
}

for scenario in $scenarios; do
  case $scenario in
    idle) idle_scenario ;;
    heads) heads_scenario ;;
    *) echo "idle_memory.sh: unknown scenario $scenario (idle, heads)" >&2; exit 2 ;;
  esac
done
