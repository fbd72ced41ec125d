#!/usr/bin/env python3
"""Messages per second through a private Postfix alone, with zelmail-milter
and with clamav-milter (Debian's package, the peer), all three against the
same clamd in one run, for small messages and for 1 MB messages; and each
milter's own CPU per message (utime+stime of its process from /proc, before
and after the workload). zelmail-milter's time per message from its log (the
end of the message to its answer, clamd's scan included) is reported too.
Needs root (Postfix runs its daemons as its own user).

Usage: bench/milter_bench.py [--messages N] [--large L] [--connections C] [--build DIR]
"""

import argparse
import base64
import os
import random
import re
import shutil
import subprocess
import smtplib
import statistics
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "mail"))
from mail_services import MILTER_SOCKET, Services, free_port, wait_for  # noqa: E402


def workload(count, seed=7):
    """Small messages, 3 to 12 KB: text and one base64 attachment each."""
    rng = random.Random(seed)
    messages = []
    for k in range(count):
        text = " ".join(rng.choice(["mail", "scan", "item", "part", "line", "word"])
                        for _ in range(rng.randint(100, 400)))
        blob = bytes(rng.getrandbits(8) for _ in range(rng.randint(1500, 6000)))
        messages.append((
            "From: a@test.example\r\nTo: b@test.example\r\nSubject: bench %d\r\n"
            "Message-ID: <bench-%d@test>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
            "Content-Type: text/plain\r\n\r\n%s\r\n--b\r\n"
            "Content-Type: application/octet-stream; name=\"data%d.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n" % (k, k, text, k)).encode() +
            base64.encodebytes(blob).replace(b"\n", b"\r\n") + b"--b--\r\n")
    return messages


def large_workload(count, seed=11):
    """1 MB messages: a short text and a 1 MB base64 attachment each."""
    rng = random.Random(seed)
    messages = []
    for k in range(count):
        blob = rng.randbytes(1 << 20)
        messages.append((
            "From: a@test.example\r\nTo: b@test.example\r\nSubject: large %d\r\n"
            "Message-ID: <large-%d@test>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
            "Content-Type: text/plain\r\n\r\nThe data, as asked.\r\n--b\r\n"
            "Content-Type: application/octet-stream; name=\"large%d.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n" % (k, k, k)).encode() +
            base64.encodebytes(blob).replace(b"\n", b"\r\n") + b"--b--\r\n")
    return messages


