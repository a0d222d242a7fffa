#!/usr/bin/env bash
# The player's controls in the real window under Xvfb, none of which changes a frame or a sample:
# pause stops the picture and the sound together and resumes them exactly where they were;
# --from starts the show at that moment; --volume scales the mixed sound; a lost sound server is
# said in one line and the show goes on in time. Also: without a GPU the window is drawn
# straight into its pixels, and the pacing report says so; the pictures come steadily, and a
# deliberate stall of the window's main thread (FIXEDPOINT_TEST_STALL) is caught.
# usage: tests/window/window_playback.sh PROGRAM AV_PROBE
set -uo pipefail
program=$(realpath "$1")
probe=$(realpath "$2")
. "$(dirname "$0")/driver.sh"
present_log=$work/log.txt
start_xvfb || exit 1
export SDL_AUDIODRIVER=dummy

fail() { echo "$*" >&2; [ -s "$work/err.txt" ] && cat "$work/err.txt" >&2; exit 1; }
# The present log (the window's own account, by the steady clock): the show stood still; how
# many pictures it has shown.
stood() { grep -q '^paused' "$work/log.txt"; }
pictures() { grep -c '^presented' "$work/log.txt"; }
# The longest wait between two pictures shown at show times in [FROM, TO), in ms, and the show
# time of the picture that ended it.
longest_wait() {
  awk -v from="$1" -v to="$2" '$1 == "presented" { s = $3 / 1193182
         if (s < from || s >= to) { p = 0; next }
         if (p && ($2 - p) / 1e6 > w) { w = ($2 - p) / 1e6; at = s }
         p = $2 }
       END { printf "%.1f %.2f\n", w, at }' "$work/log.txt"
}
# Scene 1 draws a new picture every 33 ms: none may wait more than 80 ms, which a busy machine
# keeps well under and a 100 ms stall of the window cannot.
steady() { awk -v w="$1" 'BEGIN { exit !(w <= 80) }'; }
start() {
  rm -f "$work/log.txt"
  (cd "$work" && exec env "$@" "$program" --exit-at-end --present-log "$work/log.txt" "${args[@]}") > "$work/out.txt" 2> "$work/err.txt" &
  pid=$!
  win=$(window_of "Fixed Point")
  [ -n "$win" ] || fail "no window"
}
key() { xdotool windowfocus --sync "$win" key "$1"; }
stop() {
  key Escape
  wait_until 10 gone $pid || fail "Escape did not end the show"
  wait $pid
  local status=$?
  pid=
  [ "$status" -eq 0 ] && grep -q QUILLOR "$work/out.txt" || fail "the show did not end properly ($status)"
}
# The window's picture: the whole window, which is 4:3 at the default size.
shot() { import -window "$win" "$work/$1.png"; }

# Pause: the window stands on one picture; resumed, it moves on.
args=(--from 20)
start
wait_until 20 shown 21 || fail "--from 20: nothing shown"
key p
wait_until 5 stood || fail "P did not pause the show"
wait_until 5 sh -c "xdotool search --name 'Fixed Point \(paused\)' >/dev/null" || fail "the title does not say paused"
shot paused1
before=$(pictures)
sleep 1
shot paused2
[ "$(pictures)" -eq "$before" ] || fail "pictures went on while paused"
difference=$(compare -metric AE "$work/paused1.png" "$work/paused2.png" null: 2>&1)
[ "$difference" = 0 ] || fail "the picture changed while paused: $difference pixels"
key Pause
resumed_at=$(awk '$1 == "paused" { print $3 / 1193182 }' "$work/log.txt")
wait_until 5 shown "$(awk -v t="$resumed_at" 'BEGIN { print t + 0.5 }')" || fail "Pause did not resume the show"
shot resumed
[ "$(compare -metric AE "$work/paused1.png" "$work/resumed.png" null: 2>&1)" != 0 ] || fail "no new picture after resuming"
stop

