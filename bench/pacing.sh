#!/usr/bin/env bash
# Runs the window host under Xvfb with SDL's dummy audio driver and its software renderer (Xvfb
# has no GPU) for a while (default 30 s),
# ends it with Escape and prints its timing report: CPU use, intervals between new pictures per
# scene, audio underruns, and how the show's clock held against the audio stream and the wall.
# usage: bench/pacing.sh [SECONDS] [PROGRAM]
set -euo pipefail
secs=${1:-30}
program=${2:-$(dirname "$0")/../build/fixedpoint}
work=$(mktemp -d)
trap 'kill $xvfb_pid 2>/dev/null; rm -rf "$work"' EXIT
. "$(dirname "$0")/../scripts/xvfb.sh"
start_xvfb
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} SDL_RENDER_DRIVER=${SDL_RENDER_DRIVER:-software} SDL_FRAMEBUFFER_ACCELERATION=${SDL_FRAMEBUFFER_ACCELERATION:-0}
"$program" --no-title-hold --pacing-report "$work/report.txt" > "$work/out.txt" 2> "$work/err.txt" &
pid=$!
# Escape after the chosen time, unless the show has ended by itself before.
for _ in $(seq $((secs * 10))); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $pid 2>/dev/null; then
  win=$(xdotool search --name "Fixed Point" | head -n 1)
  xdotool windowfocus --sync "$win" key Escape
fi
wait $pid || true
cat "$work/report.txt"
