#!/usr/bin/env bash
# Installs what CI needs beyond scripts/setup.sh (only what is missing): clang, the aarch64 cross
# compiler with the arm64 libraries it links, qemu-user to run what it builds, and the tools that
# check the install and the Debian package (lintian among them).
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/packages.sh
install_missing setup clang g++-aarch64-linux-gnu qemu-user libpng-dev:arm64 zlib1g-dev:arm64 libgtest-dev:arm64 \
  libgmock-dev:arm64 dpkg-dev file man-db desktop-file-utils lintian
