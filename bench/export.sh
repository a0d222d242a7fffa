#!/usr/bin/env bash
# The whole show to MP4 at 1600x1200, by the recorder and by the ffmpeg command line with the same
# settings and the same pictures, side by side on 2 and 4 cores (taskset, the last cores of this
# machine): wall time, CPU seconds and peak memory from /usr/bin/time -v.
# ffmpeg gets the recorder's own pictures, each new one once at its refresh, from a PNG-frame
# recording packed beforehand into one file of raw indexed frames, and the recorder's WAV; that
# preparation is not timed. Same codec settings: x264 superfast, CRF 18, subme 0, no B-frames,
# a key frame every 4 s, BT.709 limited range, nearest-neighbour enlargement, AAC at 192 kb/s,
# MP4 with the index in front; ffmpeg's x264 gets as many threads as cores.
# usage: bench/export.sh [BUILD_DIR] [CORE_COUNTS]   e.g. bench/export.sh build "2 4"
set -euo pipefail
build=${1:-build}
counts=${2:-2 4}
bin=$build/fixedpoint
for tool in ffmpeg ffprobe taskset /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "export.sh: $tool is needed" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "export.sh: no $bin (build first)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/fixedpoint_export.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "preparing ffmpeg's input: the show's PNG frames and its WAV..." >&2
"$bin" --record "$work/frames" >/dev/null 2>&1
"$bin" --record "$work/song.wav" >/dev/null 2>&1
# The same picture gives the same PNG: keep each file that differs from the one before, for
# as many refreshes as it stays (1796/125875 s each).
(cd "$work/frames" && md5sum frame_*.png) | awk '
  { k = substr($2, 7, 6) + 0
    if ($1 != last) { if (n++) printf "duration %.6f\n", (k - at) * 1796 / 125875; printf "file %s\n", $2; at = k; last = $1 }
    end_k = k + 1 }
  END { printf "duration %.6f\n", (end_k - at) * 1796 / 125875 }' > "$work/frames/list.txt"
ffmpeg -v error -f concat -safe 0 -i "$work/frames/list.txt" -fps_mode passthrough -c:v rawvideo -f nut \
  "$work/pictures.nut"
rm -rf "$work/frames"

cpus() {  # the last $1 cores this process may use
  taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' |
    awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); ++c) print c }' | tail -n "$1" | paste -sd,
}

# Runs a command under taskset and /usr/bin/time -v; prints wall s, CPU s, peak MB.
measure() {
  local list=$1; shift
  taskset -c "$list" /usr/bin/time -v "$@" >/dev/null 2>"$work/time.txt" || { cat "$work/time.txt" >&2; exit 1; }
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); wall = (n == 3 ? p[1] * 3600 + p[2] * 60 + p[3] : p[1] * 60 + p[2]) }
    /User time/ { cpu += $2 } /System time/ { cpu += $2 }
    /Maximum resident set size/ { mem = $2 / 1024 }
    END { printf "%8.1f %8.1f %8.0f", wall, cpu, mem }' "$work/time.txt"
}

frames() { ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"; }
megabytes() { stat -c %s "$1" | awk '{ printf "%.1f", $1 / 1e6 }'; }

printf "%5s  %-12s %8s %8s %8s %8s %7s\n" cores what wall_s cpu_s peak_MB size_MB frames
for k in $counts; do
  list=$(cpus "$k")
  ours=$(measure "$list" "$bin" --record "$work/ours.mp4" --overwrite)
  printf "%5s  %-12s %s %8s %7s\n" "$k" recorder "$ours" "$(megabytes "$work/ours.mp4")" "$(frames "$work/ours.mp4")"
  theirs=$(measure "$list" ffmpeg -v error -y -i "$work/pictures.nut" -i "$work/song.wav" -map 0:v -map 1:a \
    -vf "scale=1600:1200:flags=neighbor:out_color_matrix=bt709:out_range=tv,format=yuv420p" \
    -c:v libx264 -preset superfast -crf 18 -x264-params subme=0 -bf 0 -g 280 \
    -force_key_frames "expr:gte(t,n_forced*4)" -threads "$k" \
    -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv \
    -c:a aac -b:a 192k -fps_mode passthrough -movflags +faststart "$work/theirs.mp4")
  printf "%5s  %-12s %s %8s %7s\n" "$k" "ffmpeg CLI" "$theirs" "$(megabytes "$work/theirs.mp4")" \
    "$(frames "$work/theirs.mp4")"
done
