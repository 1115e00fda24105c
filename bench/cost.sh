#!/usr/bin/env bash
# What one request costs the service, beside what the same database work costs libpq alone
# and pgbench, with two builds of the service side by side, in one run. The sandbox and the
# cluster are those of bench/listing.sh.
#   bench/cost.sh NEW_BINARY [OLD_BINARY]
# Scenarios, each at a fixed number of connections:
#   get10 / get1000  GET /events with 10 / 1,000 rows, 1 connection
#   post1 / post2    POST /events, 1 and 2 connections
#   preflight        OPTIONS /events (the browser's preflight), 64 connections, beside nginx
#                    answering the same preflight from a fixed configuration
# Every round runs each binary, then bench_floor (bench/floor.cpp: the same statement with
# blocking libpq in a loop, the same JSON written; for the insert the same two round trips)
# and pgbench on the same statement, one after the other; ROUNDS rounds, and the medians.
# Per request: the service's CPU time (user + system of every thread, /proc/PID/stat), its
# context switches (voluntary + non-voluntary of every thread, /proc/PID/task/*/status).
# Settings through the environment: DURATION (10, seconds per run), ROUNDS (3), SCENARIOS
# ("get10 get1000 post1 post2 preflight"), FLOOR (build/bench/bench_floor).
# Needs root (namespaces; the cluster runs as postgres), wrk, pgbench, nginx.
set -euo pipefail

# shellcheck source=bench/listing.sh
source "$(cd "$(dirname "$0")" && pwd)/listing.sh"

