#!/usr/bin/env bash
# Installs what is missing, checks the layers, builds, and runs every test, the web page's in
# headless Chromium too; then the unit and whole-show tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, recordings and the window under ThreadSanitizer (in a build of the
# program alone, without GoogleTest or Google Benchmark), a clang build that must be free of
# warnings, the show on aarch64 under qemu, and the install.
set -euo pipefail
cd "$(dirname "$0")/.."
step() { echo "test: $* (at ${SECONDS} s)"; }
scripts/setup.sh
scripts/ci/setup_ci.sh

step "the layers"
scripts/ci/check_layers.sh

step "every test of the build"
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 900)
# The sound against the picture in the window, as the A/V test measured it.
sed -n '/^[0-9]*\/[0-9]* Test: window_av_sync/,/time elapsed/p' build/Testing/Temporary/LastTest.log |
  grep -E "^(sound after picture|pace of the sink)" | sed 's/^/test: window A\/V: /' || true

step "the page in headless Chromium"
scripts/web.sh --test

step "unit and whole-show tests under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFIXEDPOINT_SANITIZE=address,undefined \
      -DFIXEDPOINT_BENCHMARKS=OFF > build-sanitize.log 2>&1 || { cat build-sanitize.log; exit 1; }
make -C build-sanitize -j"$(nproc)" >> build-sanitize.log 2>&1 || { tail -n 60 build-sanitize.log; exit 1; }
# One of the twelve shards of Escape moments is enough here. The allocation count replaces the
# allocator, as the sanitizer does.
(cd build-sanitize && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
  ctest -L 'unit|show' -E '^NoAllocation[.]|Moments/Escape.*/([1-9]|1[01])$' --output-on-failure -j"$(nproc)" --timeout 1800)

step "recordings and the window under ThreadSanitizer, built without GoogleTest and Google Benchmark"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFIXEDPOINT_SANITIZE=thread \
      -DFIXEDPOINT_TESTS=OFF -DFIXEDPOINT_BENCHMARKS=OFF \
      -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
      > build-tsan.log 2>&1 || { cat build-tsan.log; exit 1; }
make -C build-tsan -j"$(nproc)" fixedpoint >> build-tsan.log 2>&1 || { tail -n 60 build-tsan.log; exit 1; }
scripts/ci/tsan.sh build-tsan/fixedpoint 20

step "clang, warnings as errors, and the unit tests"
CC=clang CXX=clang++ cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFIXEDPOINT_WERROR=ON \
      > build-clang.log 2>&1 || { cat build-clang.log; exit 1; }
make -C build-clang -j"$(nproc)" >> build-clang.log 2>&1 || { grep -E "error|warning" build-clang.log | head -n 40; exit 1; }
(cd build-clang && ctest -L unit --output-on-failure -j"$(nproc)" --timeout 900)

step "aarch64 under qemu"
scripts/ci/aarch64.sh build/fixedpoint

step "install and the Debian package"
scripts/ci/install_check.sh build
step "all passed"
