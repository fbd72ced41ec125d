#!/usr/bin/env python3
"""The systemd unit as configured for the install: `systemd-analyze security`
rates its sandboxing OK or better (exit 1 otherwise, with the rating and the
unit's weakest settings). Offline: systemd need not be running.

Usage: unit_check.py UNIT
"""

import re
import shutil
import subprocess
import sys

GOOD = {"PERFECT", "SAFE", "OK"}


def main(unit):
    if not shutil.which("systemd-analyze"):
        print("skipped: systemd-analyze is not installed (scripts/setup.sh build)")
        return 77
    run = subprocess.run(["systemd-analyze", "security", "--offline=yes", "--no-pager", unit],
                         capture_output=True, text=True)
    m = re.search(r"Overall exposure level for \S+: ([0-9.]+) (\w+)", run.stdout)
    if not m:
        print("no rating from systemd-analyze:", run.stdout[-500:], run.stderr[-500:])
        return 1
    print("exposure %s %s" % (m.group(1), m.group(2)))
    if m.group(2) not in GOOD:
        print("\n".join(l for l in run.stdout.splitlines() if l.startswith("✗")))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
