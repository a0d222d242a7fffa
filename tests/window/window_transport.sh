#!/usr/bin/env bash
# The player's keys in the real window under Xvfb, each judged by what it does:
#  - from a pause (Space), Right and Left, with Shift, Page Down and Page Up each seek and end
#    paused on the picture a recording from the moment sought begins with: F12's raw screenshot,
#    taken with the note over the picture, equals that recording's first frame pixel for pixel.
#    The note gives the time, the scene and the volume; the title bar names the scene. Home
#    plays again from the start.
#  - F1 and H show the keys over the picture and hide them again.
#  - minus and plus (and the keypad's) step what the sound device is given, M mutes it: the
#    song sample for sample at each volume in turn.
#  - after the show the window stays on its text screen: a key, a click or a signal closes it;
#    R and Home play again; --loop plays again after 10 s.
# usage: tests/window/window_transport.sh PROGRAM AV_PROBE
set -uo pipefail
program=$(realpath "$1")
probe=$(realpath "$2")
. "$(dirname "$0")/driver.sh"
need "imagemagick" compare import
present_log=$work/log.txt
start_xvfb || exit 1
export SDL_AUDIODRIVER=dummy
credits="Music, grafx, and code has all been made entirely by one person: QUILLOR"

fail() { echo "$*" >&2; [ -s "$work/err.txt" ] && cat "$work/err.txt" >&2; grep -v "^presented\|^redrawn" "$work/log.txt" | tail -n 20 >&2; exit 1; }
start() {
  rm -f "$work/log.txt"
  (cd "$work" && exec env ${env:-} "$program" --no-title-hold --present-log "$work/log.txt" \
    --screenshot-dir "$work/shots" "$@") > "$work/out.txt" 2> "$work/err.txt" &
  pid=$!
  win=$(window_of "Fixed Point")
  [ -n "$win" ] || fail "no window"
}
key() { xdotool windowfocus --sync "$win" key "$@"; }
count() { grep -c "^$1 " "$work/log.txt"; }
more() { [ "$(count "$1")" -gt "$2" ]; }  # WHAT N: more than N lines of WHAT
shots() { grep -c "screenshot at" "$work/err.txt"; }
more_shots() { [ "$(shots)" -gt "$1" ]; }
# Presses KEY and waits until the present log has one more line of WHAT.
press() {
  local what=$1 n
  shift
  n=$(count "$what")
  key "$@"
  wait_until 20 more "$what" "$n" || fail "$*: no '$what' in the present log"
}
# The moment of the last line of WHAT, in timer ticks.
last() { awk -v w="$1" '$1 == w { t = $3 } END { print t }' "$work/log.txt"; }
seconds_of() { awk -v t="$1" 'BEGIN { printf "%.9f", t / 1193182 }'; }
# The first refresh that begins its retrace at or after tick T, as the VGA counts: 800 x 449
# dots of 25.175 MHz a refresh, the retrace the last 49 lines.
on_refresh() {
  local t=$1 k
  k=$(( t * 25175000 / (1193182 * 359200) ))
  while :; do
    local begin=$(( (k * 359200 + 320000) * 1193182 / 25175000 ))
    [ "$begin" -ge "$t" ] && { echo "$begin"; return; }
    k=$((k + 1))
  done
}
mss() { awk -v t="$1" 'BEGIN { s = int(t / 1193182); printf "%d:%02d", s / 60, s % 60 }'; }
title() { xdotool getwindowname "$win"; }
ended_by() {  # WHAT: the program is gone within 10 s after WHAT, with status 0
  wait_until 10 gone $pid || fail "$1 did not close the window"
  wait $pid
  local status=$?
  pid=
  [ "$status" -eq 0 ] || fail "$1: status $status"
}

# --- Seeks from a pause ---
start --from 30 --mute --exit-at-end
wait_until 20 shown 30.5 || fail "--from 30: nothing shown"
press paused space
at=$(last paused)
#        key          seconds  scene                                    the seek's target
cases=("Right         10       Scene 1: the textured object"
       "Left          -10      Scene 1: the textured object"
       "shift+Right   60       Scene 2: the Gouraud-shaded object"
       "shift+Left    -60      Scene 1: the textured object"
       "Next          scene    Scene 2: the Gouraud-shaded object"
       "Next          scene    Scene 3: the flight over the landscape"
       "Prior         scene    Scene 2: the Gouraud-shaded object")
