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

# Debian's own Python, which has python3-selenium; another python3 may come first in PATH.
python=${BROWSER_TEST_PYTHON:-/usr/bin/python3}

if [[ ${BROWSER_TEST_INSIDE:-} != 1 ]]; then
  for tool in unshare ip runuser psql initdb pg_ctl; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 1; }
  done
  chromium=${CHROMIUM:-/usr/bin/chromium}
  chromedriver=${CHROMEDRIVER:-/usr/bin/chromedriver}
  [[ -x $chromium ]] || { echo "run.sh: no Chromium at $chromium (apt-get install chromium)" >&2; exit 1; }
  [[ -x $chromedriver ]] ||
    { echo "run.sh: no driver at $chromedriver (apt-get install chromium-driver)" >&2; exit 1; }
  "$python" -c 'import selenium' 2>/dev/null ||
    { echo "run.sh: $python cannot import selenium (apt-get install python3-selenium)" >&2; exit 1; }
  exec env BROWSER_TEST_INSIDE=1 CHROMIUM="$chromium" CHROMEDRIVER="$chromedriver" \
    unshare --mount --net -- "$0" "$binary"
fi

ip link set lo up
work=$(mktemp -d /tmp/browser-test.XXXXXX)
chmod 755 "$work"
pids=()
# shellcheck disable=SC2317  # run by the trap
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

env -i PATH="$PATH" EVENTS_MODE=release TERM=dumb "$binary" >"$work/service.out" 2>"$work/service.err" &
service=$!
pids+=("$service")
# Until the service accepts connections, or has ended.
until (exec 3<>/dev/tcp/127.0.0.1/3020) 2>/dev/null; do
  if ! kill -0 "$service" 2>/dev/null; then
    echo "run.sh: the service ended before it listened on port 3020" >&2
    cat "$work/service.err" >&2
    exit 1
  fi
  sleep 0.05
done

status=0
SERVICE_LOG="$work/service.out" "$python" "$here/front_end_test.py" || status=$?
if [[ $status != 0 ]]; then
  echo "--- service output"; tail -n 40 "$work/service.out"
  echo "--- service errors"; tail -n 40 "$work/service.err"
fi
exit "$status"