# SDL's dummy driver paces itself by a sleep, some 5% fast: the show keeps the steady clock's
# pace instead (a least-squares line of when each picture was shown against its show time), and
# says so once.
args=(--no-title-hold)
start
wait_until 60 shown 8 || fail "dummy driver: waited 60 s for show time 8 s"
stop
dummy_pace=$(awk '$1 == "presented" && $3 >= 3 * 1193182 {
    x = $3 / 1193182; y = $2 / 1e9; n++; sx += x; sy += y; sxx += x * x; sxy += x * y }
  END { printf "%.4f", (n * sxx - sx * sx) / (n * sxy - sx * sy) }' "$work/log.txt")
awk -v p="$dummy_pace" 'BEGIN { exit !(p > 0.99 && p < 1.01) }' || fail "on the dummy driver the show ran at $dummy_pace times real time"
[ "$(grep -c "pace is more than 0.5% off the steady clock" "$work/err.txt")" -eq 1 ] ||
  fail "the dummy driver's pace was not said once"

# --from 120: the landscape is on screen, in its own colours as a recording shows them.
"$program" --record "$work/frames" --from 120.5 --to 123.5 > /dev/null 2>&1 || fail "recording frames failed"
for f in "$work"/frames/*.png; do convert "$f" -unique-colors -depth 8 txt:- ; done |
  grep -o '#[0-9A-F]\{6\}' | sort -u > "$work/landscape_colours.txt"
args=(--from 120 --mute)
start
wait_until 20 shown 121 || fail "--from 120: nothing shown"
shot landscape
convert "$work/landscape.png" -depth 8 -format %c histogram:info:- |
  awk 'NR == FNR { known[$1] = 1; next }
       { n = $1 + 0; total += n; for (i = 2; i <= NF; ++i) if ($i ~ /^#/) c = substr($i, 1, 7)
         colours += 1; if (c in known) ours += n }
       END { printf "%d %d %d\n", total, ours, colours }' "$work/landscape_colours.txt" - > "$work/landscape.txt"
read -r total ours colours < "$work/landscape.txt"
share=$(( 100 * ours / total ))
[ "$share" -ge 98 ] && [ "$colours" -ge 30 ] || fail "--from 120: $share% of the window in the landscape's colours, $colours colours"
stop

# What the device is given, through SDL's disk driver, is the song sample for sample, with the
# pause as a run of silence in the middle; --volume scales it after the mixer.
"$program" --record "$work/song.wav" --to 60 > /dev/null 2>&1 || fail "recording the song failed"
args=(--from 5)
start SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/paused.raw"
wait_until 20 shown 6 || fail "disk: nothing shown"
key p
wait_until 5 stood || fail "disk: P did not pause the show"
sleep 1
key p
resumed_at=$(awk '$1 == "paused" { print $3 / 1193182 }' "$work/log.txt")
wait_until 10 shown "$(awk -v t="$resumed_at" 'BEGIN { print t + 1 }')" || fail "disk: did not resume"
stop
read -r _ start _ gaps _ silence_ms _ same _ tail < <("$probe" stream "$work/song.wav" "$work/paused.raw" 65536)
[ "$start" -gt 0 ] && [ "$gaps" -eq 1 ] && [ "$silence_ms" -ge 900 ] && [ "$same" -ge $((2 * 44100)) ] &&
  [ "$tail" -le 22050 ] || fail "paused sound: start $start, $gaps gaps, $silence_ms ms of silence, $same frames the song's, $tail after"
paused_same=$same paused_silence=$silence_ms

for volume in 50 0; do
  args=(--from 5 --volume $volume)
  start SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/volume$volume.raw"
  wait_until 20 shown 7 || fail "--volume $volume: nothing shown"
  stop
done
# 50 is 18 dB down: the song times an eighth.
read -r _ start _ gaps _ _ _ same _ tail < <("$probe" stream "$work/song.wav" "$work/volume50.raw" 8192)
[ "$start" -gt 0 ] && [ "$gaps" -eq 0 ] && [ "$same" -ge 44100 ] && [ "$tail" -le 22050 ] ||
  fail "--volume 50: start $start, $gaps gaps, $same frames the song's at an eighth, $tail after"
peak=$(sox -t raw -r 44100 -e signed -b 16 -c 2 "$work/volume0.raw" -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}')
[ "$peak" = 0.000000 ] || fail "--volume 0: peak $peak"

# A sound server that goes away: one line, and the show goes on in time, silent.
if command -v pulseaudio >/dev/null; then
  start_pulse "$work/pulse" || fail "PulseAudio did not start: $(cat "$work/pulse/pulse.log")"
  args=(--no-title-hold)
  start SDL_AUDIODRIVER=pulseaudio
  wait_until 20 shown 2 || fail "pulse: nothing shown"
  kill $pulse_pid
  wait $pulse_pid 2>/dev/null
  pulse_pid=
  wait_until 10 grep -q "audio device is gone" "$work/err.txt" || fail "the lost sound server was not noticed"
  lost=$(date +%s%N)
  lost_show=$(awk '$1 == "presented" { t = $3 } END { print t / 1193182 }' "$work/log.txt")
  wait_until 10 shown "$(awk -v t="$lost_show" 'BEGIN { print t + 3 }')" || fail "the show stopped with the sound server"
  # Show time against the steady clock, over the three seconds after the loss.
  pace=$(awk -v t="$lost_show" '$1 == "presented" && $3 / 1193182 >= t {
           s = $3 / 1193182; w = $2 / 1e9; if (!n++) { s0 = s; w0 = w } s1 = s; w1 = w }
           END { printf "%.3f", (s1 - s0) / (w1 - w0) }' "$work/log.txt")
  stop
  [ "$(grep -c "audio device is gone" "$work/err.txt")" -eq 1 ] || fail "the loss was said more than once"
  awk -v p="$pace" 'BEGIN { exit !(p > 0.98 && p < 1.02) }' || fail "after the loss the show ran at $pace times real time"
  lost_line=$(grep "audio device is gone" "$work/err.txt")
else
  lost_line="(not tried: no PulseAudio)"
  pace=-
fi

# Xvfb's OpenGL is llvmpipe, on the processor: the window is drawn straight into its pixels.
# The pictures come steadily.
args=(--from 20 --mute --pacing-report "$work/report.txt")
start
wait_until 20 shown 25 || fail "report: nothing shown"
stop
drawn=$(grep "^window drawn by" "$work/report.txt")
[[ "$drawn" == *"the window's own pixels (OpenGL here is llvmpipe"* ]] || fail "drawn by: $drawn"
read -r wait_ms wait_at < <(longest_wait 21 25)
steady "$wait_ms" || fail "from 21 s to 25 s a picture waited $wait_ms ms (until $wait_at s); a frame is 33 ms"

# The window's main thread blocked for 100 ms at 23 s of show time: the same check sees it.
args=(--from 20 --mute)
start FIXEDPOINT_TEST_STALL=23
wait_until 20 shown 25 || fail "stall: nothing shown"
stop
read -r stall_ms stall_at < <(longest_wait 21 25)
steady "$stall_ms" && fail "a 100 ms stall at 23 s went unseen: the longest wait for a picture was $stall_ms ms"
echo "window playback: pause holds the picture (identical 1 s apart) and the sound ($paused_silence ms of silence, then" \
     "the song goes on sample for sample: $paused_same frames); --from 120 shows the landscape ($share% in its colours," \
     "$colours colours); the dummy driver's show at $dummy_pace times real time;" \
     "--volume 50 is the song at an eighth, 0 silence; lost server: '$lost_line', show at $pace" \
     "times real time after; ${drawn#window drawn by      }; pictures at most $wait_ms ms apart, and" \
     "$stall_ms ms (until $stall_at s) with a 100 ms stall at 23 s"
