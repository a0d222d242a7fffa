#!/usr/bin/env bash
# How long a seek takes in the window: from the key to the first picture of the moment sought,
# as the window's present log says it was shown. For 20 targets spread across the show, each
# seek on (Right, 10 s: the emulated PC runs ahead) and each seek back (Left, 10 s: it starts
# again from power-on and runs ahead, so the later the target the longer). Everything runs on
# CORES (default 0,1) under Xvfb, the sound into a PulseAudio null sink of the script's own (SDL's
# dummy driver without PulseAudio); once on quiet cores, once with stress-ng keeping them busy.
# The key is timed as it is sent (xdotool, so an upper bound) and as the window took it.
# usage: bench/seek_latency.sh [PROGRAM] [CORES]
set -euo pipefail
program=$(realpath "${1:-$(dirname "$0")/../build/fixedpoint}")
cores=${2:-0,1}
probe=$(dirname "$program")/av_probe
. "$(dirname "$0")/../tests/window/driver.sh"
need "xdotool" xdotool
need "stress-ng" stress-ng
[ -x "$probe" ] || { echo "seek_latency: $probe not built" >&2; exit 1; }
taskset -pc "$cores" $$ > /dev/null
start_xvfb
if command -v pulseaudio > /dev/null && start_pulse "$work/pulse"; then
  export SDL_AUDIODRIVER=pulseaudio
else
  export SDL_AUDIODRIVER=dummy
fi
load=
present_log=$work/log.txt
trap 'kill $load 2>/dev/null; end_driver' EXIT

count() { grep -c "^$1 " "$work/log.txt" || true; }
more() { [ "$(count "$1")" -gt "$2" ]; }
# Milliseconds from SENT (steady-clock ns) and from the window's last "seek" line to the first
# picture shown after its last "reached" line.
latency() {
  awk -v sent="$1" '$1 == "seek" { s = $2 } $1 == "reached" { r = $3; p = 0 }
       r && !p && $1 == "presented" && $3 >= r { p = $2 }
       END { printf "%.0f %.0f\n", (p - sent) / 1e6, (p - s) / 1e6 }' "$work/log.txt"
}
seek() {  # KEY: presses it and prints its latencies
  local n
  n=$(count reached)
  xdotool windowfocus --sync "$win"
  local sent
  sent=$("$probe" now)
  xdotool key "$1"
  wait_until 30 more reached "$n"
  wait_until 30 plays_on
  latency "$sent"
}
# Since the last seek got there the show has played on a second.
plays_on() {
  awk '$1 == "reached" { r = $3; f = 0 } r && $1 == "presented" && $3 >= r + 1193182 { f = 1 } END { exit !f }' \
    "$work/log.txt"
}

run() {  # NAME: the 20 targets, one program each
  echo "== $1 ($SDL_AUDIODRIVER, cores $cores)"
  echo "  target   on: sent taken (ms)   back to: sent taken (ms)"
  : > "$work/$1.txt"
  for i in $(seq 0 19); do
    local target=$(( 10 + i * 11 ))
    rm -f "$work/log.txt"
    "$program" --exit-at-end --from $((target - 10)) --present-log "$work/log.txt" > /dev/null 2> "$work/err.txt" &
    pid=$!
    win=$(window_of "Fixed Point")
    # Seeks from a show that plays, its sound device under way.
    wait_until 30 shown $((target - 9))
    read -r on_sent on_taken < <(seek Right)
    local back
    back=$(awk '$1 == "presented" { t = $3 } END { printf "%.1f", t / 1193182 - 10 }' "$work/log.txt")
    read -r back_sent back_taken < <(seek Left)
    xdotool key Escape
    wait_until 10 gone $pid || kill $pid
    wait $pid || true
    pid=
    printf "  %5d s   %6d %6d          %6.1f s: %6d %6d\n" $target "$on_sent" "$on_taken" "$back" "$back_sent" "$back_taken"
    echo "$on_sent $on_taken $back_sent $back_taken" >> "$work/$1.txt"
  done
  awk -v name="$1" '{ for (i = 1; i <= 4; ++i) if ($i > w[i]) w[i] = $i }
       END { printf "  worst %s: on %d ms (%d taken), back %d ms (%d taken)\n", name, w[1], w[2], w[3], w[4] }' \
    "$work/$1.txt" | tee -a "$work/summary.txt"
}

run quiet
stress-ng --cpu 2 --taskset "$cores" --timeout 0 > /dev/null 2>&1 &
load=$!
run loaded
kill $load
load=
present_log=$work/log.txt
echo "== worst over 20 targets, from the key sent to the first picture of the moment sought:"
cat "$work/summary.txt"
