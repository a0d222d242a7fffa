#!/usr/bin/env bash
# Installs the Debian packages the build and tests need (only those missing), then configures
# and builds into build/: everything, or with `program` the program alone, saying so and
# showing how far the build has come.
# usage: setup.sh [program]
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/lib/packages.sh
install_missing setup g++ cmake make pkg-config libsdl2-dev libpng-dev zlib1g-dev libgtest-dev libgmock-dev \
  libbenchmark-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev \
  ffmpeg xvfb x11-utils xdotool imagemagick sox libpulse-dev \
  pulseaudio pulseaudio-utils openbox libx11-dev libxfixes-dev

[ "${1:-}" != program ] || echo "setup: building build/fixedpoint" >&2
build_type=${BUILD_TYPE:-RelWithDebInfo}
cmake -S . -B build -DCMAKE_BUILD_TYPE="$build_type" ${CMAKE_ARGS:-} > build.log 2>&1 || { cat build.log; exit 1; }
if [ "${1:-}" != program ]; then
  make -C build -j"$(nproc)" >> build.log 2>&1 || { tail -n 60 build.log; exit 1; }
  echo "setup: built build/fixedpoint"
  exit 0
fi

# The program alone. Make's "[ NN%]" is already relative to this one target; on a terminal the
# figure is rewritten in place, elsewhere only the first and last lines are written.
tty=0
[ -t 2 ] && tty=1
set +e
make -C build -j"$(nproc)" fixedpoint 2>&1 | tee -a build.log | awk -v tty="$tty" '
  /^\[ *[0-9]+%\] (Building|Linking|Embedding|Generating)/ {
    worked = 1
    if (tty) { match($0, /[0-9]+%/); printf "\rsetup: building build/fixedpoint: %s", substr($0, RSTART, RLENGTH) > "/dev/stderr" }
  }
  END {
    if (tty && worked) printf "\r\033[K" > "/dev/stderr"
    exit !worked
  }'
statuses=("${PIPESTATUS[@]}")
set -e
[ "${statuses[0]}" -eq 0 ] || { echo "setup: the build failed; the end of build.log:" >&2; tail -n 60 build.log >&2; exit 1; }
if [ "${statuses[2]}" -eq 0 ]; then echo "setup: built build/fixedpoint" >&2; else echo "setup: build/fixedpoint is up to date" >&2; fi
