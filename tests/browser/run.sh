#!/usr/bin/env bash
# The front-end page in headless Chromium against the real service:
#   tests/browser/run.sh SERVICE_BINARY
# Runs in a network and mount namespace of its own (root needed): a private loopback on
# which the service owns port 3020 and the page's server port 3021, a hosts file in which
# host.docker.internal is 127.0.0.1, and a throwaway PostgreSQL cluster on port 5432.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
binary=${1:?usage: run.sh SERVICE_BINARY}
binary=$(realpath "$binary")

# Debian keeps the server programs out of PATH.
for dir in /usr/lib/postgresql/*/bin; do
  [[ -x $dir/initdb ]] && PATH="$dir:$PATH"
done
export PATH

if [[ ${BROWSER_TEST_INSIDE:-} != 1 ]]; then
  for tool in node npm unshare ip runuser psql initdb pg_ctl; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 1; }
  done
  chromium=${CHROMIUM:-/usr/bin/chromium}
  [[ -x $chromium ]] || { echo "run.sh: no Chromium at $chromium (apt-get install chromium)" >&2; exit 1; }
  # The sandbox has no network: the driver package comes in first.
  if [[ ! -d $here/node_modules/playwright-core ]]; then
    npm ci --prefix "$here" --no-audit --no-fund
  fi
  exec env BROWSER_TEST_INSIDE=1 CHROMIUM="$chromium" unshare --mount --net -- "$0" "$binary"
fi

ip link set lo up
work=$(mktemp -d /tmp/browser-test.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  runuser -u postgres -- pg_ctl -D "$work/pg" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

printf '127.0.0.1 localhost host.docker.internal\n::1 localhost ip6-localhost\n' >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts

# PostgreSQL will not run as root.
install -d -o postgres "$work/pg" "$work/pgrun"
runuser -u postgres -- initdb -D "$work/pg" -U postgres -A trust --no-sync >"$work/initdb.log"
runuser -u postgres -- pg_ctl -D "$work/pg" -l "$work/pgrun/server.log" -w \
  -o "-c listen_addresses=127.0.0.1 -p 5432 -k $work/pgrun -c fsync=off" start >/dev/null
export PGHOST=127.0.0.1 PGPORT=5432 PGUSER=postgres
psql -X -q -v ON_ERROR_STOP=1 -d postgres -c 'CREATE DATABASE tarvelin_db'
export PGDATABASE=tarvelin_db
psql -X -q -v ON_ERROR_STOP=1 -c 'CREATE TABLE events (id serial PRIMARY KEY, title text,
  description text, location text, date text)'

wait_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "run.sh: nothing listens on port $1" >&2
  return 1
}

env -i PATH="$PATH" EVENTS_MODE=release TERM=dumb "$binary" >"$work/service.out" 2>"$work/service.err" &
pids+=($!)
node "$here/static_server.js" >"$work/front.out" 2>&1 &
pids+=($!)
wait_port 3020
wait_port 3021

status=0
SERVICE_LOG="$work/service.out" node --test --test-reporter=spec "$here/front_end.test.js" || status=$?
if [[ $status != 0 ]]; then
  echo "--- service output"; tail -n 40 "$work/service.out"
  echo "--- service errors"; tail -n 40 "$work/service.err"
fi
exit "$status"
