#!/usr/bin/env bash
# The README's picture of each scene is the frame the program records at the moment the README
# names. Writes them into docs/, or with --check compares the stored ones with what the program
# records now, pixel for pixel, and fails on any difference.
# usage: scene_pictures.sh PROGRAM [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
program=$1
check=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Scene, then the moment in seconds since program start that the README's caption gives.
moments=(1 45 2 75 3 122 4 175)
failed=0
for ((i = 0; i < ${#moments[@]}; i += 2)); do
  scene=${moments[i]} at=${moments[i + 1]}
  "$program" --record "$work/$scene" --from "$at" --to "$at.05" 2> "$work/err.txt" ||
    { cat "$work/err.txt" >&2; exit 1; }
  # The first frame is the refresh on screen at that moment.
  frame=$(ls "$work/$scene" | sort | head -n 1)
  stored=docs/scene$scene.png
  if [ "$check" != --check ]; then
    cp "$work/$scene/$frame" "$stored"
    echo "scene pictures: $stored is $frame, at $at s"
    continue
  fi
  # ImageMagick counts the pixels that differ, and says so on standard error.
  differ=$(compare -metric AE "$stored" "$work/$scene/$frame" null: 2>&1 || true)
  if [ "$differ" != 0 ]; then
    echo "scene pictures: $stored differs from $frame, at $at s, in $differ pixels" \
         "(scripts/scene_pictures.sh build/fixedpoint writes it anew)" >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
[ "$check" != --check ] || echo "scene pictures: each is the frame the program records at its moment"
