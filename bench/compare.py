#!/usr/bin/env python3
"""Side-by-side benchmark of zelmail and the tools users would pick instead.

Generates the workloads deterministically (the same bytes on every run),
runs zelmail doing its whole job (every item extracted and offered, the
message rewritten, marked and certified) and each peer on the same files,
alternating the programs round by round, and prints a table of median wall
time, MB/s of input, peak memory (the child's maximum resident set) and how
many times faster zelmail is than each peer. A growth series of one message
shape from 1 MB to 1 GB goes into a PNG chart of time and memory.

    bench/compare.py [--rounds N] [--no-gigabyte] [--work DIR] [--out DIR]

Missing peers are installed with scripts/setup.sh bench; the Release build
in build/bench is made when it is missing.
"""

import argparse
import base64
import binascii
import json
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("ZEL_BENCH_BUILD", os.path.join(ROOT, "build", "bench"))
ZELMAIL = os.path.join(BUILD, "host", "zelmail")
PASS_BENCH = os.path.join(BUILD, "bench", "pass_bench")
REFERENCE = os.path.join(BUILD, "bench", "reference_pass")
DECODE_BENCH = os.path.join(BUILD, "bench", "decode_bench")
FLOOR = os.path.join(BUILD, "bench", "floor_pass")
MB = 1000 * 1000

# ---- workloads --------------------------------------------------------------

WORDS = ("the of and to in is that for it as with was on be by at this from or an are "
         "message attachment report invoice quarterly figures meeting schedule review "
         "draft contract budget project summary notes café naïve über façade").split()


_POOLS = {}


def text_lines(rng, count, width=72):
    """`count` lines of prose, each up to `width` bytes, as UTF-8 without line ends."""
    pool = _POOLS.get(width)
    if pool is None:
        words = random.Random(width)
        pool = _POOLS[width] = []
        for _ in range(512):
            line, length = [], 0
            while length < width - 12:
                w = words.choice(WORDS)
                line.append(w)
                length += len(w) + 1
            pool.append(" ".join(line).encode())
    return [pool[rng.randrange(len(pool))] for _ in range(count)]


def write_base64(out, rng, size):
    """About `size` bytes of base64 in 76-column CRLF lines, encoded from random bytes."""
    raw = size * 57 // 78
    chunk = 57 * 16384
    while raw > 0:
        n = min(chunk, raw)
        out.write(base64.encodebytes(rng.randbytes(n)).replace(b"\n", b"\r\n"))
        raw -= n


