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
display=:$(( (RANDOM % 400) + 1000 ))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY=$display SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} SDL_RENDER_DRIVER=${SDL_RENDER_DRIVER:-software}
"$program" --no-title-hold --pacing-report "$work/report.txt" > "$work/out.txt" 2> "$work/err.txt" &
pid=$!
sleep "$secs"
win=$(xdotool search --name "Fixed Point" | head -n 1)
xdotool windowfocus --sync "$win" key Escape
wait $pid
cat "$work/report.txt"