scene2=
said=
for c in "${cases[@]}"; do
  read -r k by scene <<< "$c"
  from=$at
  shots=$(shots)
  press reached "$k"
  at=$(last reached)
  if [ "$by" = scene ]; then
    # The scene's start, as the show marked it; Page Up comes back to the very same refresh.
    [ "$scene" = "${scene2%%|*}" ] && [ "$at" -ne "${scene2#*|}" ] &&
      fail "$k: Scene 2 again at $(seconds_of "$at") s, first at $(seconds_of "${scene2#*|}") s"
    [ -z "$scene2" ] && scene2="$scene|$at"
    target=$at
  else
    target=$(( from + by * 1193182 ))
    [ "$(last seek)" -eq "$target" ] || fail "$k from $(seconds_of "$from") s sought $(seconds_of "$(last seek)") s"
    [ "$at" -eq "$(on_refresh "$target")" ] || fail "$k: landed at $(seconds_of "$at") s, not on the refresh from $(seconds_of "$target") s"
  fi
  grep -q "^paused [0-9]* $at\$" "$work/log.txt" || fail "$k: a seek from a pause did not end paused"
  note=$(grep '^note' "$work/log.txt" | tail -n 1 | cut -d' ' -f4-)
  [ "$note" = "Paused  $(mss "$at") | $scene | Volume 100%" ] || fail "$k: the note says '$note'"
  [ "$(title)" = "Fixed Point (paused) - $scene" ] || fail "$k: the title bar says '$(title)'"
  key F12
  wait_until 10 more_shots "$shots" || fail "$k: F12 saved nothing"
  shot=$(grep "screenshot at" "$work/err.txt" | tail -n 1 | sed 's/.*: \(.*\.png\) and .*/\1/')
  rm -rf "$work/rec"
  "$program" --no-title-hold --record "$work/rec" --from "$(seconds_of "$target")" \
    --to "$(seconds_of $((target + 59659)))" > /dev/null 2>&1 || fail "recording from $(seconds_of "$target") s failed"
  first=$(ls "$work/rec" | head -n 1)
  difference=$(compare -metric AE "$shot" "$work/rec/$first" null: 2>&1)
  [ "$difference" = 0 ] || fail "$k: the screenshot at $(seconds_of "$at") s differs from $first of --from $(seconds_of "$target") s in $difference pixels"
  said="$said $k:$(seconds_of "$at" | cut -c1-7)"
done

# F1 and H: the keys over the picture, and gone again; the paused picture and its note stand.
import -window "$win" "$work/bare.png"
press help_shown F1
import -window "$win" "$work/help.png"
press help_hidden h
import -window "$win" "$work/again.png"
press help_shown h
press help_hidden F1
[ "$(compare -metric AE "$work/bare.png" "$work/help.png" null: 2>&1)" != 0 ] || fail "F1 showed no keys"
[ "$(compare -metric AE "$work/bare.png" "$work/again.png" null: 2>&1)" = 0 ] || fail "H left the keys on the picture"

# Home plays again from the start, not paused.
press reached Home
[ "$(last reached)" -eq "$(on_refresh 0)" ] || fail "Home went to $(seconds_of "$(last reached)") s"
n=$(grep -c . "$work/log.txt")
wait_until 10 sh -c "tail -n +$n '$work/log.txt' | awk '\$1 == \"presented\" && \$3 > 1193182 { f = 1 } END { exit !f }'" ||
  fail "Home: the show did not play on"
[ "$(title)" = "Fixed Point - Scene 1: the textured object" ] || fail "Home: the title bar says '$(title)'"
key Escape
ended_by Escape
[ "$(grep -c "^$credits" "$work/out.txt")" -eq 1 ] || fail "the credits line not printed once"

# --- Volume and mute: what the device is given, through SDL's disk driver ---
"$program" --record "$work/song.wav" --no-title-hold --to 40 > /dev/null 2>&1 || fail "recording the song failed"
env="SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$work/volume.raw"
start --from 5 --exit-at-end
env=
wait_until 20 shown 6 || fail "disk: nothing shown"
for k in minus KP_Subtract m m plus KP_Add; do
  sleep 0.7
  press note "$k"
done
sleep 0.7
key Escape
ended_by Escape
volumes=$("$probe" volumes "$work/song.wav" "$work/volume.raw")
# After the last, only what follows the show's shutdown may differ: its voices stopped, silence
# (as if muted) or not.
levels=$(echo "$volumes" | tr ' ' '\n' | awk -F: 'NF == 2 { n++; v[n] = $1; f[n] = $2 }
  END { if (n > 1 && v[n] == 0 && f[n] <= 22050) n--; for (i = 1; i <= n; ++i) printf "%s ", v[i] }')
tail=$(echo "$volumes" | awk '{ print $NF }')
[ "$levels" = "100 90 80 0 80 90 100 " ] && [ "$tail" -le 22050 ] ||
  fail "the device was given the song at volumes: $volumes"
grep -q "| Muted$" "$work/log.txt" || fail "M: the note does not say muted"

# --- The ending ---
# A key closes it, once the window has stood on the text screen; a click and a signal too.
for how in key click signal; do
  start --from 225 --mute
  wait_until 20 grep -q '^ended' "$work/log.txt" || fail "the show did not end"
  sleep 1
  gone $pid && fail "the window closed at the end of the show"
  [ "$(title)" = "Fixed Point - The end" ] || fail "the ending: the title bar says '$(title)'"
  case $how in
    key) key a ;;
    click) xdotool mousemove --window "$win" 200 200 click 1 ;;
    signal) kill -TERM $pid ;;
  esac
  ended_by "a $how on the text screen"
  [ "$(grep -c "^$credits" "$work/out.txt")" -eq 1 ] || fail "$how: the credits line not printed once"
