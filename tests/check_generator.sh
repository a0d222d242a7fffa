#!/usr/bin/env bash
# Runs a content generator into a scratch directory and checks that every file it writes
# equals the committed asset of the same name.
# Here in tests/ because only CTest runs it (the unit tier's regenerate_gen_* tests).
# usage: tests/check_generator.sh ASSETS_DIR GENERATOR...   (GENERATOR may start with an emulator)
set -euo pipefail
assets=$1
shift
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$@" "$out"
status=0
found=0
for f in "$out"/*; do
  [ -e "$f" ] || continue
  found=1
  name=$(basename "$f")
  if ! cmp -s "$f" "$assets/$name"; then
    echo "generated $name differs from assets/$name" >&2
    status=1
  fi
done
[ "$found" = 1 ] || { echo "generator wrote nothing" >&2; exit 1; }
exit $status
