#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh PROGRAM [ARGUMENTS...]
#
# The prefix is the build's own (WINEPREFIX when set, otherwise "wineprefix"
# in the build folder found above the working directory). It is made once,
# under a lock, since many programs starting at once on a new prefix can leave
# it half made. Wine's helper processes inherit the descriptors of whoever
# starts them, so the server is started with its descriptors closed and the
# program's standard error goes to a file, shown only when the program fails.
set -u

if [ -z "${WINEPREFIX:-}" ]; then
  dir=$(pwd)
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ -f "$dir/CMakeCache.txt" ] || { echo "wine-run.sh: no build folder above $(pwd)" >&2; exit 125; }
  WINEPREFIX=$dir/wineprefix
fi
export WINEPREFIX
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG="${ZEL_WINE_LANG:-C.UTF-8}"
[ -n "${ZEL_WINE_LOCPATH:-}" ] && export LOCPATH="$ZEL_WINE_LOCPATH"

if [ ! -f "$WINEPREFIX/.zel-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.zel-ready" ]; then
      wineboot -i </dev/null >/dev/null 2>&1 && touch "$WINEPREFIX/.zel-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# A server already kept by the test script makes this a no-op; otherwise one
# lingers briefly so that consecutive programs share it.
wineserver -p20 </dev/null >/dev/null 2>&1

err=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
# Standard input is the null device unless the caller hands the program its own
# (ZEL_WINE_STDIN=1, for a program that reads a message from it).
if [ "${ZEL_WINE_STDIN:-}" = 1 ]; then
  wine "$@" 2>"$err"
else
  wine "$@" 2>"$err" </dev/null
fi
rc=$?
# Shown on our own standard error once Wine is done with the file; standard
# output stays the program's alone.
if [ "$rc" -ne 0 ] && [ -s "$err" ]; then
  { echo "--- standard error (exit $rc) ---"; cat "$err"; } >&2
fi
rm -f "$err"
exit "$rc"
