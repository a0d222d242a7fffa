#!/usr/bin/env bash
# The window host built with ThreadSanitizer, under Xvfb with SDL's dummy audio driver, for a
# while (default 20 s) and then Escape: it must end with the credits line and no report.
set -uo pipefail
program=$1
secs=${2:-20}
work=$(mktemp -d)
trap 'kill $xvfb_pid 2>/dev/null; rm -rf "$work"' EXIT
. "$(dirname "$0")/../scripts/xvfb.sh"
start_xvfb
export SDL_AUDIODRIVER=dummy SDL_RENDER_DRIVER=software
export TSAN_OPTIONS="halt_on_error=0 suppressions=$(cd "$(dirname "$0")" && pwd)/tsan.supp"
"$program" --no-title-hold > "$work/out.txt" 2> "$work/err.txt" &
pid=$!
sleep "$secs"
win=$(xdotool search --name "Fixed Point" | head -n 1)
xdotool windowfocus --sync "$win" key Escape
for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { echo "Escape did not end the show" >&2; kill -9 $pid; exit 1; }
wait $pid
status=$?
reports=$(grep -c "WARNING: ThreadSanitizer" "$work/err.txt")
if [ "$status" -ne 0 ] || [ "$reports" -ne 0 ] || ! grep -q "QUILLOR" "$work/out.txt"; then
  echo "status $status, $reports ThreadSanitizer reports" >&2
  cat "$work/err.txt" >&2
  exit 1
fi
echo "window host under ThreadSanitizer: ${secs} s, Escape, credits line, no reports"
