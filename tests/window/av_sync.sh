#!/usr/bin/env bash
# Sound against picture in the real window: the show plays under Xvfb into a PulseAudio null
# sink of our own; the sink's monitor is recorded (parec) for SECONDS (default 120) with the
# moment each piece of it arrived. Every 2.5 seconds of show time the song's samples (from
# --record song.wav) are found in the recording by cross-correlation, and the moment they
# arrived is set against the moment the window showed the pictures of the same show time (its
# --present-log). Prints the offset all along and its drift; fails beyond 10 ms or at a drift
# of 1 ms a minute. A single step in the sink's latency is said with its time and size, and the
# drift is measured on either side of it.
# With DRIVER alsa (default pulseaudio), SDL's ALSA back-end plays through ALSA's PulseAudio
# plugin instead (Debian: libasound2-plugins).
# usage: tests/window/av_sync.sh PROGRAM AV_PROBE [SECONDS] [DRIVER]
set -uo pipefail
program=$1
probe=$2
secs=${3:-120}
driver=${4:-pulseaudio}
. "$(dirname "$0")/driver.sh"
need "pulseaudio, pulseaudio-utils" pulseaudio parec pactl
start_xvfb || exit 1
start_pulse "$work/pulse" || { cat "$work/pulse/pulse.log" >&2; exit 1; }

# From 3 s on the window's show runs on the same time line as the recording's: start-up and the
# title went by on the show's own clock, as they do when recording.
from=3
"$program" --record "$work/song.wav" --to $((from + secs + 5)) > /dev/null 2> "$work/record.err" ||
  { cat "$work/record.err" >&2; exit 1; }

"$probe" record $((secs + 3)) "$work/rec" -- parec --raw --format=s16le --rate=44100 --channels=2 \
  --latency-msec=2 -d show.monitor &
recorder=$!
wait_outside "the recorder (parec) to connect" sh -c 'pactl list short source-outputs | grep -q .' || exit 1

if [ "$driver" = alsa ]; then
  printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' > "$work/asoundrc"
  export ALSA_CONFIG_PATH="$work/alsa.conf"
  { cat /usr/share/alsa/alsa.conf; echo "</$work/asoundrc>"; } > "$work/alsa.conf"
fi
SDL_AUDIODRIVER=$driver "$program" --from $from --present-log "$work/presents.log" \
  --pacing-report "$work/report.txt" > "$work/out.txt" 2> "$work/err.txt" &
pid=$!
window_of "Fixed Point" > /dev/null
# The recorder stops by itself after its time; then the show ends through its own shutdown.
wait $recorder
recorder=
kill -TERM $pid
wait $pid
status=$?
pid=
if [ "$status" -ne 0 ] || ! grep -q QUILLOR "$work/out.txt"; then
  echo "av_sync: the show did not end properly (status $status)" >&2; cat "$work/err.txt" >&2; exit 1
fi
echo "The window's own figures:"
sed 's/^/  /' "$work/report.txt"
# The window measures the sound against the device's own clock, not the wall's.
grep -q "^device vs show clock" "$work/report.txt" || { echo "av_sync: the pacing report has no offset against the device" >&2; exit 1; }
echo "Measured from outside, sound after picture (positive: the sound comes later):"
"$probe" analyse "$work/song.wav" "$work/rec" "$work/presents.log" $((from + 3)) $((from + secs - 1)) 2.5