def cpu_seconds(pid):
    """utime+stime of a process and of its waited-for children, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return sum(int(v) for v in fields[11:15]) / os.sysconf("SC_CLK_TCK")


# clamav-milter's socket below Postfix's queue folder, reached by a relative
# path from chrooted and unchrooted daemons alike (as the mail services do).
PEER_SOCKET = "unix:clamav/milter.sock"


def start_peer(env):
    """clamav-milter on the same clamd, its own config: no DNS, no network,
    nothing but a header added to clean mail; its process, or None when the
    package is missing."""
    program = shutil.which("clamav-milter") or (
        "/usr/sbin/clamav-milter" if os.path.exists("/usr/sbin/clamav-milter") else None)
    if not program:
        return None
    os.makedirs(env.path("queue", "clamav"), exist_ok=True)
    socket_path = env.path("queue", "clamav", "milter.sock")
    conf = env.path("clamav-milter.conf")
    with open(conf, "w") as f:
        f.write("MilterSocket unix:%s\nMilterSocketMode 666\nFixStaleSocket yes\n"
                "User root\nForeground yes\nPidFile %s\nClamdSocket unix:%s\n"
                "OnClean Accept\nOnInfected Reject\nOnFail Defer\nAddHeader Replace\n"
                "ReadTimeout 120\nMaxFileSize 64M\nTemporaryDirectory %s\n"
                "LogFile %s\nLogInfected Off\nLogClean Off\nLogSyslog no\n" %
                (socket_path, env.path("clamav-milter.pid"), env.path("clamd.sock"),
                 env.path("spool"), env.path("clamav-milter.log")))
    with open(env.path("clamav-milter.out"), "ab") as log:
        proc = subprocess.Popen([program, "-c", conf], stdout=log, stderr=subprocess.STDOUT)
    env.procs.append(proc)
    wait_for("clamav-milter's socket", lambda: os.path.exists(socket_path))
    return proc


def add_peer_listener(env):
    """One more smtpd in the private Postfix, handing each message to
    clamav-milter, set up as the zelmail-milter listener is."""
    port = free_port()
    with open(env.path("postfix", "master.cf")) as f:
        line = next(l for l in f if l.startswith("127.0.0.1:%d " % env.smtp_milter))
    fields = line.split()
    fields[0] = "127.0.0.1:%d" % port
    line = " ".join(fields).replace(MILTER_SOCKET, PEER_SOCKET)
    with open(env.path("postfix", "master.cf"), "a") as f:
        f.write(line + "\n")
    reload = env.postfix("postfix", "reload")
    if reload.returncode != 0:
        raise RuntimeError("postfix reload failed: " + reload.stderr)
    wait_for("the clamav-milter smtpd", lambda: env.smtp_answers(port))
    return port


def delivered_count(env):
    new = env.path("box", "new")
    return len(os.listdir(new)) if os.path.isdir(new) else 0


def run(env, port, messages, connections):
    """Seconds from the first message sent to the last delivered."""
    base = delivered_count(env)
    shares = [messages[i::connections] for i in range(connections)]
    errors = []

    def send(share):
        try:
            with smtplib.SMTP("127.0.0.1", port, timeout=120) as s:
                for data in share:
                    s.sendmail("sender@zel.test", ["bench@test.example"], data)
        except Exception as e:  # noqa: BLE001 - counted below
            errors.append(str(e))
    start = time.monotonic()
    threads = [threading.Thread(target=send, args=(share,)) for share in shares]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise RuntimeError("sending failed: " + errors[0])
    wait_for("delivery", lambda: delivered_count(env) >= base + len(messages), 600)
    return time.monotonic() - start


def measure(env, paths, messages, connections):
    """Each path in turn on the same messages: (name, seconds, CPU seconds
    of its milter or None)."""
    rows = []
    for name, port, proc in paths:
        before = cpu_seconds(proc.pid) if proc else None
        seconds = run(env, port, messages, connections)
        cpu = cpu_seconds(proc.pid) - before if proc else None
        rows.append((name, seconds, cpu))
    return rows


def report(title, messages, connections, rows):
    size = sum(len(m) for m in messages) / len(messages) / 1024
    print("\n%s: %d messages of %.1f KB on average, %d connections at once" %
          (title, len(messages), size, connections))
    print("| path | s | messages/s | milter CPU per message (ms) |")
    print("|---|---|---|---|")
    for name, seconds, cpu in rows:
        print("| %s | %.2f | %.0f | %s |" % (name, seconds, len(messages) / seconds,
                                             "-" if cpu is None else "%.3f" % (cpu / len(messages) * 1000)))
    cpus = {name: cpu for name, _, cpu in rows}
    zel, peer = cpus.get("Postfix + zelmail-milter"), cpus.get("Postfix + clamav-milter")
    if zel is not None and peer:
        print("CPU per message, zelmail-milter / clamav-milter: %.2f" % (zel / peer))
    speed = {name: len(messages) / seconds for name, seconds, _ in rows}
    if "Postfix + clamav-milter" in speed:
        print("messages/s, with zelmail-milter / with clamav-milter: %.2f" %
              (speed["Postfix + zelmail-milter"] / speed["Postfix + clamav-milter"]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--messages", type=int, default=2000)
    parser.add_argument("--large", type=int, default=200)
    parser.add_argument("--connections", type=int, default=8)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("milter_bench: needs root (a private Postfix runs its daemons as postfix)")
    milter = os.path.join(args.build, "milter", "zelmail-milter")
    if not os.access(milter, os.X_OK):
        sys.exit("milter_bench: build first: %s is missing" % milter)
    small, large = workload(args.messages), large_workload(args.large)
    env = Services(milter, ["--mark", "checked", "--cert-text", "Checked by zelmail."])
    try:
        env.start_clamd()
        env.start_milter()
        env.start_postfix()
        os.makedirs(env.path("spool"), exist_ok=True)
        peer = start_peer(env)
        paths = [("Postfix alone", env.smtp_plain, None),
                 ("Postfix + zelmail-milter", env.smtp_milter, env.milter)]
        if peer:
            paths.append(("Postfix + clamav-milter", add_peer_listener(env), peer))
        else:
            print("milter_bench: clamav-milter is not installed; the peer is left out")
        for _, port, _ in paths:  # warm up
            run(env, port, small[:50], args.connections)
            run(env, port, large[:5], args.connections)
        with open(env.path("milter.log")) as f:
            skip = len(f.readlines())
        small_rows = measure(env, paths, small, args.connections)
        with open(env.path("milter.log")) as f:
            lines = f.readlines()[skip:]
        large_rows = measure(env, paths, large, args.connections)
        times = [float(m.group(1)) for m in (re.search(r" ms=([0-9.]+)", l) for l in lines) if m]
    finally:
        env.close()
    report("Small messages", small, args.connections, small_rows)
    report("1 MB messages", large, args.connections, large_rows)
    if times:
        times.sort()
        print("zelmail-milter's own time per small message (%d logged): median %.2f ms, "
              "mean %.2f ms, 95th %.2f ms" % (len(times), statistics.median(times),
                                               statistics.mean(times), times[int(len(times) * 0.95)]))


if __name__ == "__main__":
    main()
