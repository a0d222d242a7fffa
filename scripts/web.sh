#!/usr/bin/env bash
# Builds the show as a static web site in build-web/site/: index.html, fixedpoint.js,
# fixedpoint.wasm, worklet.js and icon.png, nothing else to load. Installs Debian's emscripten first when
# it is missing (and, for --test and --bench, chromium, its driver and Selenium).
#
#   scripts/web.sh                 build
#   scripts/web.sh --serve [PORT]  build, then serve the site on 127.0.0.1 (default port 8000;
#                                  0 takes a free one)
#   scripts/web.sh --test          build, then run the page in headless Chromium against build/
#   scripts/web.sh --bench         build, then time the show flat out in the page and natively,
#                                  and the page's seeks on two cores
set -euo pipefail
cd "$(dirname "$0")/.."

mode=build
port=8000
case "${1:-}" in
  "") ;;
  --serve) mode=serve; port=${2:-8000} ;;
  --test) mode=test ;;
  --bench) mode=bench ;;
  *) echo "usage: scripts/web.sh [--serve [PORT] | --test | --bench]" >&2; exit 2 ;;
esac
if ! [[ "$port" =~ ^[0-9]{1,5}$ ]] || [ "$port" -gt 65535 ]; then
  echo "web: the port must be a number from 0 (any free one) to 65535" >&2
  exit 2
fi

packages=(emscripten cmake make)
[ "$mode" = test ] || [ "$mode" = bench ] && packages+=(chromium chromium-driver python3-selenium)
. scripts/lib/packages.sh
install_missing web "${packages[@]}"

# Debian's emscripten finds its node modules only here; its own test emulator passes a flag that
# current node rejects, so tools built for the build run under plain node.
export NODE_PATH=/usr/share/nodejs
log=build-web.log
emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v node)" \
  > "$log" 2>&1 || { cat "$log"; exit 1; }
make -C build-web -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" site >> "$log" 2>&1 || { tail -n 60 "$log"; exit 1; }
echo "web: built build-web/site/ ($(cd build-web/site && ls | tr '\n' ' '))"

case "$mode" in
  serve)
    exec /usr/bin/python3 scripts/serve_site.py "$port" build-web/site ;;
  test)
    [ -x build/fixedpoint ] || scripts/setup.sh
    exec /usr/bin/python3 tests/web/page_test.py build-web/site build/fixedpoint ;;
  bench)
    [ -x build/benchmarks ] || scripts/setup.sh
    /usr/bin/python3 bench/web_bench.py build-web/site build/benchmarks
    exec /usr/bin/python3 bench/seek_bench.py build-web/site 0,1 ;;
esac
