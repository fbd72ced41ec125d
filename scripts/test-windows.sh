#!/usr/bin/env bash
# Builds the 32-bit Windows module, host and test programs with mingw-w64 and
# runs their tests under Wine, in a Wine prefix of the build's own that is
# made fresh for the run and stopped at its end.
#   scripts/test-windows.sh [BUILD_DIR]     (default build/windows)
# ZELMAIL_NATIVE, when set, names the native zelmail for the comparison test.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/windows}
jobs=$(nproc 2>/dev/null || echo 2)

scripts/setup.sh build host windows

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake \
  -DZEL_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"

export WINEPREFIX
WINEPREFIX=$(cd "$build" && pwd)/wineprefix
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8

# Nothing of Wine's may outlive the run; -k does not wait forever as -w can.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

# A server left by an interrupted run would outlive its prefix.
[ -d "$WINEPREFIX" ] && { wineserver -k >/dev/null 2>&1 || true; }
rm -rf "$WINEPREFIX" "$WINEPREFIX.lock"
# One program at a time while the prefix is made: many at once on a new
# prefix can leave it half made.
wineboot -i </dev/null >/dev/null 2>&1
touch "$WINEPREFIX/.zel-ready"
wineserver -k >/dev/null 2>&1 || true
# One server for the whole run, with no descriptor of ours, so that no test's
# pipe is held open by it.
wineserver -p </dev/null >/dev/null 2>&1

ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
