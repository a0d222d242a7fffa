#!/usr/bin/env bash
# The real program in a real window under Xvfb: the title shows in the default palette's greys,
# Escape (once the show runs) ends it with the credits line on standard output and status 0.
set -uo pipefail
program=$1
work=$(mktemp -d)
trap 'kill $xvfb_pid 2>/dev/null; rm -rf "$work"' EXIT

. "$(dirname "$0")/../scripts/xvfb.sh"
start_xvfb

export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}

"$program" > "$work/out.txt" 2> "$work/err.txt" &
pid=$!

# Presses Escape until the program has gone (a slow start may still be showing the title).
escape_until_gone() {
  local pid=$1 win
  win=$(xdotool search --sync --name "Fixed Point" | head -n 1)
  for _ in $(seq 20); do
    xdotool windowfocus --sync "$win" key Escape 2>/dev/null
    for _ in $(seq 5); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  done
  return 1
}

# The title is held for two seconds before the show starts.
xdotool search --sync --name "Fixed Point" >/dev/null
sleep 0.6
import -window root "$work/shot.png"
greys=$(convert "$work/shot.png" -format %c histogram:info:- | grep -cE '#(515151|616161|717171|828282|929292|A2A2A2|B6B6B6|CACACA|E3E3E3)')
if [ "$greys" -lt 5 ]; then
  echo "title not seen: only $greys of the title's greys on screen" >&2
  cat "$work/err.txt" >&2
  kill $pid; exit 1
fi

# Escape during the title has no effect.
win=$(xdotool search --sync --name "Fixed Point" | head -n 1)
xdotool windowfocus --sync "$win" key Escape
sleep 0.3
if ! kill -0 $pid 2>/dev/null; then echo "Escape during the title ended the show" >&2; exit 1; fi

sleep 2
if ! escape_until_gone $pid; then echo "Escape did not end the show" >&2; kill $pid; exit 1; fi
wait $pid
status=$?
expected="Music, grafx, and code has all been made entirely by one person: QUILLOR"
if [ "$status" -ne 0 ]; then echo "exit status $status" >&2; cat "$work/err.txt" >&2; exit 1; fi
if [ "$(grep -c "^$expected" "$work/out.txt")" -ne 1 ]; then
  echo "credits line not printed exactly once; standard output was:" >&2; cat "$work/out.txt" >&2; exit 1
fi

# SIGTERM and SIGINT end the show through its own shutdown, like Escape.
for sig in TERM INT; do
  "$program" --no-title-hold > "$work/out2.txt" 2> "$work/err2.txt" &
  pid=$!
  xdotool search --sync --name "Fixed Point" >/dev/null
  sleep 1
  kill -$sig $pid
  for _ in $(seq 50); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  wait $pid
  status=$?
  if [ "$status" -ne 0 ] || [ "$(grep -c "^$expected" "$work/out2.txt")" -ne 1 ]; then
    echo "SIG$sig: status $status, output:" >&2; cat "$work/out2.txt" "$work/err2.txt" >&2; exit 1
  fi
done

# The song goes out through SDL's audio: its disk driver writes what the device was given.
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" "$program" --no-title-hold > "$work/out5.txt" 2> "$work/err5.txt" &
pid=$!
sleep 4
escape_until_gone $pid
wait $pid
peak=$(sox -t raw -r 44100 -e signed -b 16 -c 2 "$work/audio.raw" -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}')
if ! awk -v p="${peak:-0}" 'BEGIN { exit !(p > 0.1) }'; then
  echo "the song did not reach SDL's audio (peak ${peak:-none})" >&2; cat "$work/err5.txt" >&2; exit 1
fi

# Without an audio device the show plays silently in time and says so in one line.
SDL_AUDIODRIVER=no_such_driver "$program" --no-title-hold > "$work/out4.txt" 2> "$work/err4.txt" &
pid=$!
sleep 2
escape_until_gone $pid
wait $pid
status=$?
if [ "$status" -ne 0 ] || [ "$(grep -c "no audio device" "$work/err4.txt")" -ne 1 ] || ! grep -q QUILLOR "$work/out4.txt"; then
  echo "no audio: status $status, output:" >&2; cat "$work/out4.txt" "$work/err4.txt" >&2; exit 1
fi

# Without a display: one line naming --record, status 2.
env -u DISPLAY -u WAYLAND_DISPLAY "$program" > "$work/out3.txt" 2> "$work/err3.txt"
status=$?
if [ "$status" -ne 2 ] || ! grep -q -- "--record" "$work/err3.txt" || [ "$(wc -l < "$work/err3.txt")" -ne 1 ]; then
  echo "no display: status $status, message:" >&2; cat "$work/err3.txt" >&2; exit 1
fi
echo "window end-to-end: title seen ($greys greys), Escape, SIGTERM and SIGINT end the show with the credits line; the song reaches SDL's audio (peak $peak); no audio device plays silently; no display gives status 2"
