#!/usr/bin/env bash
# Builds the show if needed and plays it in a window; without a display, renders it to
# fixedpoint.mp4 instead and says where the file is.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/fixedpoint ] || scripts/setup.sh
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/fixedpoint "$@"
fi
echo "No display here: rendering the show to fixedpoint.mp4 instead." >&2
build/fixedpoint --record fixedpoint.mp4 --overwrite "$@"
echo "The show is in $(pwd)/fixedpoint.mp4" >&2
