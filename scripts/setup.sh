#!/usr/bin/env bash
# Installs the Debian packages the build and tests need (only those missing), then configures
# and builds into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake make pkg-config libsdl2-dev libpng-dev zlib1g-dev libgtest-dev libgmock-dev
          libbenchmark-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
          ffmpeg xvfb x11-utils xdotool imagemagick sox libpulse-dev
          pulseaudio pulseaudio-utils openbox libx11-dev libxfixes-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

build_type=${BUILD_TYPE:-RelWithDebInfo}
cmake -S . -B build -DCMAKE_BUILD_TYPE="$build_type" ${CMAKE_ARGS:-} > build.log 2>&1 || { cat build.log; exit 1; }
make -C build -j"$(nproc)" >> build.log 2>&1 || { tail -n 60 build.log; exit 1; }
echo "setup: built build/fixedpoint"
