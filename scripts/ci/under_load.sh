#!/usr/bin/env bash
# Runs a test RUNS times on two cores that stress-ng keeps busy as well, as on a busy CI machine,
# and says how many runs failed; each run's output goes to DIR/run-N.txt.
#   scripts/ci/under_load.sh CORES RUNS DIR COMMAND...     e.g. scripts/ci/under_load.sh 0,1 10 /tmp/av ctest -R window_av_sync
set -uo pipefail
[ $# -ge 4 ] || { echo "usage: scripts/ci/under_load.sh CORES RUNS DIR COMMAND..." >&2; exit 2; }
cores=$1 runs=$2 dir=$3
shift 3
command -v stress-ng >/dev/null || { echo "under_load: stress-ng not found (Debian: stress-ng)" >&2; exit 2; }
mkdir -p "$dir"
stress-ng --cpu 2 --taskset "$cores" --timeout 0 >/dev/null 2>&1 &
load=$!
trap 'kill $load 2>/dev/null' EXIT
failed=0
for ((i = 1; i <= runs; i++)); do
  start=$SECONDS
  if taskset -c "$cores" "$@" > "$dir/run-$i.txt" 2>&1; then result=passed; else result=FAILED; failed=$((failed + 1)); fi
  echo "under_load: run $i of $runs $result in $((SECONDS - start)) s ($dir/run-$i.txt)"
done
echo "under_load: $failed of $runs failed on cores $cores under load"
[ "$failed" -eq 0 ]
