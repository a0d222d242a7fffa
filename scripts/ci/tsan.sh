#!/usr/bin/env bash
# The program built with ThreadSanitizer, where its threads are: a recording of PNG frames (the
# PNG workers) and one of an MP4 (the encoders' sessions), each stopped by SIGINT; then the window
# under Xvfb, playing through a PulseAudio server of its own (SDL's audio thread and ours that
# asks the server what it holds) until SECONDS of show time (default 20), with F12 (the
# screenshot thread), a pause, a seek on and one back on the way, and Escape. Each must end as it
# should, with no report (scripts/ci/tsan.supp: what is left to libpulse).
# usage: scripts/ci/tsan.sh PROGRAM [SECONDS]
set -uo pipefail
program=$(realpath "$1")
secs=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tests/window/driver.sh"
present_log=$work/log.txt
# Reports into files of their own: standard error is shut while SDL opens the audio device.
export TSAN_OPTIONS="halt_on_error=0 suppressions=$here/tsan.supp log_path=$work/tsan"

fail() { echo "tsan: $*" >&2; cat "$work"/tsan.* >&2 2>/dev/null; exit 1; }
no_reports() {  # WHAT: fails with the reports, if any
  if ls "$work"/tsan.* > /dev/null 2>&1; then
    fail "$1: $(cat "$work"/tsan.* | grep -c '^WARNING: ThreadSanitizer') reports"
  fi
}
# A recording's progress line has got to SECONDS of show time.
recorded() { tr '\r' '\n' < "$1" | awk -v t="$2" '$1 == "recording" && $(NF - 6) + 0 >= t { f = 1 } END { exit !f }'; }

# Recordings, stopped by SIGINT once they are well on (a background job of a script would
# otherwise ignore it, and the recorder keeps a signal that was ignored when it started).
for target in frames show.mp4; do
  (cd "$work" && exec env --default-signal=INT "$program" --record "$target") > /dev/null 2> "$work/record.err" &
  pid=$!
  wait_until 600 recorded "$work/record.err" 5 || fail "--record $target did not get to 5 s"
  kill -INT $pid
  wait $pid
  status=$?
  pid=
  [ "$status" -eq 130 ] && grep -q "interrupted; $target holds the show from 0.0 s" "$work/record.err" ||
    fail "--record $target, then SIGINT: status $status, $(tr '\r' '\n' < "$work/record.err" | tail -n 1)"
  no_reports "--record $target"
done
frames=$(ls "$work/frames" | wc -l)

start_xvfb || exit 1
command -v pulseaudio > /dev/null || fail "pulseaudio not found (Debian: pulseaudio)"
start_pulse "$work/pulse" || { cat "$work/pulse/pulse.log" >&2; exit 1; }
export SDL_AUDIODRIVER=pulseaudio
(cd "$work" && exec "$program" --exit-at-end --no-title-hold --present-log "$work/log.txt" --screenshot-dir "$work") > "$work/out.txt" 2> "$work/err.txt" &
pid=$!
win=$(window_of "Fixed Point")
[ -n "$win" ] || fail "no window"
# A sanitized build is several times slower: give it the time it needs, by the show's own clock.
wait_until $((secs * 10 + 60)) shown $((secs / 2)) || fail "the show did not get to $((secs / 2)) s"
xdotool windowfocus --sync "$win" key F12
wait_until 60 grep -q "screenshot at" "$work/err.txt" || fail "F12 saved no screenshot"
xdotool windowfocus --sync "$win" key p
wait_until 30 grep -q '^paused' "$work/log.txt" || fail "P did not pause the show"
xdotool windowfocus --sync "$win" key p
# A seek on, and one back: the emulated PC started again from power-on under the running threads.
for k in Right Left; do
  n=$(grep -c '^reached' "$work/log.txt")
  xdotool windowfocus --sync "$win" key "$k"
  wait_until $((secs * 10 + 60)) sh -c "[ \$(grep -c '^reached' '$work/log.txt') -gt $n ]" || fail "$k: the seek did not get there"
done
wait_until $((secs * 10 + 60)) shown "$secs" || fail "the show did not get to $secs s"
xdotool windowfocus --sync "$win" key Escape
wait_until 30 gone $pid || { kill -9 $pid; fail "Escape did not end the show"; }
wait $pid
status=$?
pid=
[ "$status" -eq 0 ] && grep -q "QUILLOR" "$work/out.txt" || fail "the window: status $status; $(cat "$work/err.txt")"
no_reports "the window"
echo "under ThreadSanitizer, no reports: --record frames and --record show.mp4 stopped by SIGINT ($frames frames)," \
     "and the window through PulseAudio for $secs s of show time with F12, a pause, seeks and Escape"
