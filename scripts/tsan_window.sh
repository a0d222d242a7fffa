#!/usr/bin/env bash
# The window host built with ThreadSanitizer, under Xvfb with SDL's dummy audio driver, until
# the show has played SECONDS of show time (default 20), with a pause and a resume on the way,
# and then Escape: it must end with the credits line and no report.
set -uo pipefail
program=$1
secs=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pid= xvfb_pid=
trap 'kill $pid $xvfb_pid 2>/dev/null; rm -rf "$work"' EXIT
. "$here/xvfb.sh"
start_xvfb || exit 1
export SDL_AUDIODRIVER=dummy
export TSAN_OPTIONS="halt_on_error=0 suppressions=$here/tsan.supp"
shown() { awk -v t="$1" '$1 == "presented" && $3 >= t * 1193182 { f = 1 } END { exit !f }' "$work/log.txt"; }
"$program" --no-title-hold --present-log "$work/log.txt" > "$work/out.txt" 2> "$work/err.txt" &
pid=$!
win=$(window_of "Fixed Point")
# A sanitized build is several times slower: give it the time it needs, by the show's own clock.
wait_until $((secs * 10 + 60)) shown $((secs / 2)) || { echo "the show did not get to $((secs / 2)) s" >&2; cat "$work/err.txt" >&2; exit 1; }
xdotool windowfocus --sync "$win" key p
wait_until 30 grep -q '^paused' "$work/log.txt" || { echo "P did not pause the show" >&2; exit 1; }
xdotool windowfocus --sync "$win" key p
wait_until $((secs * 10 + 60)) shown "$secs" || { echo "the show did not get to $secs s" >&2; cat "$work/err.txt" >&2; exit 1; }
xdotool windowfocus --sync "$win" key Escape
wait_until 30 gone $pid || { echo "Escape did not end the show" >&2; kill -9 $pid; exit 1; }
wait $pid
status=$?
pid=
reports=$(grep -c "WARNING: ThreadSanitizer" "$work/err.txt")
if [ "$status" -ne 0 ] || [ "$reports" -ne 0 ] || ! grep -q "QUILLOR" "$work/out.txt"; then
  echo "status $status, $reports ThreadSanitizer reports" >&2
  cat "$work/err.txt" >&2
  exit 1
fi
echo "window host under ThreadSanitizer: ${secs} s of show time with a pause, Escape, credits line, no reports"
