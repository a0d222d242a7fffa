#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, the web page's in headless Chromium too;
# then the unit and whole-show tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 900)

echo "test: the page in headless Chromium"
scripts/web.sh --test

echo "test: unit and whole-show tests under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFIXEDPOINT_SANITIZE=address,undefined \
      -DFIXEDPOINT_BENCHMARKS=OFF > build-sanitize.log 2>&1 || { cat build-sanitize.log; exit 1; }
make -C build-sanitize -j"$(nproc)" unit_tests >> build-sanitize.log 2>&1 || { tail -n 60 build-sanitize.log; exit 1; }
# One of the twelve shards of Escape moments is enough here.
(cd build-sanitize && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
  ctest -L unit -E 'Moments/Escape.*/([1-9]|1[01])$' --output-on-failure -j"$(nproc)" --timeout 1800)

echo "test: the window host under ThreadSanitizer"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFIXEDPOINT_SANITIZE=thread \
      -DFIXEDPOINT_BENCHMARKS=OFF > build-tsan.log 2>&1 || { cat build-tsan.log; exit 1; }
make -C build-tsan -j"$(nproc)" fixedpoint >> build-tsan.log 2>&1 || { tail -n 60 build-tsan.log; exit 1; }
scripts/tsan_window.sh build-tsan/fixedpoint 20
