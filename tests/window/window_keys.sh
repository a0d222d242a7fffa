#!/usr/bin/env bash
# The window as a desktop shows it: under Xvfb with a window manager (openbox), at 1920x1080.
# --fullscreen is the state Alt+Enter toggles; a held Alt+Enter or F12 acts once; the pointer
# hides in full screen and after two seconds without motion; the window has the title's icon; a
# window too big for the screen shrinks to fit with its title bar on the screen, and says so.
# usage: tests/window/window_keys.sh PROGRAM X_PROBE
set -uo pipefail
program=$(realpath "$1")
probe=$(realpath "$2")
. "$(dirname "$0")/driver.sh"
need "openbox, x11-utils" openbox xprop xwininfo
start_xvfb 1920x1080 || exit 1
start_wm || exit 1
export SDL_AUDIODRIVER=dummy

fail() { echo "$*" >&2; [ -s "$work/err.txt" ] && cat "$work/err.txt" >&2; exit 1; }
size_of() { xwininfo -id "$1" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}'; }
top_of() { xwininfo -id "$1" | awk '/Absolute upper-left Y:/ {print $4}'; }
sized() { [ "$(size_of "$1")" = "$2" ]; }
cursor_is() { [ "$("$probe" cursor)" = "$1" ]; }
# By the window's own account (its present log): from the motion that last showed the pointer to
# the moment the window hid it, in whole milliseconds.
idle_ms() {
  awk '$1 == "pointer_shown" { s = $2; h = 0 } $1 == "pointer_hidden" { h = $2 }
       END { if (!s || !h) exit 1; printf "%d\n", (h - s) / 1e6 }' "$work/log.txt"
}
start() {
  rm -f "$work/log.txt"
  (cd "$work" && exec "$program" --exit-at-end --no-title-hold --mute --present-log "$work/log.txt" --screenshot-dir "$work" "$@") > "$work/out.txt" 2> "$work/err.txt" &
  pid=$!
  win=$(window_of "Fixed Point")
  [ -n "$win" ] || fail "no window"
}
stop() {
  xdotool windowfocus --sync "$win" key Escape 2>/dev/null
  wait_until 10 gone $pid || fail "Escape did not end the show"
  wait $pid
  pid=
}
# Holds KEY down for 1.5 s (the keyboard repeats it meanwhile) and watches the window's size
# meanwhile, and after it until a second after the window is SIZE (if given), into sizes.txt.
hold() {
  "$probe" sizes "$win" 180 > "$work/sizes.txt" &
  local watcher=$!
  wait_outside "the size watcher to start" grep -q watching "$work/sizes.txt"
  xdotool windowfocus --sync "$win" keydown "$1"
  sleep 1.5
  xdotool keyup "$1"
  [ -z "${2:-}" ] || wait_outside "the window at $2" sized "$win" "$2"
  sleep 1
  kill -TERM $watcher
  wait $watcher
}

# Started in full screen, one Alt+Enter brings back the window.
start --fullscreen
wait_outside "full screen" sized "$win" 1920x1080 || fail "--fullscreen: not full screen but $(size_of "$win")"
xdotool mousemove --window "$win" 100 100
wait_until 5 cursor_is hidden || fail "the pointer shows over the full-screen picture"
xdotool windowfocus --sync "$win" key alt+Return
wait_outside "the window back at 960x720" sized "$win" 960x720 || fail "--fullscreen, then Alt+Enter: still $(size_of "$win")"
# A held Alt+Enter toggles once.
hold alt+Return 1920x1080
read -r changes last < <(tail -n 1 "$work/sizes.txt")
[ "$changes" -eq 1 ] && [ "$last" = 1920x1080 ] || fail "a held Alt+Enter changed the size $changes times, to $last"
stop

# A held F12 saves one pair of screenshots. The pointer shows in a window while it moves and
# hides after two seconds without motion; the icon is the title's two words.
start
hold F12
wait_until 10 test "$(ls "$work" | grep -c '^fixedpoint-.*\.png$')" -ge 2
shots=$(ls "$work" | grep -c '^fixedpoint-.*\.png$')
[ "$shots" -eq 2 ] || fail "a held F12 saved $shots screenshots"
xdotool mousemove --window "$win" 200 200
wait_until 1 cursor_is visible || fail "the pointer does not show while it moves over the window"
wait_until 5 cursor_is hidden || fail "the pointer stays after two seconds without motion"
wait_until 5 idle_ms || fail "the present log does not say when the pointer showed and hid"
idle=$(idle_ms)
[ "$idle" -ge 2000 ] || fail "the pointer hid after only $idle ms without motion"
xdotool mousemove --window "$win" 300 300
wait_until 1 cursor_is visible || fail "the pointer does not come back when it moves"
icon=$(xprop -id "$win" _NET_WM_ICON | head -n 1)
[[ "$icon" == *"Icon (88 x 88)"* ]] || fail "no icon: $icon"
stop

# --scale 5 (1600x1200) on a 1080p screen: the largest scale that fits, the title bar on screen.
start --scale 5
wait_outside "the window at 1280x960" sized "$win" 1280x960 || fail "--scale 5 on 1920x1080: $(size_of "$win")"
frame_top=$(( $(top_of "$win") - $(xprop -id "$win" _NET_FRAME_EXTENTS | awk -F', ' '{print $3}') ))
[ "$frame_top" -ge 0 ] || fail "the title bar is off the screen (top at $frame_top)"
grep -q "does not fit the screen's 1920x1080; using 1280x960 (--scale 4)" "$work/err.txt" || fail "not said"
stop
echo "window keys: --fullscreen then one Alt+Enter gives the window back; a held Alt+Enter toggles once" \
     "and a held F12 saves one pair; the pointer hides in full screen and after $idle ms without motion;" \
     "icon ${icon#*Icon }; --scale 5 on 1920x1080 opens at 1280x960 with its title bar at y=$frame_top, and says so"
