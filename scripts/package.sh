#!/usr/bin/env bash
# Builds the Debian package: a Release tree of the programs alone, installed
# under /usr (the unit's path to the milter is the install's), then
# `cpack -G DEB`. Prints the package's path: build/package/zelmail_VERSION_amd64.deb.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build host >&2
build=${ZEL_PACKAGE_DIR:-build/package}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" ${ZEL_JOBS:+-j "$ZEL_JOBS"} >&2
(cd "$build" && cpack -G DEB >&2)
ls "$(pwd)/$build"/zelmail_*_amd64.deb
