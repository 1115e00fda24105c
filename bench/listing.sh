#!/usr/bin/env bash
# GET /events through the service against the same SELECT run by pgbench, in one run: a
# throwaway PostgreSQL cluster and the service (release mode) in a private network and mount
# namespace, the table filled with 10 and then 1,000 rows, wrk and pgbench at 2 and at 64
# connections. Prints requests/s, pgbench transactions/s and their ratio, with pgbench on
# persistent connections and with a new connection per transaction (-C).
#   bench/listing.sh [path/to/vellomarch]   (default: build/vellomarch)
# Settings through the environment: DURATION (10, seconds), CONNECTION_COUNTS ("2 64"),
# ROW_COUNTS ("10 1000"). Needs root (namespaces, and the cluster runs as postgres).
#
# bench/insert.sh sources this file for everything but the scenario itself.
set -euo pipefail

bench_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bench_root=$(dirname "$bench_here")
duration=${DURATION:-10}
counts=${CONNECTION_COUNTS:-2 64}
pg_bin=/usr/lib/postgresql/15/bin

# Re-runs the calling script inside a fresh network and mount namespace: a loopback of its
# own (so the load never leaves this machine and port 3020 is free), and a hosts file in which
# host.docker.internal, the service's built-in database host, is 127.0.0.1.
bench_enter_sandbox() {
  local script=$1
  shift
  [[ $(id -u) == 0 ]] || { echo "$(basename "$script"): needs root (unshare, runuser)" >&2; exit 2; }
  for tool in unshare wrk curl runuser "$pg_bin/pgbench" "$pg_bin/initdb" "$pg_bin/pg_ctl" "$pg_bin/psql"; do
    command -v "$tool" > /dev/null || { echo "$(basename "$script"): $tool is missing" >&2; exit 2; }
  done
  exec unshare --mount --net env PG_BENCH_INSIDE=1 bash "$script" "$@"
}

bench_binary() {
  local binary=${1:-$bench_root/build/vellomarch}
  [[ -x $binary ]] || { echo "no service binary at $binary; build the vellomarch target" >&2; exit 2; }
  realpath "$binary"
}

# Cluster on 127.0.0.1:5432 with database tarvelin_db and the events table; then the service.
bench_start() {
  bench_start_cluster
  bench_start_service "$1"
}

bench_start_cluster() {
  ip link set lo up
  mount --make-rprivate /
  work=$(mktemp -d /tmp/pg-bench.XXXXXX)
  chmod 755 "$work"
  trap bench_stop EXIT
  printf '127.0.0.1 localhost host.docker.internal\n::1 localhost\n' > "$work/hosts"
  mount --bind "$work/hosts" /etc/hosts

  install -d -o postgres "$work/pg" "$work/run"
  runuser -u postgres -- "$pg_bin/initdb" -D "$work/pg" -U postgres -A trust -E UTF8 --locale=C --no-sync \
    > "$work/initdb.log"
  # Durability is not what is measured; both sides get the same server.
  runuser -u postgres -- "$pg_bin/pg_ctl" -D "$work/pg" -l "$work/run/server.log" -w -o \
    "-c listen_addresses=127.0.0.1 -p 5432 -k $work/run -c fsync=off -c synchronous_commit=off -c max_connections=300" \
    start > /dev/null
  export PGHOST=127.0.0.1 PGPORT=5432 PGUSER=postgres
  psql_q -d postgres -c 'CREATE DATABASE tarvelin_db'
  export PGDATABASE=tarvelin_db
  psql_q -c 'CREATE TABLE events (id bigserial PRIMARY KEY, title text, description text, location text, date text)'
}

# The service in release mode, its standard output to /dev/null; service_pid names it.
bench_start_service() {
  local binary=$1
  env -i PATH="$PATH" EVENTS_MODE=release PGPORT=5432 "$binary" > /dev/null 2> "$work/service.err" &
  service_pid=$!
  for _ in $(seq 100); do
    (exec 3<> /dev/tcp/127.0.0.1/3020) 2> /dev/null && break
    kill -0 "$service_pid" 2> /dev/null || { echo "the service ended:" >&2; cat "$work/service.err" >&2; exit 1; }
    sleep 0.05
  done
  echo "service: $binary (release mode), PostgreSQL $("$pg_bin/postgres" -V | awk '{print $3}'), $(nproc) cores"
}

bench_stop_service() {
  [[ -n ${service_pid:-} ]] && { kill "$service_pid" 2> /dev/null; wait "$service_pid" 2> /dev/null || true; }
  service_pid=
  if [[ -s ${work:-}/service.err ]]; then echo "service standard error:" >&2; tail -n 20 "$work/service.err" >&2; fi
  rm -f "${work:-}/service.err"
}

