#!/usr/bin/env bash
# Records the whole show's song to a WAV, as a user would with --record, and listens to it for
# clicks at note starts and for DC offset (tools/song_clicks.cpp); sox's figures for the record.
# Here in tests/ because only CTest runs it (the show tier's show_song_clicks test).
# usage: tests/song_clicks.sh FIXEDPOINT SONG_CLICKS [song_clicks options...]
set -euo pipefail
program=$1
listen=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$program" --record "$work/song.wav" > "$work/out.txt" 2> "$work/err.txt" || { cat "$work/err.txt" >&2; exit 1; }
if command -v sox > /dev/null; then
  sox "$work/song.wav" -n stats 2>&1 | grep -E "DC offset|Pk lev dB|RMS lev dB" || true
fi
"$listen" "$work/song.wav" "$@"
