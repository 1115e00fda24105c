#!/usr/bin/env bash
# POST /events through the service against the same INSERT run by pgbench with the extended
# protocol and four text parameters, in one run, at 2 and at 64 connections. The sandbox, the
# cluster and the service are those of bench/listing.sh. Prints requests/s, pgbench
# transactions/s and their ratio, with pgbench on persistent connections and with a new
# connection per transaction (-C): the service keeps at most two idle database connections,
# so at 64 connections most of its requests open one.
#   bench/insert.sh [path/to/vellomarch]   (default: build/vellomarch)
# Settings through the environment: DURATION (10, seconds), CONNECTION_COUNTS ("2 64").
set -euo pipefail

# shellcheck source=bench/listing.sh
source "$(cd "$(dirname "$0")" && pwd)/listing.sh"

insert_main() {
  local binary
  binary=$(bench_binary "${1:-}")
  bench_start "$binary"
  bench_insert_files
  local body=$insert_body vars=("${insert_vars[@]}")

  local status
  status=$(curl -s -o /dev/null -w '%{http_code}' -d "$body" http://127.0.0.1:3020/events)
  [[ $status == 201 ]] || { echo "insert.sh: POST /events answered $status, not 201" >&2; exit 1; }

  local results=()
  for c in $counts; do
    local w p pc
    psql_q -c "TRUNCATE events"
    w=$(wrk_rate "$c" -s "$work/post.lua" http://127.0.0.1:3020/events)
    psql_q -c "TRUNCATE events"
    p=$(pgbench_rate "$c" -M extended "${vars[@]}" -f "$work/insert.sql")
    psql_q -c "TRUNCATE events"
    pc=$(pgbench_rate "$c" -M extended -C "${vars[@]}" -f "$work/insert.sql")
    results+=("$(bench_line "-" "$c" "$w" "$p" "$pc")")
    echo "${results[-1]}"
  done
  # What was stored is what was sent.
  psql_q -At -c "SELECT DISTINCT title || '|' || description || '|' || location || '|' || date FROM events"
  echo
  echo "POST /events against pgbench -M extended on the same INSERT, ${duration} s each:"
  bench_header
  printf '%s\n' "${results[@]}"
}

if [[ -z ${PG_BENCH_INSIDE:-} ]]; then bench_enter_sandbox "$0" "$@"; fi
insert_main "$@"