done

# R plays again; so does Home, from a second ending (the show's own Escape).
start --from 225 --mute
for k in r Home; do
  wait_until 20 more ended 0 || fail "the show did not end"
  n=$(count ended)
  press reached "$k"
  [ "$(last reached)" -eq "$(on_refresh 0)" ] || fail "$k at the end went to $(seconds_of "$(last reached)") s"
  wait_until 10 sh -c "awk '\$1 == \"reached\" { r = NR } r && NR > r && \$1 == \"presented\" && \$3 > 1193182 / 2 { f = 1 } END { exit !f }' '$work/log.txt'" ||
    fail "$k at the end: the show did not play again"
  [ "$(title)" = "Fixed Point - Scene 1: the textured object" ] || fail "$k at the end: the title bar says '$(title)'"
  key Escape
  wait_until 20 more ended "$n" || fail "Escape after $k did not end the show"
done
kill -TERM $pid
ended_by "a signal"
[ "$(grep -c "^$credits" "$work/out.txt")" -eq 3 ] || fail "three shows, but $(grep -c "^$credits" "$work/out.txt") credits lines"

# --loop: on the text screen for 10 s by the window's own clock, then again from the start.
start --from 225 --mute --loop
wait_until 20 grep -q '^ended' "$work/log.txt" || fail "--loop: the show did not end"
wait_until 30 sh -c "awk '\$1 == \"ended\" { e = 1 } e && \$1 == \"reached\" { f = 1 } END { exit !f }' '$work/log.txt'" ||
  fail "--loop: did not play again"
waited=$(awk '$1 == "ended" { e = $2 } e && $1 == "power_on" { printf "%.2f", ($2 - e) / 1e9; exit }' "$work/log.txt")
awk -v w="$waited" 'BEGIN { exit !(w >= 10) }' || fail "--loop played again after $waited s"
kill -TERM $pid
ended_by "a signal"

echo "window transport: from a pause each seek ends paused on the recording's first frame, pixel for pixel" \
     "(${said# }); notes and title bar name time, scene and volume; F1 and H show and hide the keys; Home" \
     "plays again; the device got the song at volumes $levels; the text screen stays until a key, a" \
     "click or a signal; R and Home play again; --loop after $waited s"
