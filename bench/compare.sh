#!/usr/bin/env bash
# Compares two benchmark binaries (say, one built before a change and one after) on a shared,
# noisy machine: runs them in turn ROUNDS times (default 4) and keeps each benchmark's fastest
# CPU time from each, which a busy neighbour can only make slower. Benchmarks found in one
# binary only are listed with a dash for the other.
# usage: bench/compare.sh BEFORE AFTER [FILTER] [ROUNDS]
#   e.g. cp build/benchmarks /tmp/before; (change, build); bench/compare.sh /tmp/before build/benchmarks 'Scene'
set -euo pipefail
before=$1
after=$2
filter=${3:-.}
rounds=${4:-4}
for _ in $(seq "$rounds"); do
  for side in before after; do
    binary=$before
    [ "$side" = after ] && binary=$after
    # JSON, one field a line: the CSV form refuses benchmarks with differing counters.
    "$binary" --benchmark_filter="$filter" --benchmark_min_time=0.2 --benchmark_format=json 2>/dev/null |
      sed "s/^/$side /"
  done
done | awk '
  function field(line) { sub(/^[^:]*: */, "", line); sub(/,$/, "", line); gsub(/"/, "", line); return line }
  $2 == "\"name\":" { name = field($0); t = -1 }
  $2 == "\"cpu_time\":" { t = field($0) + 0 }
  $2 == "\"time_unit\":" && t >= 0 {
    u = field($0); scale = (u == "ms" ? 1e6 : u == "us" ? 1e3 : u == "s" ? 1e9 : 1)
    t *= scale
    if (!(name in seen)) { seen[name] = 1; order[++n] = name }
    key = $1 SUBSEP name
    if (!(key in best) || t < best[key]) best[key] = t
    t = -1
  }
  END {
    printf "%-48s %14s %14s %8s\n", "benchmark (fastest CPU time, ns)", "before", "after", "ratio"
    for (i = 1; i <= n; i++) {
      kb = "before" SUBSEP order[i]; ka = "after" SUBSEP order[i]
      b = (kb in best) ? sprintf("%14.0f", best[kb]) : sprintf("%14s", "-")
      a = (ka in best) ? sprintf("%14.0f", best[ka]) : sprintf("%14s", "-")
      r = (kb in best && ka in best && best[kb] > 0) ? sprintf("%8.3f", best[ka] / best[kb]) : sprintf("%8s", "-")
      printf "%-48s %s %s %s\n", order[i], b, a, r
    }
  }'
