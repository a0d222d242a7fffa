#!/usr/bin/env bash
# The real program in a real window under Xvfb: the title shows in the default palette's greys,
# Escape (once the show runs) ends it with the credits line on standard output and status 0;
# signals end it the same way; the song reaches SDL's audio; and a show nobody could see or
# hear is refused or said so in one line.
set -uo pipefail
program=$1
. "$(dirname "$0")/driver.sh"
start_xvfb || exit 1
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
expected="Music, grafx, and code has all been made entirely by one person: QUILLOR"

fail() { echo "$*" >&2; for f in "$work"/err*.txt; do [ -s "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done; exit 1; }
at_least() { [ "$(stat -c %s "$1" 2>/dev/null || echo 0)" -ge "$2" ]; }
# Presses Escape until the program has gone, waiting for it to go after each press.
escape_until_gone() {
  local pid=$1 win
  win=$(window_of "Fixed Point")
  for _ in $(seq 20); do
    xdotool windowfocus --sync "$win" key Escape 2>/dev/null
    wait_until 1 gone "$pid" && return 0
  done
  return 1
}
title_greys() {
  import -window root "$work/shot.png"
  convert "$work/shot.png" -format %c histogram:info:- |
    grep -cE '#(515151|616161|717171|828282|929292|A2A2A2|B6B6B6|CACACA|E3E3E3)'
}
title_up() { greys=$(title_greys); [ "$greys" -ge 5 ]; }

# The title, held for two seconds before the show starts; Escape during it has no effect.
"$program" --exit-at-end --present-log "$work/shown1.txt" > "$work/out.txt" 2> "$work/err.txt" &
pid=$!
win=$(window_of "Fixed Point")
[ -n "$win" ] || fail "no window"
# The title is the first picture: Escape as soon as it is shown, well within the hold, and only
# then the screenshots, which a busy machine may take a second over.
wait_until 10 grep -q '^presented' "$work/shown1.txt" || fail "no picture shown"
xdotool windowfocus --sync "$win" key Escape
wait_until 10 title_up || fail "title not seen: only $(title_greys) of the title's greys on screen"
wait_until 20 shown 2.5 "$work/shown1.txt" || fail "the show did not start after the title"
gone $pid && fail "Escape during the title ended the show"
escape_until_gone $pid || fail "Escape did not end the show"
wait $pid
status=$?
pid=
[ "$status" -eq 0 ] || fail "exit status $status"
[ "$(grep -c "^$expected" "$work/out.txt")" -eq 1 ] || { cat "$work/out.txt" >&2; fail "credits line not printed exactly once"; }

# SIGTERM and SIGINT end the show through its own shutdown, like Escape.
for sig in TERM INT; do
  rm -f "$work/shown2.txt"
  "$program" --no-title-hold --present-log "$work/shown2.txt" > "$work/out2.txt" 2> "$work/err2.txt" &
  pid=$!
  wait_until 20 shown 0.5 "$work/shown2.txt" || fail "SIG$sig: the show did not start"
  kill -$sig $pid
  wait_until 5 gone $pid
  wait $pid
  status=$?
  pid=
  if [ "$status" -ne 0 ] || [ "$(grep -c "^$expected" "$work/out2.txt")" -ne 1 ]; then
    cat "$work/out2.txt" >&2; fail "SIG$sig: status $status"
  fi
done

# The song goes out through SDL's audio: its disk driver writes what the device was given.
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" "$program" --exit-at-end --no-title-hold > "$work/out5.txt" 2> "$work/err5.txt" &
pid=$!
# Three seconds of sound written.
wait_until 30 at_least "$work/audio.raw" $((3 * 44100 * 4)) ||
  fail "the disk driver wrote no sound"
escape_until_gone $pid || fail "disk audio: Escape did not end the show"
wait $pid
pid=
peak=$(sox -t raw -r 44100 -e signed -b 16 -c 2 "$work/audio.raw" -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}')
awk -v p="${peak:-0}" 'BEGIN { exit !(p > 0.1) }' || fail "the song did not reach SDL's audio (peak ${peak:-none})"

# Without an audio device the show plays silently in time and says so in one line; with --mute
# no device is opened at all, so nothing is said and the disk driver writes nothing.
run_briefly() {  # ENV... -- ARGS...: plays until the show runs, then Escape
  local env=() n=$1; shift
  while [ "$1" != "--" ]; do env+=("$1"); shift; done
  shift
  env "${env[@]}" "$program" --exit-at-end --no-title-hold --present-log "$work/shown$n.txt" "$@" > "$work/out$n.txt" 2> "$work/err$n.txt" &
  pid=$!
  wait_until 20 shown 0.5 "$work/shown$n.txt" || fail "case $n: the show did not start"
  escape_until_gone $pid || fail "case $n: Escape did not end the show"
  wait $pid
  status=$?
  pid=
}
run_briefly 4 SDL_AUDIODRIVER=no_such_driver --
if [ "$status" -ne 0 ] || [ "$(grep -c "no audio device" "$work/err4.txt")" -ne 1 ] || ! grep -q QUILLOR "$work/out4.txt"; then
  fail "no audio: status $status"
fi
run_briefly 6 SDL_AUDIODRIVER=no_such_driver -- --mute
[ "$status" -eq 0 ] && [ ! -s "$work/err6.txt" ] || fail "--mute without a device: status $status, said something"
run_briefly 7 SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/mute.raw" -- --mute
[ "$status" -eq 0 ] && [ ! -e "$work/mute.raw" ] || fail "--mute opened the audio device (status $status)"

# Where nothing could be seen: one line naming --record and status 2, at once. SDL's offscreen
# driver plays only when asked for by name.
#        what                              environment                        options       status  says
cases=("no display                       |env -u DISPLAY -u WAYLAND_DISPLAY   |              |2|--record"
       "a display that does not answer   |env -u WAYLAND_DISPLAY DISPLAY=:9999 |              |2|--record"
       "the offscreen driver asked for   |env SDL_VIDEODRIVER=offscreen        |--from 226.5 --mute --exit-at-end|0|"
       "--from past the end of the show  |env                                  |--from 300 --mute|1|before --from 300")
n=10
for c in "${cases[@]}"; do
  IFS='|' read -r what environment options want says <<< "$c"
  n=$((n + 1))
  # shellcheck disable=SC2086
  timeout 60 $environment "$program" $options > "$work/out$n.txt" 2> "$work/err$n.txt"
  status=$?
  lines=$(wc -l < "$work/err$n.txt")
  if [ "$status" -ne "$want" ] || { [ -n "$says" ] && { ! grep -q -- "$says" "$work/err$n.txt" || [ "$lines" -ne 1 ]; }; }; then
    fail "${what% }: status $status (expected $want), standard error: $(cat "$work/err$n.txt")"
  fi
  [ "$want" -ne 0 ] || grep -q QUILLOR "$work/out$n.txt" || fail "${what% }: no credits line"
done
echo "window end-to-end: title seen ($greys greys), Escape, SIGTERM and SIGINT end the show with the credits line;" \
     "the song reaches SDL's audio (peak $peak); no audio device plays silently; --mute opens none;" \
     "no display, or one that does not answer, gives status 2; the offscreen driver plays when asked for"
