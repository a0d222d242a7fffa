#!/usr/bin/env bash
# Compares two benchmark binaries (say, one built before a change and one after) on a shared,
# noisy machine: runs them in turn ROUNDS times (default 4) and keeps each benchmark's fastest
# time from each, which a busy neighbour can only make slower.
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
    "$binary" --benchmark_filter="$filter" --benchmark_min_time=0.2 --benchmark_format=csv 2>/dev/null |
      grep '^"BM_' | sed "s/^/$side,/"
  done
done | awk -F, '
  # fields: side, "name", iterations, real_time, cpu_time, ...
  {
    name = $2; gsub(/"/, "", name); t = $5 + 0
    if (!(name in seen)) { seen[name] = 1; order[++n] = name }
    key = $1 SUBSEP name
    if (!(key in best) || t < best[key]) best[key] = t
  }
  END {
    printf "%-44s %12s %12s %8s\n", "benchmark (fastest CPU time, ns)", "before", "after", "ratio"
    for (i = 1; i <= n; i++) {
      b = best["before" SUBSEP order[i]]; a = best["after" SUBSEP order[i]]
      printf "%-44s %12.0f %12.0f %8.3f\n", order[i], b, a, (b > 0 ? a / b : 0)
    }
  }'
