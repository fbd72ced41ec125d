#!/usr/bin/env python3
"""What judging items by content costs, in one run:

1. the type check per item: a message of many small attachments of several
   kinds, passed with no rule (nothing is typed) and with a --drop-type rule
   (every item typed by libmagic); the difference over the item count;
2. a message carrying a 20 MB zip of 1,000 members: zelmail opening it
   (--drop '*.exe': every member unpacked, typed and judged), zelmail not
   opening it, and `unzip -t` testing the same zip.

Median wall time of --rounds runs each, the programs' order rotated per round.

Usage: bench/content_bench.py [--build DIR] [--rounds N] [--work DIR]
"""

import argparse
import base64
import io
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def message(attachments):
    """A multipart message with each (name, type, bytes) attached in base64."""
    out = io.BytesIO()
    out.write(b"From: a@example.org\r\nSubject: bench\r\nMIME-Version: 1.0\r\n"
              b"Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
              b"--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n")
    for name, ctype, data in attachments:
        out.write(b"--b\r\nContent-Type: %s; name=\"%s\"\r\nContent-Transfer-Encoding: base64\r\n"
                  b"Content-Disposition: attachment; filename=\"%s\"\r\n\r\n"
                  % (ctype.encode(), name.encode(), name.encode()))
        out.write(base64.encodebytes(data).replace(b"\n", b"\r\n"))
    out.write(b"--b--\r\n")
    return out.getvalue()


def small_items(count, rng):
    pe = bytearray(2048)
    pe[0:2] = b"MZ"
    pe[0x3C] = 0x80
    pe[0x80:0x84] = b"PE\0\0"
    kinds = [
        ("notes.txt", "text/plain", lambda: (" ".join("word%d" % rng.randrange(999) for _ in range(300))).encode()),
        ("tool.exe", "application/octet-stream", lambda: bytes(pe)),
        ("report.pdf", "application/pdf", lambda: b"%PDF-1.4\n" + rng.randbytes(2000)),
        ("image.png", "image/png", lambda: b"\x89PNG\r\n\x1a\n" + rng.randbytes(2000)),
    ]
    items = []
    for i in range(count):
        name, ctype, make = kinds[i % len(kinds)]
        items.append(("%d-%s" % (i, name), ctype, make()))
    return items


def big_zip(path, members, size, rng):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(members):
            z.writestr("docs/%04d/part-%d.bin" % (i // 100, i), rng.randbytes(size))


def timed(command):
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode not in (0, 1, 2):
        sys.exit("%s failed (%d): %s" % (command[0], done.returncode, done.stderr.decode()[:300]))
    return elapsed


def measure(runs, rounds):
    """Median seconds of each named command, their order rotated per round."""
    times = {name: [] for name, _ in runs}
    for r in range(rounds):
        order = runs[r % len(runs):] + runs[:r % len(runs)]
        for name, command in order:
            times[name].append(timed(command))
    return {name: statistics.median(t) for name, t in times.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "native"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--items", type=int, default=2000)
    parser.add_argument("--work")
    args = parser.parse_args()
    zelmail = os.path.join(args.build, "host", "zelmail")
    if not os.access(zelmail, os.X_OK):
        sys.exit("no %s: build first" % zelmail)
    if shutil.which("unzip") is None:
        sys.exit("unzip is needed (scripts/setup.sh host)")
    work = tempfile.mkdtemp(prefix="zel-content-bench-", dir=args.work)
    env_tmp = os.path.join(work, "tmp")
    os.mkdir(env_tmp)
    os.environ["TMPDIR"] = env_tmp
    rng = random.Random(7)
    try:
        small = os.path.join(work, "small.eml")
        with open(small, "wb") as f:
            f.write(message(small_items(args.items, rng)))
        t = measure([
            ("untyped", [zelmail, "--dry-run", "--cert-text", "C", small]),
            ("typed", [zelmail, "--dry-run", "--cert-text", "C", "--drop-type", "x/none", small]),
        ], args.rounds)
        per_item = (t["typed"] - t["untyped"]) / args.items * 1e6
        print("type check: %d items, %.3f s untyped, %.3f s typed: %.1f us per item"
              % (args.items, t["untyped"], t["typed"], per_item))

        archive = os.path.join(work, "big.zip")
        big_zip(archive, 1000, 20 * 1024, rng)
        with open(archive, "rb") as f:
            data = f.read()
        big = os.path.join(work, "big.eml")
        with open(big, "wb") as f:
            f.write(message([("big.zip", "application/zip", data)]))
        t = measure([
            ("zelmail, members opened", [zelmail, "--dry-run", "--cert-text", "C", "--drop", "*.exe", big]),
            ("zelmail, not opened", [zelmail, "--dry-run", "--cert-text", "C", big]),
            ("unzip -t", ["unzip", "-tqq", archive]),
        ], args.rounds)
        print("zip of 1000 members, %.1f MB (message %.1f MB), median of %d:"
              % (len(data) / 1e6, os.path.getsize(big) / 1e6, args.rounds))
        base = t["unzip -t"]
        for name, seconds in t.items():
            print("  %-26s %7.3f s  %5.2f x unzip -t" % (name, seconds, seconds / base))
        left = os.listdir(env_tmp)
        if left:
            sys.exit("temporary files left: %s" % left[:5])
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
