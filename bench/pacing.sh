#!/usr/bin/env bash
# Runs the window host under Xvfb (no GPU: its OpenGL is llvmpipe, on the processor) for a while
# (default 30 s), twice: as it draws by default, and with SDL's OpenGL renderer asked for by
# name, which is what SDL picks by itself and what the window used before. The sound goes to a
# PulseAudio null sink of the script's own (SDL's dummy driver if PulseAudio is not installed).
# Each run ends with Escape; both timing reports are printed: CPU use, what drew the window,
# intervals between new pictures per scene, and how the show clock kept with the sound device.
# usage: bench/pacing.sh [SECONDS] [PROGRAM]
set -euo pipefail
secs=${1:-30}
program=${2:-$(dirname "$0")/../build/fixedpoint}
. "$(dirname "$0")/../tests/window/driver.sh"
start_xvfb
if command -v pulseaudio >/dev/null && start_pulse "$work/pulse"; then
  export SDL_AUDIODRIVER=pulseaudio
else
  export SDL_AUDIODRIVER=dummy
fi

run() {  # NAME ENV...: plays for the chosen time, or until the show ends by itself
  local name=$1; shift
  env "$@" "$program" --exit-at-end --no-title-hold --pacing-report "$work/$name.txt" > "$work/out.txt" 2> "$work/err.txt" &
  pid=$!
  local win
  win=$(window_of "Fixed Point")
  timeout "$secs" tail --pid=$pid -f /dev/null || true
  if ! gone $pid; then
    xdotool windowfocus --sync "$win" key Escape
    wait_until 10 gone $pid
  fi
  wait $pid || true
  pid=
}
run default
run opengl SDL_RENDER_DRIVER=opengl
echo "== as the window draws by default"
cat "$work/default.txt"
echo "== with SDL's OpenGL renderer (SDL_RENDER_DRIVER=opengl)"
cat "$work/opengl.txt"
cpu() { awk '/^CPU time/ { gsub(/[(%]/, "", $5); print $5 }' "$1"; }
echo "== share of one core: $(cpu "$work/default.txt")% by default, $(cpu "$work/opengl.txt")% with SDL's OpenGL renderer"
