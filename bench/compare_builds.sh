#!/usr/bin/env bash
# The whole show with no sink, timed in two builds side by side on this machine: an older commit
# (default ffcdf73, the last one with the AVX2 drawing paths) and this working tree as it stands.
# Both are built alike under build-compare/ (the older tree exported there from git, and kept for
# the next run), bench/driver/whole_show_cpu.cpp is compiled against each one's libraries, and the
# two run in turn ROUNDS times, alternating which goes first. Each keeps its fastest CPU time,
# which a busy neighbour can only make slower; the ratio new/old is of those, checked against the
# median of each round's own ratio. Every run is held on one core (CORE, by default the last this
# shell may use; CORE=any lets it move), as a run moved between cores costs up to a third more.
# usage: [CORE=N] bench/compare_builds.sh [OLD_COMMIT] [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
old_ref=${1:-ffcdf73}
rounds=${2:-7}
jobs=${JOBS:-6}

[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "compare_builds: ROUNDS must be a positive whole number" >&2; exit 2; }
core=${CORE:-$(grep Cpus_allowed_list /proc/self/status | grep -o '[0-9]*$')}
pin=(taskset -c "$core")
if [ "$core" = any ]; then pin=()
elif ! [[ $core =~ ^[0-9]+$ ]]; then echo "compare_builds: CORE must be a core number or 'any'" >&2; exit 2
fi
old=$(git -C "$root" rev-parse --verify --quiet "${old_ref}^{commit}") ||
  { echo "compare_builds: no commit called '$old_ref'" >&2; exit 2; }

work=$root/build-compare
old_src=$work/old-$old/src
old_build=$work/old-$old/build
new_build=$work/new
mkdir -p "$work"

if [ ! -d "$old_src" ]; then
  rm -rf "$old_src.part"
  mkdir -p "$old_src.part"
  git -C "$root" archive "$old" | tar -x -C "$old_src.part"
  mv "$old_src.part" "$old_src"
fi

# The libraries only, configured and optimised as the project's own build is.
build_tree() {  # SOURCE BUILD LOG
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFIXEDPOINT_BENCHMARKS=OFF > "$3" 2>&1 &&
    make -C "$2" -j"$jobs" fixedpoint_host >> "$3" 2>&1 || { tail -n 40 "$3" >&2; exit 1; }
  "${CXX:-c++}" -std=c++20 -O2 -I"$1" -I"$2/generated" "$root/bench/driver/whole_show_cpu.cpp" \
    "$2/libfixedpoint_host.a" "$2/libfixedpoint_core.a" "$2/libfixedpoint_assets.a" \
    $(pkg-config --libs libpng) -pthread -o "$2/whole_show_cpu"
}
echo "compare_builds: building ${old:0:7} in $old_build" >&2
build_tree "$old_src" "$old_build" "$work/old-$old/build.log"
echo "compare_builds: building the working tree in $new_build" >&2
build_tree "$root" "$new_build" "$work/new.log"

for r in $(seq "$rounds"); do
  sides="old new"
  [ $((r % 2)) -eq 0 ] && sides="new old"
  for side in $sides; do
    binary=$old_build/whole_show_cpu
    [ "$side" = new ] && binary=$new_build/whole_show_cpu
    out=$("${pin[@]}" "$binary") || { echo "compare_builds: $binary failed" >&2; exit 1; }
    echo "$r $side $out"
  done
done | awk -v rounds="$rounds" -v old="${old:0:7}" -v where="$([ "$core" = any ] && echo "any core" || echo "core $core")" '
  # fields: round, side, CPU seconds, show seconds
  {
    t = $3 + 0; show[$2] = $4 + 0; at[$1, $2] = t
    runs[$2] = runs[$2] sprintf(" %.3f", t)
    if (!($2 in best) || t < best[$2]) best[$2] = t
  }
  END {
    printf "whole show, no sink: CPU seconds of %d rounds (%s), in the order run\n", rounds, where
    printf "  %-19s%s\n  %-19s%s\n\n", "old " old ":", runs["old"], "new (working tree):", runs["new"]
    printf "%-22s %10s %10s %14s\n", "build", "show (s)", "CPU (s)", "x real time"
    printf "%-22s %10.1f %10.3f %14.0f\n", "old " old, show["old"], best["old"], show["old"] / best["old"]
    printf "%-22s %10.1f %10.3f %14.0f\n", "new (working tree)", show["new"], best["new"], show["new"] / best["new"]
    ratio = best["new"] / best["old"]
    printf "ratio new/old (fastest CPU): %.2f\n", ratio
    # Each round runs the two back to back: the median of the ratios round by round checks the above.
    for (r = 1; r <= rounds; r++) pair[r] = at[r, "new"] / at[r, "old"]
    for (i = 2; i <= rounds; i++)
      for (j = i; j > 1 && pair[j - 1] > pair[j]; j--) { x = pair[j]; pair[j] = pair[j - 1]; pair[j - 1] = x }
    median = rounds % 2 ? pair[(rounds + 1) / 2] : (pair[rounds / 2] + pair[rounds / 2 + 1]) / 2
    printf "ratio new/old, median of the rounds: %.2f\n", median
    if (ratio / median > 1.1 || median / ratio > 1.1)
      print "the two disagree by more than a tenth: the machine was too busy; run again, or pick a quieter CORE"
  }'