def write_mixed(path, size, seed=1):
    """multipart/mixed: a text part and three base64 attachments, `size` bytes in all."""
    rng = random.Random(seed)
    with open(path, "wb") as out:
        out.write(b"From: Alice <alice@example.com>\r\nTo: Bob <bob@example.com>\r\n"
                  b"Subject: three attachments\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\n"
                  b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"=_mixed\"\r\n"
                  b"\r\nThis is a multi-part message in MIME format.\r\n\r\n--=_mixed\r\n"
                  b"Content-Type: text/plain; charset=utf-8\r\n\r\n")
        out.write(b"\r\n".join(text_lines(rng, 20)) + b"\r\n")
        for k in range(3):
            out.write(b"--=_mixed\r\nContent-Type: application/octet-stream; name=\"part%d.bin\"\r\n"
                      b"Content-Transfer-Encoding: base64\r\n"
                      b"Content-Disposition: attachment; filename=\"part%d.bin\"\r\n\r\n" % (k, k))
            write_base64(out, rng, size // 3)
        out.write(b"--=_mixed--\r\n")


def write_bare_base64(path, size, seed=1):
    """Base64 alone, in 76-column LF lines: the input coreutils' base64 -d takes best."""
    rng = random.Random(seed)
    with open(path, "wb") as out:
        raw = size * 57 // 77
        while raw > 0:
            n = min(57 * 16384, raw)
            out.write(base64.encodebytes(rng.randbytes(n)))
            raw -= n


def qp_encode(data):
    return binascii.b2a_qp(data).replace(b"\n", b"\r\n")


def write_small(directory, count=2000, seed=2):
    """`count` messages of 5 to 60 KB: an alternative of quoted-printable text and
    HTML, and a base64 attachment."""
    os.makedirs(directory, exist_ok=True)
    rng = random.Random(seed)
    paths = []
    for i in range(count):
        size = rng.randrange(5000, 60000)
        lines = text_lines(rng, rng.randrange(8, 30))
        plain = qp_encode(b"\n".join(lines) + b"\n")
        html = qp_encode(b"<html><body>\n" + b"\n".join(b"<p>" + l + b"</p>" for l in lines)
                         + b"\n</body></html>\n")
        head = (b"From: sender%d@example.com\r\nTo: rcpt@example.org\r\nSubject: note %d\r\n"
                b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"mix%d\"\r\n\r\n"
                b"--mix%d\r\nContent-Type: multipart/alternative; boundary=\"alt%d\"\r\n\r\n"
                b"--alt%d\r\nContent-Type: text/plain; charset=utf-8\r\n"
                b"Content-Transfer-Encoding: quoted-printable\r\n\r\n" % ((i,) * 6))
        head += plain + (b"--alt%d\r\nContent-Type: text/html; charset=utf-8\r\n"
                         b"Content-Transfer-Encoding: quoted-printable\r\n\r\n" % i)
        head += html + (b"--alt%d--\r\n--mix%d\r\nContent-Type: application/pdf; "
                        b"name=\"doc%d.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                        % (i, i, i))
        path = os.path.join(directory, "msg%04d.eml" % i)
        with open(path, "wb") as out:
            out.write(head)
            write_base64(out, rng, max(1000, size - len(head)))
            out.write(b"--mix%d--\r\n" % i)
        paths.append(path)
    return paths


def write_nested(path, size=5 * MB, levels=6, seed=3):
    """multipart/mixed and message/rfc822 nested `levels` deep, an attachment at each level."""
    rng = random.Random(seed)
    each = size // levels
    with open(path, "wb") as out:
        out.write(b"From: nest@example.com\r\nSubject: nested\r\nMIME-Version: 1.0\r\n")
        for level in range(levels):
            out.write(b"Content-Type: multipart/mixed; boundary=\"lvl%d\"\r\n\r\n" % level)
            out.write(b"--lvl%d\r\nContent-Type: text/plain\r\n\r\n" % level)
            out.write(b"\r\n".join(text_lines(rng, 5)) + b"\r\n")
            out.write(b"--lvl%d\r\nContent-Type: image/png; name=\"level%d.png\"\r\n"
                      b"Content-Transfer-Encoding: base64\r\n\r\n" % (level, level))
            write_base64(out, rng, each)
            if level + 1 < levels:
                out.write(b"--lvl%d\r\nContent-Type: message/rfc822\r\n\r\n"
                          b"From: level%d@example.com\r\nSubject: forwarded %d\r\n"
                          b"MIME-Version: 1.0\r\n" % (level, level + 1, level + 1))
        for level in reversed(range(levels)):
            out.write(b"--lvl%d--\r\n" % level)


def write_deep(path, levels=62, item=53 * MB, seed=7):
    """One base64 item of `item` bytes in a multipart nested `levels` deep."""
    rng = random.Random(seed)
    with open(path, "wb") as out:
        out.write(b"From: deep@example.com\r\nSubject: deep\r\nMIME-Version: 1.0\r\n")
        for level in range(levels):
            out.write(b"Content-Type: multipart/mixed; boundary=\"d%d\"\r\n\r\n--d%d\r\n"
                      % (level, level))
        out.write(b"Content-Type: application/octet-stream; name=\"deep.bin\"\r\n"
                  b"Content-Transfer-Encoding: base64\r\n\r\n")
        write_base64(out, rng, item * 78 // 57)
        for level in reversed(range(levels)):
            out.write(b"--d%d--\r\n" % level)


def write_uuencoded_text(path, size=30 * MB, block=1 * MB, seed=4):
    """A plain-text message with a uuencoded block of `block` bytes in its middle."""
    rng = random.Random(seed)
    half = text_lines(rng, (size - block * 62 // 45) // 2 // 66)
    with open(path, "wb") as out:
        out.write(b"From: uu@example.com\r\nSubject: the file\r\nMIME-Version: 1.0\r\n"
                  b"Content-Type: text/plain; charset=us-ascii\r\n\r\n")
        out.write(b"\r\n".join(half) + b"\r\n\r\nbegin 644 archive.bin\r\n")
        data = rng.randbytes(block)
        # Grave accents for zero, as uuencode(1) writes: a data line with a
        # blank in it is no data line to the engine.
        out.write(b"".join(binascii.b2a_uu(data[k:k + 45], backtick=True).replace(b"\n", b"\r\n")
                           for k in range(0, len(data), 45)))
        out.write(b"`\r\nend\r\n\r\n" + b"\r\n".join(half) + b"\r\n")


def write_quoted_printable(path, size=20 * MB, seed=5):
    """One quoted-printable text attachment of about `size` bytes."""
    rng = random.Random(seed)
    with open(path, "wb") as out:
        out.write(b"From: qp@example.com\r\nSubject: the minutes\r\nMIME-Version: 1.0\r\n"
                  b"Content-Type: multipart/mixed; boundary=\"qp\"\r\n\r\n--qp\r\n"
                  b"Content-Type: text/plain; charset=utf-8\r\n\r\nSee the attachment.\r\n"
                  b"--qp\r\nContent-Type: text/plain; charset=utf-8; name=\"minutes.txt\"\r\n"
                  b"Content-Transfer-Encoding: quoted-printable\r\n"
                  b"Content-Disposition: attachment; filename=\"minutes.txt\"\r\n\r\n")
        written = 0
        while written < size:
            encoded = qp_encode(b"\n".join(text_lines(rng, 4000, width=140)) + b"\n")
            out.write(encoded)
            written += len(encoded)
        out.write(b"--qp--\r\n")


# ---- running ----------------------------------------------------------------

def run(argv, stdin=None, stdout=None, cwd=None):
    """Runs one program; returns (wall seconds, peak resident MiB, exit status,
    bytes read, bytes written).

    The peak comes from /usr/bin/time: a child forked from this interpreter
    would inherit the interpreter's resident size as its own high-water mark.
    The bytes are what went through read and write (rchar and wchar of
    /proc/PID/io), taken from the time process once it has reaped the
    program, whose counts it then holds, and before it is reaped itself."""
    fin = open(stdin, "rb") if stdin else subprocess.DEVNULL
    fout = open(stdout, "wb") if stdout else subprocess.DEVNULL
    report = os.path.join(os.environ.get("TMPDIR", "/tmp"), "zelbench-time.%d" % os.getpid())
    try:
        start = time.perf_counter()
        proc = subprocess.Popen(["/usr/bin/time", "-q", "-f", "%M", "-o", report] + argv,
                                stdin=fin, stdout=fout, stderr=subprocess.DEVNULL, cwd=cwd)
        os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
        wall = time.perf_counter() - start
        with open("/proc/%d/io" % proc.pid) as f:
            io = dict(line.split(": ") for line in f.read().splitlines())
        status = proc.wait()
        with open(report) as f:
            peak = int(f.read().split()[-1]) / 1024.0
    finally:
        if stdin:
            fin.close()
        if stdout:
            fout.close()
    return wall, peak, status, int(io["rchar"]), int(io["wchar"])


# zelmail's --scan command for the probes: it runs while the pass holds an
# item, and records the pass's (its parent's) resident and private memory
# (anonymous: heap, stack and data written; the program's file pages are
# shared or clean) and the temporary disk it holds open, unnamed spill files
# included.
PROBE = r'''
import os, stat, sys
pid, log = os.getppid(), sys.argv[1]
tmp = os.path.realpath(os.environ["TMPDIR"])
mem = {}
with open("/proc/%d/smaps_rollup" % pid) as f:
    for line in f:
        parts = line.split()
        if len(parts) >= 2 and parts[1].isdigit():
            mem[parts[0].rstrip(":")] = int(parts[1])
disk, seen = 0, set()
for fd in os.listdir("/proc/%d/fd" % pid):
    link = "/proc/%d/fd/%s" % (pid, fd)
    try:
        target, st = os.readlink(link), os.stat(link)
    except OSError:
        continue
    if (stat.S_ISREG(st.st_mode) and target.startswith(tmp + "/") and st.st_ino not in seen
            and not target.endswith(".eml")):
        seen.add(st.st_ino)
        disk += st.st_blocks * 512
with open(log, "a") as f:
    f.write("%d %d %d\n" % (mem.get("Rss", 0), mem.get("Anonymous", 0), disk))
'''


def probe(path, work):
    """Runs zelmail --dry-run over `path` with the probe as its scanner; gives the
    largest (resident KiB, private KiB, temporary disk bytes) it saw."""
    script = os.path.join(work, "probe.py")
    log = os.path.join(work, "probe.log")
    with open(script, "w") as f:
        f.write(PROBE)
    if os.path.exists(log):
        os.remove(log)
    subprocess.run([ZELMAIL, "--dry-run", "--scan", "python3 %s %s" % (script, log), path],
                   check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(log) as f:
        samples = [tuple(int(v) for v in line.split()) for line in f]
    return tuple(max(s[k] for s in samples) for k in range(3))


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def reformime_sections(path):
    """The leaf sections of a message, as reformime numbers them."""
    with open(path, "rb") as f:
        tags = subprocess.run(["reformime"], stdin=f, capture_output=True).stdout.decode().split()
    return [t for t in tags if not any(o.startswith(t + ".") for o in tags)] or ["1"]


class Program:
    """One contender on one workload: a command to run and the scratch it needs."""

    def __init__(self, name, argv, scratch=None, stdin=None, stdout=None, cwd=None,
                 own_clock=False, output=None):
        self.name, self.argv, self.scratch, self.output = name, argv, scratch, output
        self.stdin, self.stdout, self.cwd = stdin, stdout, cwd
        self.own_clock = own_clock  # the program prints "..., N s, ..." for its loop
        self.samples = []

    def once(self):
        if self.scratch:
            fresh_dir(self.scratch)
        # Each run writes a new output file: replacing the last run's output
        # would charge this run for freeing that file's blocks.
        for path in (self.stdout, self.output):
            if path and os.path.exists(path):
                os.remove(path)
        wall, peak, status, read, written = run(self.argv, self.stdin, self.stdout, self.cwd)
        if self.own_clock:
            with open(self.stdout) as f:
                wall = next(float(w.split()[0]) for w in f.read().split(", ")
                            if w.endswith(" s"))
        # zelmail answers 0 to 2 for a pass that ran; the peers' statuses vary.
        if self.name.startswith("zelmail") and status not in (0, 1, 2):
            sys.exit("compare.py: %s exited with %d: %s" % (self.name, status, " ".join(self.argv)))
        self.samples.append((wall, peak, read, written))


def single_message_programs(path, scratch, peers=True, items_held=None):
    out = os.path.join(scratch, "out.eml")
    items = os.path.join(scratch, "items")
    answers = ["--mark", "checked", "--cert-text", "Checked by the benchmark."]
    progs = [# Like for like with the peers, which sync nothing.
             Program("zelmail --no-sync", [ZELMAIL] + answers + ["--no-sync", "-o", out, path],
                     output=out),
             # The durable publish: synced before the rename.
             Program("zelmail", [ZELMAIL] + answers + ["-o", out, path], output=out),
             # The same pass with the null device as its output.
             Program("zelmail --dry-run", [ZELMAIL] + answers + ["--dry-run", path]),
             Program("reference", [REFERENCE, path, out, items], scratch=items, output=out)]
    if items_held:
        # The floor under the durable run: the same items (count and bytes) and the
        # output, synced, with no engine.
        count, held = items_held
        progs.append(Program("floor + fsync", [FLOOR, "--sync", "--items", str(count),
                                               "--item-bytes", str(held), path],
                             stdout=os.path.join(scratch, "floor.txt"), own_clock=True))
    if peers:
        progs += [
            Program("ripmime", ["ripmime", "-i", path, "-d", items], scratch=items),
            Program("altermime", ["altermime", "--input=-", "--disclaimer=" + DISCLAIMER],
                    stdin=path, stdout=out),
            Program("reformime", ["reformime", "-x" + items + "/", "-s",
                                  ",".join(reformime_sections(path))], stdin=path, scratch=items),
            Program("uudeview", ["uudeview", "-i", "-o", "-q", "-n", "-p", items, path],
                    scratch=items),
        ]
    progs.append(Program("cp", ["cp", path, out], output=out))
    return progs


def measure(programs, rounds):
    """Runs every program `rounds` times, rotating their order each round.
    Gives (name, median s, peak MiB, median bytes read, median bytes written)."""
    for r in range(rounds):
        k = r % len(programs)
        for prog in programs[k:] + programs[:k]:
            prog.once()
    return [(p.name, statistics.median(s[0] for s in p.samples), max(s[1] for s in p.samples),
             statistics.median(s[2] for s in p.samples), statistics.median(s[3] for s in p.samples))
            for p in programs]


def table_rows(label, size, results):
    """Each program against the first zelmail row: zelmail --no-sync where the
    peers run (they sync nothing), pass_bench for the small messages."""
    zel = results[0][1]
    rows = []
    for name, seconds, peak, read, written in results:
        ratio = "" if name.startswith(("zelmail", "pass_bench")) else "%.2f" % (seconds / zel)
        rows.append((label, name, "%.3f" % seconds, "%.0f" % (size / MB / seconds),
                     "%.1f" % peak, "%.1f" % (read / MB), "%.1f" % (written / MB), ratio))
    return rows


def result(results, name):
    return next(r for r in results if r[0] == name)


def print_table(rows, stream=sys.stdout):
    head = ("workload", "program", "median s", "MB/s", "peak MiB", "read MB", "written MB",
            "x zelmail")
    print("| " + " | ".join(head) + " |", file=stream)
    print("|" + "|".join("---" for _ in head) + "|", file=stream)
    for row in rows:
        print("| " + " | ".join(row) + " |", file=stream)


def decode_figures(work):
    """Decoder throughput from the Google Benchmark program, and base64 -d's."""
    proc = subprocess.run([DECODE_BENCH, "--benchmark_format=json",
                           "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                          capture_output=True, check=True)
    figures = {}
    for b in json.loads(proc.stdout)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            figures[b["run_name"].replace("BM_", "")] = b["bytes_per_second"] / 1e9
    bare = os.path.join(work, "bare.b64")
    write_bare_base64(bare, 200 * MB)
    crlf = os.path.join(work, "bare-crlf.b64")
    with open(bare, "rb") as f, open(crlf, "wb") as g:
        for chunk in iter(lambda: f.read(1 << 24), b""):
            g.write(chunk.replace(b"\n", b"\r\n"))
    lf_runs = [run(["base64", "-d", bare])[0] for _ in range(5)]
    crlf_runs = [run(["base64", "-d", "-i", crlf])[0] for _ in range(5)]
    figures["base64 -d (LF lines)"] = os.path.getsize(bare) / 1e9 / statistics.median(lf_runs)
    figures["base64 -d -i (CRLF lines)"] = os.path.getsize(crlf) / 1e9 / statistics.median(crlf_runs)
    os.remove(bare)
    os.remove(crlf)
    return figures


def chart(growth, png, data_path):
    """Time and memory against message size, log scales, one line per program."""
    names = [r[0] for r in growth[0][1]]
    with open(data_path, "w") as f:
        f.write("# MB " + " ".join("%s-s %s-MiB" % (n, n) for n in names).replace(" --", "--")
                + "\n")
        for size, results in growth:
            f.write("%g " % (size / MB) + " ".join("%g %g" % (r[1], r[2]) for r in results) + "\n")
    plot_chart(names, png, data_path)


def plot_chart(names, png, data_path):
    plots_t = ", ".join("'%s' using 1:%d with linespoints title '%s'" % (data_path, 2 + 2 * k, n)
                        for k, n in enumerate(names))
    plots_m = ", ".join("'%s' using 1:%d with linespoints title '%s'" % (data_path, 3 + 2 * k, n)
                        for k, n in enumerate(names))
    script = f"""
set terminal pngcairo size 1100,480 noenhanced font ',10'
set output '{png}'
set multiplot layout 1,2 title 'multipart/mixed with three base64 attachments'
set logscale xy
set grid
set key left top
set xlabel 'message size (MB)'
set ylabel 'median wall time (s)'
plot {plots_t}
set ylabel 'peak resident memory (MiB)'
set yrange [1:10]
set key right center
plot {plots_m}
unset multiplot
"""
    subprocess.run(["gnuplot"], input=script.encode(), check=True)


def ensure_tools():
    needed = ["ripmime", "altermime", "reformime", "uudeview", "munpack", "gnuplot"]
    if any(shutil.which(t) is None for t in needed):
        subprocess.run([os.path.join(ROOT, "scripts", "setup.sh"), "bench"], check=True)
    if not all(os.access(p, os.X_OK) for p in (ZELMAIL, PASS_BENCH, DECODE_BENCH, REFERENCE, FLOOR)):
        subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DZEL_BUILD_BENCH=ON"], check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j", "4", "--target", "zelmail", "pass_bench",
                    "decode_bench", "reference_pass", "floor_pass"], check=True,
                   stdout=subprocess.DEVNULL)


SINGLE = ("mixed 20 MB, 3 base64", "nested 6 levels, 5 MB", "text 30 MB, 1 MB uuencoded",
          "quoted-printable 20 MB")


def goal_lines(by_label, small_results, small_count, memory, deep, sizes):
    lines = []
    for label in SINGLE:
        size, res, decoded = by_label[label]
        zel = result(res, "zelmail --no-sync")
        ref = zel[1] / result(res, "reference")[1]
        lines.append(
            "%s: ripmime / zelmail --no-sync %.2fx (goal at least 2x); zelmail --no-sync / "
            "reference %.2fx (goal at most 1.25x); zelmail synced / --no-sync %.2fx; zelmail "
            "synced / floor + fsync %.2fx (goal at most 1.1x); zelmail read %.2fx the message "
            "and wrote %.2fx the message and its items" % (
                label, result(res, "ripmime")[1] / zel[1], ref,
                result(res, "zelmail")[1] / zel[1],
                result(res, "zelmail")[1] / result(res, "floor + fsync")[1],
                zel[3] / size, zel[4] / (size + decoded)))
    ours = small_results[0][1] * 1000 / small_count
    theirs = small_results[1][1] * 1000 / small_count
    floor = small_results[2][1] * 1000 / small_count
    lines.append("2000 messages of 5 to 60 KB: pass_bench %.3f ms a message, %.2fx the floor "
                 "program's %.3f (goal at most 1.25x), %.2fx munpack's time (goal at most 0.5x)"
                 % (ours, ours / floor, floor, ours / theirs))
    peak = max(r[2] for _, res, _ in by_label.values() for r in res if r[0].startswith("zelmail"))
    lines.append("memory: zelmail's peak resident %.1f MiB over every workload (goal at most 4); "
                 "while an item is offered, resident and private MiB: %s (goal: private at most 1)"
                 % (peak, ", ".join("%s %.1f and %.2f" % (name, m[0] / 1024, m[1] / 1024)
                                    for name, m in zip(["%d MB" % mb for mb in sizes] +
                                                       ["62 levels deep"], memory))))
    lines.append("temporary disk: a 53 MB item nested 62 levels deep (a %.0f MB message) held %.0f "
                 "MB of temporary files at most, %.2fx the message (goal at most 2x)" % (
                     deep[0] / MB, deep[1][2] / MB, deep[1][2] / deep[0]))
    return lines


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--rounds", type=int, default=5, help="runs of each program (median taken)")
    ap.add_argument("--no-gigabyte", action="store_true", help="leave out the 1 GB message")
    ap.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "zelbench"),
                    help="folder for the workloads, outputs and temporary files (its file "
                         "system is part of what is measured)")
    ap.add_argument("--out", default=os.path.join(BUILD, "results"),
                    help="where the table, the chart data and the chart go")
    args = ap.parse_args()

    ensure_tools()
    work = fresh_dir(args.work)
    # Every program's scratch and temporary files live on the work folder's
    # file system, zelmail's temporary files included.
    os.environ["TMPDIR"] = work
    os.makedirs(args.out, exist_ok=True)
    scratch = fresh_dir(os.path.join(work, "scratch"))
    global DISCLAIMER
    DISCLAIMER = os.path.join(work, "disclaimer.txt")
    with open(DISCLAIMER, "w") as f:
        f.write("Checked by the benchmark.\n")

    rows = []
    notes = []
    by_label = {}  # label: (size, results, bytes the items held)

    def single(label, path, peers=True, rounds=args.rounds):
        size = os.path.getsize(path)
        print("... %s (%.1f MB)" % (label, size / MB), file=sys.stderr)
        # What zelmail offers the host, from its trace: shows that it did its whole job.
        trace = os.path.join(scratch, "trace.jsonl")
        subprocess.run([ZELMAIL, "--dry-run", "--trace", trace, path], check=False,
                       stdout=subprocess.DEVNULL)
        with open(trace) as f:
            offered = [json.loads(l) for l in f if '"OnExtractedFile"' in l]
        decoded = sum(o["size"] for o in offered)
        notes.append("%s: zelmail offered %d items, %d bytes decoded" % (label, len(offered), decoded))
        results = measure(single_message_programs(path, scratch, peers, (len(offered), decoded)),
                          rounds)
        rows.extend(table_rows(label, size, results))
        by_label[label] = (size, results, decoded)
        return results

    mixed = os.path.join(work, "mixed-20MB.eml")
    write_mixed(mixed, 20 * MB)
    results = single("mixed 20 MB, 3 base64", mixed)
    bare = os.path.join(work, "mixed-20MB.b64")
    write_bare_base64(bare, os.path.getsize(mixed))
    b64 = measure([Program("base64 -d", ["base64", "-d", bare],
                           stdout=os.path.join(scratch, "decoded.bin"))], args.rounds)
    zel = results[0][1]
    rows.append(("mixed 20 MB, 3 base64", "base64 -d (bare base64, LF)", "%.3f" % b64[0][1],
                 "%.0f" % (os.path.getsize(bare) / MB / b64[0][1]), "%.1f" % b64[0][2],
                 "%.1f" % (b64[0][3] / MB), "%.1f" % (b64[0][4] / MB),
                 "%.2f" % (b64[0][1] / zel)))
    os.remove(bare)
    os.remove(mixed)

    nested = os.path.join(work, "nested-5MB.eml")
    write_nested(nested)
    single("nested 6 levels, 5 MB", nested)
    os.remove(nested)

    uu = os.path.join(work, "uuencoded-30MB.eml")
    write_uuencoded_text(uu)
    single("text 30 MB, 1 MB uuencoded", uu)
    os.remove(uu)

    qp = os.path.join(work, "qp-20MB.eml")
    write_quoted_printable(qp)
    single("quoted-printable 20 MB", qp)
    os.remove(qp)

    print("... 2000 small messages", file=sys.stderr)
    small_dir = os.path.join(work, "small")
    small = write_small(small_dir)
    small_bytes = sum(os.path.getsize(p) for p in small)
    items = os.path.join(scratch, "items")
    small_results = measure([
        Program("pass_bench (Process in a loop)", [PASS_BENCH, "files"] + small,
                stdout=os.path.join(scratch, "pass_bench.txt"), own_clock=True),
        Program("munpack (one process)", ["munpack", "-f", "-q", "-C", items] + small,
                scratch=items),
        # The system's work alone: the same two named items and the output.
        Program("floor_pass (no engine)", [FLOOR] + small,
                stdout=os.path.join(scratch, "floor.txt"), own_clock=True),
    ], args.rounds)
    for row in table_rows("2000 messages, 5-60 KB", small_bytes, small_results):
        rows.append(row)
    per_message = ["%s: %.3f ms a message" % (r[0], r[1] * 1000 / len(small)) for r in small_results]
    notes.extend(per_message)
    shutil.rmtree(small_dir)

    growth = []
    memory = []  # (resident KiB, private KiB, temporary disk bytes) while an item is offered
    # The 1 GB message needs about 3 GB at its peak: input, body copy, item, output.
    gigabyte = not args.no_gigabyte and shutil.disk_usage(work).free > 4 * 1000 * MB
    if not args.no_gigabyte and not gigabyte:
        notes.append("1 GB message left out: less than 4 GB free in %s" % work)
    sizes = [1, 10, 100] + ([1000] if gigabyte else [])
    for mb in sizes:
        path = os.path.join(work, "growth-%dMB.eml" % mb)
        write_mixed(path, mb * MB, seed=6)
        rounds = args.rounds if mb < 1000 else max(1, min(args.rounds, 3))
        growth.append((os.path.getsize(path), single("growth %d MB" % mb, path, rounds=rounds)))
        memory.append(probe(path, work))
        os.remove(path)

    print("... 53 MB item nested 62 levels deep", file=sys.stderr)
    deep_path = os.path.join(work, "deep-62.eml")
    write_deep(deep_path)
    deep = (os.path.getsize(deep_path), probe(deep_path, work))
    memory.append(deep[1])
    os.remove(deep_path)

    print("... decoders", file=sys.stderr)
    decoders = decode_figures(work)

    chart_png = os.path.join(ROOT, "bench", "growth.png")
    chart(growth, chart_png, os.path.join(args.out, "growth.dat"))

    with open(os.path.join(args.out, "table.md"), "w") as f:
        for stream in (sys.stdout, f):
            cpu = ""
            try:
                with open("/proc/cpuinfo") as c:
                    cpu = next(l.split(":", 1)[1].strip() for l in c if l.startswith("model name"))
            except (OSError, StopIteration):
                pass
            print("%s, %d CPUs, %s, %s, %d rounds per program, median" % (
                cpu or platform.machine(), os.cpu_count(), platform.platform(),
                time.strftime("%Y-%m-%d"), args.rounds), file=stream)
            print(file=stream)
            print_table(rows, stream)
            print(file=stream)
            print("Goals, as ratios of this run:", file=stream)
            print(file=stream)
            for line in goal_lines(by_label, small_results, len(small), memory, deep, sizes):
                print("- " + line, file=stream)
            print(file=stream)
            for note in notes:
                print("- " + note, file=stream)
            for name, gbps in decoders.items():
                print("- decoding %s: %.2f GB/s" % (name, gbps), file=stream)
    print("chart: %s" % chart_png, file=sys.stderr)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
