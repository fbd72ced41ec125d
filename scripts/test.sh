#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test: the native suites, the
# same suites under AddressSanitizer and UndefinedBehaviorSanitizer, short fuzz
# runs, and the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

scripts/setup.sh build host scan mail signed windows fuzz

status=0
step() { echo; echo "==== $*"; }

step "native build and tests"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_WERROR=ON >/dev/null
cmake --build build/native -j "$jobs"
(cd build/native && ctest --output-on-failure -j "$jobs") || status=1

step "signed mail: PGP/MIME, S/MIME and DKIM signatures made here, verified after a pass"
# Debian's interpreter, where python3-dkim lives.
/usr/bin/python3 tests/signed/signed_mail_test.py build/native/host/zelmail || status=1

step "mail system end to end: clamd, Postfix, zelmail-milter"
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: a private Postfix needs root (its daemons run as the postfix user)"
else
  timeout 600 /usr/bin/python3 tests/mail/mail_system_test.py build/native/host/zelmail \
    build/native/milter/zelmail-milter || status=1
  timeout 300 python3 tests/mail/quarantine_test.py build/native/milter/zelmail-milter \
    build/native/quarantine/zelmail-quarantine || status=1
  step "Debian package: built, installed with apt-get, mail through it, purged"
  if deb=$(ZEL_JOBS="$jobs" scripts/package.sh); then
    timeout 300 python3 tests/mail/package_test.py "$deb" || status=1
  else
    status=1
  fi
fi

step "tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=ON -DZEL_WERROR=ON \
  -DZEL_BUILD_BENCH=OFF >/dev/null
cmake --build build/sanitize -j "$jobs"
(cd build/sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs") || status=1

step "fault injection under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/fault -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=ON -DZEL_WERROR=ON \
  -DZEL_FAULT_INJECTION=ON -DZEL_BUILD_BENCH=OFF >/dev/null
cmake --build build/fault -j "$jobs" --target fault_tests stream_tests member_fault_tests
(cd build/fault && export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 &&
  tests/stream_tests --gtest_brief=1 &&
  ctest --output-on-failure -R '^(member_)?fault_tests$') || status=1

if [ -x scripts/test-fuzz.sh ]; then
  step "fuzz targets, short runs"
  scripts/test-fuzz.sh build/fuzz || status=1
fi

if [ -x scripts/test-windows.sh ]; then
  step "Windows build under Wine"
  ZELMAIL_NATIVE="$root/build/native/host/zelmail" scripts/test-windows.sh build/windows || status=1
fi

echo
if [ $status -eq 0 ]; then echo "all test stages passed"; else echo "some test stage FAILED"; fi
exit $status
