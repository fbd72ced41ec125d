#!/usr/bin/env bash
# Builds zelmail when needed and runs it on the sample message with a checked
# mark, a certification text and a drop rule for the attached program; prints
# the rewritten message, the trace of every question the engine asked, and
# the exit status.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build host
build=${ZEL_BUILD_DIR:-build/native}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
if ! log=$(cmake --build "$build" --target zelmail 2>&1); then
  echo "$log" >&2
  exit 1
fi
zelmail=$build/host/zelmail

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

text="Checked by zelmail: the attached program was removed."
args=(--mark demo-1 --cert-text "$text" --drop '*.exe' --trace "$work/trace.jsonl"
      tests/data/sample/sample.eml)
echo "\$ zelmail --mark demo-1 --cert-text '$text' --drop '*.exe' --trace trace.jsonl \\"
echo "    tests/data/sample/sample.eml > out.eml"

set +e
"$zelmail" "${args[@]}" > "$work/out.eml"
status=$?
set -e

echo
echo "==== out.eml (the rewritten message; line ends shown as LF)"
tr -d '\r' < "$work/out.eml"
echo
echo "==== trace.jsonl (one line per question the engine asked)"
cat "$work/trace.jsonl"
echo
case $status in
  0) meaning="clean" ;; 1) meaning="modified" ;; 2) meaning="uncertified" ;; *) meaning="failed" ;;
esac
echo "==== exit status $status ($meaning)"
[ "$status" -le 2 ]
