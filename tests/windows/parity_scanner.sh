#!/bin/sh
# The native twin of parity_scanner.exe: odd size drops, "fail" fails.
[ $# -eq 2 ] && [ "$1" = fail ] && exit 2
[ $# -eq 1 ] || exit 64
[ -r "$1" ] || exit 66
exit $(( $(wc -c <"$1") % 2 ))
