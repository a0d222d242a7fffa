#!/usr/bin/env bash
# The show on another CPU: cross-builds the program (headless host only: there are no arm64 SDL2
# or FFmpeg libraries here), the unit tests and the content generators for aarch64, runs the
# `unit` tier under qemu-user, then records the whole show there and on this machine and
# compares the md5 of every frame and of the song.
# usage: scripts/ci/aarch64.sh [NATIVE_PROGRAM]   (default build/fixedpoint)
set -euo pipefail
cd "$(dirname "$0")/../.."
native=${1:-build/fixedpoint}
build=build-aarch64
emulator=(qemu-aarch64 -L /usr/aarch64-linux-gnu)

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DFIXEDPOINT_BENCHMARKS=OFF > "$build.log" 2>&1 || { cat "$build.log"; exit 1; }
sed -n '/built without/,/^$/p' "$build.log" | sed '/^$/d; s/^ */aarch64: /' || true
generators=$(for g in tools/gen_*.cpp; do basename "$g" .cpp; done)
# shellcheck disable=SC2086
make -C "$build" -j"$(nproc)" fixedpoint unit_tests $generators >> "$build.log" 2>&1 || { tail -n 60 "$build.log"; exit 1; }
file -b "$build/fixedpoint" | grep -q "ARM aarch64" || { echo "aarch64: $build/fixedpoint is not an aarch64 program" >&2; exit 1; }

echo "aarch64: the unit tests under qemu"
(cd "$build" && ctest -L unit --output-on-failure -j"$(nproc)" --timeout 900)

echo "aarch64: the whole show recorded under qemu and on this machine"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
record() {  # record NAME PROGRAM...
  local name=$1
  shift
  "$@" --record "$work/$name/frames" 2> "$work/$name.frames.err" > "$work/$name.out" &&
    "$@" --record "$work/$name/song.wav" 2> "$work/$name.wav.err" >> "$work/$name.out" ||
    { cat "$work/$name".*.err >&2; return 1; }
  (cd "$work/$name/frames" && md5sum frame_*.png) > "$work/$name.frames.md5"
  (cd "$work/$name" && md5sum song.wav) > "$work/$name.wav.md5"
}
start=$(date +%s)
record native "$native" &
native_pid=$!
record aarch64 "${emulator[@]}" "$build/fixedpoint"
wait $native_pid
seconds=$(( $(date +%s) - start ))
frames=$(wc -l < "$work/native.frames.md5")
[ "$frames" -gt 16000 ] || { echo "aarch64: only $frames frames recorded on this machine" >&2; exit 1; }
if ! diff -q "$work/native.frames.md5" "$work/aarch64.frames.md5" >/dev/null; then
  echo "aarch64: frames differ from this machine's (first ten):" >&2
  diff "$work/native.frames.md5" "$work/aarch64.frames.md5" | head -n 10 >&2
  exit 1
fi
cmp -s "$work/native.wav.md5" "$work/aarch64.wav.md5" ||
  { echo "aarch64: the song differs: $(cat "$work/native.wav.md5") here, $(cat "$work/aarch64.wav.md5") there" >&2; exit 1; }
cmp -s "$work/native.out" "$work/aarch64.out" || { echo "aarch64: the credits line differs" >&2; exit 1; }
echo "aarch64: $frames frames (md5 of their md5 list $(md5sum < "$work/native.frames.md5" | cut -c1-32)) and" \
     "the song (md5 $(cut -c1-32 "$work/native.wav.md5")) are the same on aarch64 as here ($seconds s)"
