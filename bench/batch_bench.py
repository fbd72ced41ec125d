#!/usr/bin/env python3
"""Many small messages at once: messages per second of zelmail's batch mode
beside the peers run as `xargs -P` runs them.

The workload is compare.py's small messages (5 to 60 KB: quoted-printable
text and HTML and a base64 attachment), 20,000 of them. Every contender
extracts every item and (zelmail, pass_bench) writes the rewritten message:

  - zelmail -j N --no-sync --output-dir, for N = 1, 2, 4, 8 and every core
    (like for like: the peers sync nothing);
  - zelmail one process per message (xargs -P cores -n 1), the only way
    before the batch mode;
  - pass_bench (the engine in a loop) over batches of 100 in one process per
    core;
  - munpack over batches of 100 in one process per core, and ripmime one
    process per message (it takes one; --overwrite, as munpack -f, so that
    its names need no search), each with `xargs -P cores`.

The programs alternate round by round; the table gives the median wall time
and messages per second.

    bench/batch_bench.py [--count N] [--rounds N] [--work DIR]
"""

import argparse
import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402  (the workloads and the tools live there)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--count", type=int, default=20000, help="messages (default 20000)")
    ap.add_argument("--rounds", type=int, default=3, help="runs of each program (median taken)")
    ap.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "zelbatch"),
                    help="folder for the messages, outputs and temporary files")
    args = ap.parse_args()

    compare.ensure_tools()
    work = compare.fresh_dir(args.work)
    os.environ["TMPDIR"] = work
    cores = os.cpu_count() or 1
    print("... %d small messages" % args.count, file=sys.stderr)
    messages = compare.write_small(os.path.join(work, "in"), count=args.count)
    total = sum(os.path.getsize(p) for p in messages)
    listing = os.path.join(work, "list")
    with open(listing, "w") as f:
        f.write("\n".join(messages) + "\n")
    out = os.path.join(work, "out")
    items = os.path.join(work, "items")
    answers = ["--mark", "checked", "--cert-text", "Checked by the benchmark."]
    zel = [compare.ZELMAIL] + answers + ["--no-sync"]
    xargs = ["xargs", "-P", str(cores)]

    progs = []
    for jobs in sorted({1, 2, 4, 8, cores}):
        progs.append(compare.Program("zelmail -j %d" % jobs, zel + ["-j", str(jobs), "--output-dir", out,
                                                                    os.path.join(work, "in")],
                                     scratch=out))
    progs += [
        compare.Program("zelmail, a process a message", xargs + ["-n", "1"] + zel + ["--output-dir", out],
                        stdin=listing, scratch=out),
        compare.Program("pass_bench, 100 a process", xargs + ["-n", "100", compare.PASS_BENCH, "files"],
                        stdin=listing),
        compare.Program("munpack, 100 a process", xargs + ["-n", "100", "munpack", "-f", "-q", "-C", items],
                        stdin=listing, scratch=items),
        compare.Program("ripmime, a process a message", xargs + ["-n", "1", "ripmime", "--overwrite", "-d", items, "-i"],
                        stdin=listing, scratch=items),
    ]
    for r in range(args.rounds):
        k = r % len(progs)
        for prog in progs[k:] + progs[:k]:
            prog.once()
    rows = []
    for p in progs:
        seconds = statistics.median(s[0] for s in p.samples)
        rows.append((p.name, seconds, args.count / seconds))
    print("%d messages, %.0f MB, %d cores, %s" % (args.count, total / compare.MB, cores,
                                                  time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())))
    print("| program | median s | messages/s |")
    print("|---|---|---|")
    for name, seconds, rate in rows:
        print("| %s | %.2f | %.0f |" % (name, seconds, rate))
    best = max(rate for name, _, rate in rows if name.startswith("zelmail -j"))
    for name, _, rate in rows:
        if not name.startswith("zelmail"):
            print("best zelmail -j / %s: %.2fx" % (name, best / rate))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
