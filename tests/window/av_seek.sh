#!/usr/bin/env bash
# Sound against picture after seeks, in the real window: as tests/window/av_sync.sh, the show
# plays under Xvfb into a PulseAudio null sink of our own whose monitor is recorded; meanwhile
# Left seeks back (the emulated PC starts again from power-on), Right seeks on and Page Down goes
# to the next scene. After each, from the moment it landed on, the song's samples are found in
# the recording every half second and set against when the window showed the pictures of the
# same show time (its present log, from that seek on). Fails unless the sound is there at every
# step and within 10 ms of the picture from half a second after the landing on. At the landing
# itself the clock still holds its guess of the device's buffering, which it corrects within that
# half second: up to 11 ms there on a busy machine, which no one sees or hears.
# usage: tests/window/av_seek.sh PROGRAM AV_PROBE
set -uo pipefail
program=$1
probe=$2
. "$(dirname "$0")/driver.sh"
need "pulseaudio, pulseaudio-utils" pulseaudio parec pactl
start_xvfb || exit 1
start_pulse "$work/pulse" || { cat "$work/pulse/pulse.log" >&2; exit 1; }
fail() { echo "av_seek: $*" >&2; [ -s "$work/err.txt" ] && cat "$work/err.txt" >&2; exit 1; }

# Each seek, then how long the show plays on from it.
keys=(Left Right Next)
play=7
"$program" --record "$work/song.wav" --to 90 > /dev/null 2> "$work/record.err" || { cat "$work/record.err" >&2; exit 1; }
"$probe" record $(( (${#keys[@]} + 1) * play + 6 )) "$work/rec" -- parec --raw --format=s16le --rate=44100 \
  --channels=2 --latency-msec=2 -d show.monitor &
recorder=$!
wait_outside "the recorder (parec) to connect" sh -c 'pactl list short source-outputs | grep -q .' || exit 1
SDL_AUDIODRIVER=pulseaudio "$program" --from 40 --present-log "$work/log.txt" > "$work/out.txt" 2> "$work/err.txt" &
pid=$!
win=$(window_of "Fixed Point")
[ -n "$win" ] || fail "no window"
reached() { [ "$(grep -c '^reached' "$work/log.txt")" -gt "$1" ]; }
wait_until 30 reached 0 || fail "the show did not start"
for k in "${keys[@]}"; do
  sleep "$play"
  n=$(grep -c '^reached' "$work/log.txt")
  xdotool windowfocus --sync "$win" key "$k"
  wait_until 30 reached "$n" || fail "$k: the seek did not get there"
done
# The recorder stops by itself after its time, the show still playing; then the show ends.
wait $recorder
recorder=
kill -TERM $pid
wait $pid
status=$?
pid=
[ "$status" -eq 0 ] || fail "the show did not end properly (status $status)"

# The window's account from each seek's landing to the next seek.
worst=0
for i in $(seq 1 ${#keys[@]}); do
  awk -v i="$i" '$1 == "reached" { r++ } $1 == "seek" && r > i { exit } r == i + 1 && $1 == "presented"' \
    "$work/log.txt" > "$work/seek$i.log"
  at=$(awk -v i="$i" '$1 == "reached" && ++r == i + 1 { printf "%.3f", $3 / 1193182 }' "$work/log.txt")
  echo "After ${keys[$((i - 1))]}, landed at $at s:"
  "$probe" check "$work/song.wav" "$work/rec" "$work/seek$i.log" "$(awk -v t="$at" 'BEGIN { print t + 0.5 }')" \
    "$(awk -v t="$at" -v p="$play" 'BEGIN { print t + p - 1 }')" 0.5 | tee "$work/check$i.txt" | sed 's/^/  /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || fail "after ${keys[$((i - 1))]} the sound was not with the picture"
  worst=$(awk -v w="$worst" '/^sound after picture: largest/ { v = $5 + 0; if (v > w) w = v } END { print w }' "$work/check$i.txt")
done
echo "av_seek: after ${keys[*]}, the sound within $worst ms of the picture at every step from 0.5 s after the landing"