bench_stop() {
  bench_stop_service
  runuser -u postgres -- "$pg_bin/pg_ctl" -D "$work/pg" -m immediate stop > /dev/null 2>&1 || true
  rm -rf "$work"
}

# The insert's request for wrk ($work/post.lua, body $insert_body) and the same INSERT for
# pgbench ($work/insert.sql with the values in insert_vars). Variables become the statement's
# parameters under -M extended, typed by the server from the columns, as the service's insert is.
bench_insert_files() {
  insert_body='{"title":"Concierto","description":"Orquesta de cámara","location":"Auditorio","date":"2024-05-01"}'
  cat > "$work/post.lua" << LUA
wrk.method = "POST"
wrk.body = '$insert_body'
wrk.headers["Content-Type"] = "application/json"
LUA
  echo 'INSERT INTO events (title, description, location, date) VALUES (:title, :description, :location, :date);' \
    > "$work/insert.sql"
  insert_vars=(-D title=Concierto -D "description=Orquesta de cámara" -D location=Auditorio -D date=2024-05-01)
}

psql_q() { "$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 "$@"; }

threads_for() { echo $(($1 < 4 ? $1 : 4)); }

# wrk's requests/s; fails when any reply was not 2xx, since the figure would then not be
# that of the path under test.
wrk_rate() {
  local connections=$1
  shift
  local out
  out=$(wrk -t"$(threads_for "$connections")" -c"$connections" -d"${duration}s" "$@")
  if grep -q 'Non-2xx' <<< "$out"; then
    echo "wrk: replies other than 2xx at $connections connections:" >&2
    echo "$out" >&2
    return 1
  fi
  grep -q 'Socket errors' <<< "$out" && echo "wrk: $(grep 'Socket errors' <<< "$out") at $connections connections" >&2
  awk '/^Requests\/sec:/ {print $2}' <<< "$out"
}

# pgbench's transactions/s over TCP, like the service. pgbench opens a connection with a
# blocking call on its thread, so with -C every client gets a thread of its own: the service
# opens its connections concurrently too.
pgbench_rate() {
  local connections=$1
  shift
  local jobs
  jobs=$(threads_for "$connections")
  [[ " $* " == *" -C "* ]] && jobs=$connections
  local out
  # No GSSAPI attempt before each connection: the service makes none either.
  out=$(PGGSSENCMODE=disable "$pg_bin/pgbench" -n -h 127.0.0.1 -p 5432 -U postgres -c "$connections" -j "$jobs" \
    -T "$duration" "$@" tarvelin_db 2>&1) || { echo "$out" >&2; return 1; }
  awk '/^tps = / {print $3}' <<< "$out"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

bench_header() {
  printf '%-6s %5s %12s %12s %6s %14s %6s\n' rows conns "wrk req/s" "pgbench tps" ratio "pgbench -C tps" ratio
}

# One line: wrk's rate, pgbench's rates with and without -C, and the ratios.
bench_line() {
  local label=$1 connections=$2 wrk_r=$3 pg_r=$4 pgc_r=$5
  printf '%-6s %5s %12.0f %12.0f %6s %14.0f %6s\n' "$label" "$connections" "$wrk_r" "$pg_r" \
    "$(ratio "$wrk_r" "$pg_r")" "$pgc_r" "$(ratio "$wrk_r" "$pgc_r")"
}

listing_main() {
  local binary
  binary=$(bench_binary "${1:-}")
  bench_start "$binary"
  local script="$work/select.sql"
  echo 'SELECT id, title, description, location, date FROM events;' > "$script"

  local results=()
  for rows in ${ROW_COUNTS:-10 1000}; do
    psql_q -c "TRUNCATE events RESTART IDENTITY" \
      -c "INSERT INTO events (title, description, location, date) SELECT 'Evento ' || n, 'Descripción del evento ' || n,
            'Sala ' || (n % 7), '2024-05-' || lpad((n % 28 + 1)::text, 2, '0') FROM generate_series(1, $rows) AS n" \
      -c "VACUUM ANALYZE events"
    local size
    size=$(curl -fsS http://127.0.0.1:3020/events | wc -c)
    echo "== $rows rows: GET /events answers $size bytes"
    for c in $counts; do
      local w p pc
      w=$(wrk_rate "$c" http://127.0.0.1:3020/events)
      p=$(pgbench_rate "$c" -M simple -f "$script")
      pc=$(pgbench_rate "$c" -M simple -C -f "$script")
      results+=("$(bench_line "$rows" "$c" "$w" "$p" "$pc")")
      echo "${results[-1]}"
    done
  done
  echo
  echo "GET /events against pgbench -M simple on the same SELECT, ${duration} s each:"
  bench_header
  printf '%s\n' "${results[@]}"
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  if [[ -z ${PG_BENCH_INSIDE:-} ]]; then bench_enter_sandbox "$0" "$@"; fi
  listing_main "$@"
fi
