#!/usr/bin/env bash
# Resident memory that idle keep-alive connections cost the service: VmRSS before and after
# opening CONNECTIONS (1000) connections that have each sent one request and read its reply,
# and the growth per connection in KiB (target: under 20 KiB).
#   bench/idle_memory.sh [path/to/vellomarch]   (default: the first of build/, build-http/)
# Like http.sh, it moves to a private network namespace when port 3020 is taken here.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
connections=${CONNECTIONS:-1000}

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

# The client holds one descriptor per connection.
ulimit -n $((connections + 256))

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
