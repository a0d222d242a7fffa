#!/usr/bin/env bash
# Builds the program if anything changed and plays the show in a window; without a display (none
# named, or one that does not answer), renders it to fixedpoint.mp4 instead and says where the
# file is. The window's own options are left out of that recording, and said so; --mute gives
# a video without sound.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh program || exit 1
said=$(mktemp)
trap 'rm -f "$said"' EXIT
# Standard error to the terminal as it comes, and a copy to look at afterwards.
{ build/fixedpoint "$@" 2>&1 1>&3 3>&- | tee "$said" >&2; } 3>&1
status=${PIPESTATUS[0]}
# Status 2 is also a bad option's: only the no-display message means record instead.
if [ "$status" -ne 2 ] || ! grep -q "^fixedpoint: no display" "$said"; then
  exit "$status"
fi
kept=() dropped=()
while [ $# -gt 0 ]; do
  case $1 in
    --fullscreen|--no-vsync|--exit-at-end|--loop) dropped+=("$1") ;;
    --volume=*|--pacing-report=*|--present-log=*|--screenshot-dir=*) dropped+=("$1") ;;
    --volume|--pacing-report|--present-log|--screenshot-dir) dropped+=("$1 ${2:-}"); shift ;;
    *) kept+=("$1") ;;
  esac
  shift
done
if [ ${#dropped[@]} -gt 0 ]; then
  list=$(printf '%s, ' "${dropped[@]}")
  echo "No display here: rendering the show to fixedpoint.mp4 instead, without ${list%, } (for the window)." >&2
else
  echo "No display here: rendering the show to fixedpoint.mp4 instead." >&2
fi
build/fixedpoint --record fixedpoint.mp4 --overwrite "${kept[@]}" || exit
echo "The show is in $(pwd)/fixedpoint.mp4" >&2