rounds=${ROUNDS:-3}
scenarios=${SCENARIOS:-get10 get1000 post1 post2 preflight}
ticks_per_second=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
context_switches() {
  cat /proc/"$1"/task/*/status | awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ {s += $2} END {print s}'
}

# wrk against the running service: "requests req/s cpu_us_per_request switches_per_request".
# Fails on any reply that is not the expected status class.
measure_wrk() {
  local connections=$1
  shift
  local cpu0 cs0 out requests rate cpu1 cs1
  cpu0=$(cpu_ticks "$service_pid")
  cs0=$(context_switches "$service_pid")
  out=$(wrk -t"$(threads_for "$connections")" -c"$connections" -d"${duration}s" "$@")
  cpu1=$(cpu_ticks "$service_pid")
  cs1=$(context_switches "$service_pid")
  if grep -q 'Non-2xx' <<< "$out" || grep -q 'unexpected statuses: [1-9]' <<< "$out"; then
    echo "wrk: unexpected replies:" >&2
    echo "$out" >&2
    return 1
  fi
  requests=$(awk '/requests in/ {print $1}' <<< "$out")
  rate=$(awk '/^Requests\/sec:/ {print $2}' <<< "$out")
  awk -v n="$requests" -v r="$rate" -v c="$((cpu1 - cpu0))" -v s="$((cs1 - cs0))" -v hz="$ticks_per_second" \
    'BEGIN { printf "%d %.1f %.2f %.2f\n", n, r, c * 1e6 / hz / n, s / n }'
}

# One run of the binary on one scenario: started fresh, warmed up, measured, stopped.
run_service() {
  local binary=$1 scenario=$2
  bench_start_service "$binary" > /dev/null
  local i
  for i in $(seq 20); do curl -fsS -o /dev/null "${curl_args[@]}"; done
  case $scenario in
    get*) measure_wrk 1 http://127.0.0.1:3020/events ;;
    post1) measure_wrk 1 -s "$work/post.lua" http://127.0.0.1:3020/events ;;
    post2) measure_wrk 2 -s "$work/post.lua" http://127.0.0.1:3020/events ;;
    preflight) measure_wrk 64 -s "$bench_here/cors_preflight.lua" http://127.0.0.1:3020/events ;;
  esac
  bench_stop_service
}

# "loops loops/s cpu_us_per_loop"
run_floor() {
  local mode=$1 clients=$2 out
  out=$("$floor" "$mode" "$clients" "$duration")
  awk '{print $2, $8, $6}' <<< "$out"
}

run_pgbench() {
  case $1 in
    get*) pgbench_rate 1 -M simple -f "$work/select.sql" ;;
    post1) pgbench_rate 1 -M extended "${insert_vars[@]}" -f "$work/insert.sql" ;;
    post2) pgbench_rate 2 -M extended "${insert_vars[@]}" -f "$work/insert.sql" ;;
  esac
}

run_nginx() {
  local out
  out=$(wrk -t4 -c64 -d"${duration}s" -s "$bench_here/cors_preflight.lua" http://127.0.0.1:3022/events)
  grep -q 'unexpected statuses: [1-9]' <<< "$out" && { echo "nginx: unexpected replies: $out" >&2; return 1; }
  awk '/^Requests\/sec:/ {print $2}' <<< "$out"
}

start_nginx() {
  mkdir -p "$work/nginx"
  cat > "$work/nginx/nginx.conf" << CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:3022;
    location /events {
      if (\$request_method = OPTIONS) {
        add_header Access-Control-Allow-Credentials true;
        add_header Access-Control-Allow-Methods GET,POST,PUT,DELETE;
        add_header Access-Control-Allow-Headers Origin,Content-Type;
        add_header Access-Control-Max-Age 43200;
        add_header Vary Origin;
        add_header Vary Access-Control-Request-Method;
        add_header Vary Access-Control-Request-Headers;
        add_header Access-Control-Allow-Origin http://localhost:3021;
        return 204;
      }
      return 404;
    }
  }
}
CONF
  nginx -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log"
  trap 'nginx -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" -s stop; bench_stop' EXIT
}

fill_rows() {
  psql_q -c "TRUNCATE events RESTART IDENTITY" \
    -c "INSERT INTO events (title, description, location, date) SELECT 'Evento ' || n, 'Descripción del evento ' || n,
          'Sala ' || (n % 7), '2024-05-' || lpad((n % 28 + 1)::text, 2, '0') FROM generate_series(1, $1) AS n" \
    -c "VACUUM ANALYZE events"
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }

cost_main() {
  local new_binary old_binary
  new_binary=$(bench_binary "${1:-}")
  old_binary=${2:+$(bench_binary "$2")}
  floor=${FLOOR:-$bench_root/build/bench/bench_floor}
  [[ -x $floor ]] || { echo "no floor program at $floor; build the bench_floor target" >&2; exit 2; }
  bench_start_cluster
  echo 'SELECT id, title, description, location, date FROM events;' > "$work/select.sql"
  bench_insert_files
  local body=$insert_body
  local builds=(new)
  [[ -n $old_binary ]] && builds+=(old)
  declare -A binary_of=([new]=$new_binary [old]=$old_binary)
  echo "new: $new_binary"
  [[ -n $old_binary ]] && echo "old: $old_binary"
  echo "floor: $floor; PostgreSQL $("$pg_bin/postgres" -V | awk '{print $3}'); $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
  [[ " $scenarios " == *" preflight "* ]] && start_nginx

  local results="$work/results"
  : > "$results"
  local scenario round build line
  for scenario in $scenarios; do
    curl_args=(http://127.0.0.1:3020/events)
    case $scenario in
      get10) fill_rows 10 ;;
      get1000) fill_rows 1000 ;;
      post*) curl_args=(-d "$body" http://127.0.0.1:3020/events) ;;
      preflight) curl_args=(-X OPTIONS -H 'Origin: http://localhost:3021' http://127.0.0.1:3020/events) ;;
      *) echo "unknown scenario $scenario" >&2; exit 2 ;;
    esac
    for round in $(seq "$rounds"); do
      for build in "${builds[@]}"; do
        [[ $scenario == post* ]] && psql_q -c "TRUNCATE events"
        line=$(run_service "${binary_of[$build]}" "$scenario")
        echo "$scenario round $round $build: requests req/s cpu_us/req switches/req = $line"
        echo "$scenario $build $line" >> "$results"
      done
      case $scenario in
        get*)
          line=$(run_floor list 1)
          echo "$scenario round $round floor: loops loops/s cpu_us/loop = $line"
          echo "$scenario floor $line" >> "$results"
          ;;
        post*)
          psql_q -c "TRUNCATE events"
          line=$(run_floor insert "${scenario#post}")
          echo "$scenario round $round floor: loops loops/s cpu_us/loop = $line"
          echo "$scenario floor $line" >> "$results"
          ;;
        preflight)
          line=$(run_nginx)
          echo "$scenario round $round nginx: req/s = $line"
          echo "$scenario nginx 0 $line 0" >> "$results"
          ;;
      esac
      if [[ $scenario != preflight ]]; then
        [[ $scenario == post* ]] && psql_q -c "TRUNCATE events"
        line=$(run_pgbench "$scenario")
        echo "$scenario round $round pgbench: tps = $line"
        echo "$scenario pgbench 0 $line 0" >> "$results"
      fi
    done
  done

  echo
  echo "Medians of $rounds rounds, ${duration} s each (CPU and switches per request; ratios of medians):"
  printf '%-10s %-6s %10s %10s %10s %10s %12s\n' scenario build "req/s" "CPU µs" "÷ floor" "switches" "÷ pgbench/s"
  local what m_rate m_cpu m_sw floor_cpu pg_rate nginx_rate
  for scenario in $scenarios; do
    floor_cpu=$(awk -v s="$scenario" '$1 == s && $2 == "floor" {print $5}' "$results" | median)
    pg_rate=$(awk -v s="$scenario" '$1 == s && $2 == "pgbench" {print $4}' "$results" | median)
    nginx_rate=$(awk -v s="$scenario" '$1 == s && $2 == "nginx" {print $4}' "$results" | median)
    for what in "${builds[@]}" floor pgbench nginx; do
      grep -q "^$scenario $what " "$results" || continue
      m_rate=$(awk -v s="$scenario" -v b="$what" '$1 == s && $2 == b {print $4}' "$results" | median)
      m_cpu=$(awk -v s="$scenario" -v b="$what" '$1 == s && $2 == b {print $5}' "$results" | median)
      m_sw=$(awk -v s="$scenario" -v b="$what" '$1 == s && $2 == b {print $6}' "$results" | median)
      case $what in
        new|old)
          local versus=$pg_rate
          [[ $scenario == preflight ]] && versus=$nginx_rate
          awk -v s="$scenario" -v b="$what" -v r="$m_rate" -v c="$m_cpu" -v f="$floor_cpu" -v w="$m_sw" -v p="$versus" \
            'BEGIN { printf "%-10s %-6s %10.0f %10.1f %10s %10.2f %12s\n", s, b, r, c,
                       (f > 0 ? sprintf("%.2f", c / f) : "-"), w, (p > 0 ? sprintf("%.2f", r / p) : "-") }'
          ;;
        floor)
          awk -v s="$scenario" -v r="$m_rate" -v c="$m_cpu" \
            'BEGIN { printf "%-10s %-6s %10.0f %10.1f %10s %10s %12s\n", s, "floor", r, c, "1.00", "-", "-" }'
          ;;
        *)
          awk -v s="$scenario" -v b="$what" -v r="$m_rate" \
            'BEGIN { printf "%-10s %-6s %10.0f %10s %10s %10s %12s\n", s, b, r, "-", "-", "-", "-" }'
          ;;
      esac
    done
  done
}

if [[ -z ${PG_BENCH_INSIDE:-} ]]; then bench_enter_sandbox "$0" "$@"; fi
cost_main "$@"
