#!/usr/bin/env bash
# A sound server that pauses, and one that crashes and is started again, under the real window:
# the show plays under Xvfb into a PulseAudio null sink of our own. The server is stopped
# (SIGSTOP) for 3 s and let go on; then killed (SIGKILL) and, once the show has gone on without
# it for a while, started again on the same socket. Each change is said in one line; while there
# is no sound the pictures keep the steady clock's pace, without a gap; within 5 s after the
# server is back, the sink's monitor holds the song again, within 10 ms of the pictures (the
# monitor recorded with parec, and set against the window's present log as av_sync.sh
# does).
# usage: tests/window/sound_server.sh PROGRAM AV_PROBE
set -uo pipefail
program=$1
probe=$2
. "$(dirname "$0")/driver.sh"
need "pulseaudio, pulseaudio-utils" pulseaudio parec pactl
present_log=$work/presents.log
fail() { echo "sound_server: $*" >&2; [ -s "$work/err.txt" ] && sed 's/^/  /' "$work/err.txt" >&2; exit 1; }
now() { "$probe" now; }  # the steady clock, as in the present log
# The window's present log: the show time (seconds) of the first picture shown at or after the
# steady-clock moment NS; fails while there is none yet.
show_at() { awk -v t="$1" '$1 == "presented" && $2 >= t { printf "%.3f\n", $3 / 1193182; f = 1; exit } END { exit !f }' "$work/presents.log"; }
said() { grep -c -- "$1" "$work/err.txt"; }
# Between the steady-clock moments FROM and TO (ns): the show's pace against the steady clock,
# and how far the pictures strayed from their moments (ms: the spread of when each was shown
# less its show time; the show itself draws no new picture for a while here and there).
pace_between() {
  awk -v a="$1" -v b="$2" '$1 == "presented" && $2 >= a && $2 <= b {
      s = $3 / 1193182; w = $2 / 1e9; d = w - s; if (!n++) { s0 = s; w0 = w; lo = hi = d }
      if (d < lo) lo = d; if (d > hi) hi = d; s1 = s; w1 = w }
    END { if (n < 2 || w1 == w0) exit 1; printf "%.3f %.0f\n", (s1 - s0) / (w1 - w0), 1000 * (hi - lo) }' "$work/presents.log"
}
# Records the sink's monitor for 12 s from now, and checks that the song is in it, in step with
# the pictures, from 5 s after the moment NS on; WHAT names the case.
sound_back_after() {
  local at=$1 what=$2 from to
  "$probe" record 12 "$work/rec" -- parec --raw --format=s16le --rate=44100 --channels=2 --latency-msec=2 \
    -d show.monitor &
  recorder=$!
  wait $recorder || fail "$what: recording the sink's monitor failed"
  recorder=
  wait_until 60 show_at $((at + 11000000000)) || fail "$what: waited 60 s for the window to show pictures 11 s on"
  from=$(show_at $((at + 5000000000)))
  to=$(show_at $((at + 11000000000)))
  echo "$what: sound after picture from 5 s after it (show time $from s) on:"
  "$probe" check "$work/song.wav" "$work/rec" "$work/presents.log" "$from" "$to" 1 | sed 's/^/  /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || fail "$what: the sound is not back with the picture within 5 s"
}

start_xvfb
start_pulse "$work/pulse" || { cat "$work/pulse/pulse.log" >&2; fail "PulseAudio did not start"; }

# From 3 s on, the window's show runs on the recording's time line (see av_sync.sh).
from=3
"$program" --record "$work/song.wav" --to 90 > /dev/null 2> "$work/record.err" ||
  { cat "$work/record.err" >&2; exit 1; }
SDL_AUDIODRIVER=pulseaudio "$program" --from $from --present-log "$work/presents.log" > "$work/out.txt" 2> "$work/err.txt" &
pid=$!
window_of "Fixed Point" > /dev/null
wait_until 60 shown $((from + 3)) || fail "waited 60 s for the show to play"

# The server stops for 3 s: waited for, the sound comes back with the picture.
kill -STOP $pulse_pid
stopped=$(now)
wait_until 60 grep -q "stopped asking for sound" "$work/err.txt" || fail "waited 60 s for the stalled server to be said"
wait_until 60 sh -c "[ \$('$probe' now) -ge $((stopped + 3000000000)) ]"
kill -CONT $pulse_pid
resumed=$(now)
wait_until 60 pactl info || fail "waited 60 s for the server to answer after SIGCONT"
sound_back_after "$resumed" "SIGSTOP for 3 s"
read -r stall_pace stall_gap < <(pace_between "$stopped" "$resumed") || fail "no pictures while the server stood"
wait_until 60 grep -q "asks for sound again" "$work/err.txt" || fail "waited 60 s for the server's return to be said"

# The server is killed: the show goes on without it for a while, and a new one on the same socket
# gets the sound.
kill -KILL $pulse_pid
wait $pulse_pid 2>/dev/null
pulse_pid=
killed=$(now)
wait_until 60 grep -q "audio device is gone" "$work/err.txt" || fail "waited 60 s for the lost server to be said"
killed_show=$(awk '$1 == "presented" { t = $3 } END { print t / 1193182 }' "$work/presents.log")
wait_until 60 shown "$(awk -v t="$killed_show" 'BEGIN { print t + 4 }')" ||
  fail "waited 60 s for the show to go on 4 s without the server"
start_pulse "$work/pulse" || { cat "$work/pulse/pulse.log" >&2; fail "PulseAudio did not start again"; }
restarted=$(now)
read -r gone_pace gone_gap < <(pace_between "$killed" "$restarted") || fail "no pictures while there was no server"
sound_back_after "$restarted" "killed and started again"
wait_until 60 grep -q "an audio device answered" "$work/err.txt" || fail "waited 60 s for the new server to be said"

kill -TERM $pid
wait $pid
status=$?
pid=
[ "$status" -eq 0 ] && grep -q QUILLOR "$work/out.txt" || fail "the show did not end properly (status $status)"
for line in "stopped asking for sound" "asks for sound again" "audio device is gone" "an audio device answered"; do
  [ "$(said "$line")" -eq 1 ] || fail "'$line' said $(said "$line") times"
done
# Nothing else was said.
[ "$(wc -l < "$work/err.txt")" -eq 4 ] || fail "more was said than the four changes"
for p in "$stall_pace $stall_gap stalled" "$gone_pace $gone_gap gone"; do
  read -r pace gap what <<< "$p"
  awk -v p="$pace" -v g="$gap" 'BEGIN { exit !(p > 0.98 && p < 1.02 && g < 100) }' ||
    fail "while the server was $what, the show ran at $pace times real time, its pictures up to $gap ms apart from their moments"
done
echo "sound server: said in one line each:"
sed 's/^/  /' "$work/err.txt"
echo "while it stood the show ran at $stall_pace times real time (its pictures within $stall_gap ms of their moments);" \
     "while it was gone at $gone_pace (within $gone_gap ms)"
