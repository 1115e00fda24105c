#!/usr/bin/env bash
# CPU time of finding the end of a request head and of parsing it, for heads up to the limit
# in the hardest shapes (bench/head_parse.cpp), in milliseconds per head.
#   bench/head_parse.sh [build-dir [baseline-build-dir]]   (default: build)
# With a baseline (a build of another revision that has the bench_head_parse target), both
# programs run each benchmark in turn, in one run, and the table gives their ratio.
# Settings through the environment: FILTER (a benchmark regex, default all), MIN_TIME (0.2).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
dir=${1:-$root/build}
baseline=${2:-}
filter=${FILTER:-.}
min_time=${MIN_TIME:-0.2}

program() {
  local p=$1/bench/bench_head_parse
  [[ -x $p ]] || { echo "head_parse.sh: no $p; build the bench_head_parse target (needs libbenchmark-dev)" >&2; exit 2; }
  printf '%s\n' "$p"
}
new=$(program "$dir")
old=${baseline:+$(program "$baseline")}

# name,cpu-ms for every benchmark the filter selects
measure() {
  "$1" --benchmark_filter="$2" --benchmark_min_time="$min_time" --benchmark_format=csv 2> /dev/null |
    awk -F, 'NR > 1 && $1 != "" { gsub(/"/, "", $1); printf "%s %.3f\n", $1, $4 }'
}

names=$("$new" --benchmark_list_tests --benchmark_filter="$filter")
echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); CPU ms per head"
if [[ -z $old ]]; then
  printf '%-50s %10s\n' benchmark ms
  for name in $names; do
    measure "$new" "^${name}\$" | while read -r n ms; do printf '%-50s %10s\n' "$n" "$ms"; done
  done
  exit 0
fi
printf '%-50s %12s %10s %8s\n' benchmark baseline-ms ms ratio
for name in $names; do
  before=$(measure "$old" "^${name}\$" | awk '{print $2}')
  after=$(measure "$new" "^${name}\$" | awk '{print $2}')
  if [[ -z $before ]]; then
    printf '%-50s %12s %10s\n' "$name" - "$after"
  else
    awk -v n="$name" -v b="$before" -v a="$after" \
      'BEGIN { printf "%-50s %12s %10s %8.1f\n", n, b, a, (a > 0 ? b / a : 0) }'
  fi
done
