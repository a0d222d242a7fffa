#!/usr/bin/env bash
# Builds the show if needed and plays it in a window; without a display (none named, or one
# that does not answer), renders it to fixedpoint.mp4 instead and says where the file is.
set -uo pipefail
cd "$(dirname "$0")/.."
[ -x build/fixedpoint ] || scripts/setup.sh || exit 1
said=$(mktemp)
trap 'rm -f "$said"' EXIT
# Standard error to the terminal as it comes, and a copy to look at afterwards.
{ build/fixedpoint "$@" 2>&1 1>&3 3>&- | tee "$said" >&2; } 3>&1
status=${PIPESTATUS[0]}
# Status 2 is also a bad option's: only the no-display message means record instead.
if [ "$status" -ne 2 ] || ! grep -q "^fixedpoint: no display" "$said"; then
  exit "$status"
fi
echo "No display here: rendering the show to fixedpoint.mp4 instead." >&2
build/fixedpoint --record fixedpoint.mp4 --overwrite "$@" || exit
echo "The show is in $(pwd)/fixedpoint.mp4" >&2
