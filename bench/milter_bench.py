#!/usr/bin/env python3
"""Messages per second through a private Postfix with and without
zelmail-milter on the same small-message workload, and the milter's own time
per message (from its log: the end of the message to its answer, clamd's scan
included). Needs root (Postfix runs its daemons as its own user).

Usage: bench/milter_bench.py [--messages N] [--connections C] [--build DIR]
"""

import argparse
import base64
import os
import random
import re
import smtplib
import statistics
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "mail"))
from mail_services import Services, wait_for  # noqa: E402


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--messages", type=int, default=1000)
    parser.add_argument("--connections", type=int, default=8)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("milter_bench: needs root (a private Postfix runs its daemons as postfix)")
    milter = os.path.join(args.build, "milter", "zelmail-milter")
    if not os.access(milter, os.X_OK):
        sys.exit("milter_bench: build first: %s is missing" % milter)
    messages = workload(args.messages)
    env = Services(milter, ["--mark", "checked", "--cert-text", "Checked by zelmail."])
    try:
        env.start_clamd()
        env.start_milter()
        env.start_postfix()
        run(env, env.smtp_milter, messages[:50], args.connections)  # warm up
        run(env, env.smtp_plain, messages[:50], args.connections)
        with open(env.path("milter.log")) as f:
            skip = len(f.readlines())
        plain = run(env, env.smtp_plain, messages, args.connections)
        filtered = run(env, env.smtp_milter, messages, args.connections)
        with open(env.path("milter.log")) as f:
            lines = f.readlines()[skip:]
        times = [float(m.group(1)) for m in (re.search(r" ms=([0-9.]+)", l) for l in lines) if m]
    finally:
        env.close()
    size = sum(len(m) for m in messages) / len(messages) / 1024
    print("%d messages of %.1f KB on average, %d connections at once" %
          (len(messages), size, args.connections))
    print("| path | s | messages/s |")
    print("|---|---|---|")
    print("| Postfix alone | %.2f | %.0f |" % (plain, len(messages) / plain))
    print("| Postfix and zelmail-milter (clamd) | %.2f | %.0f |" % (filtered, len(messages) / filtered))
    times.sort()
    print("milter's own time per message (%d logged): median %.2f ms, mean %.2f ms, 95th %.2f ms" %
          (len(times), statistics.median(times), statistics.mean(times),
           times[int(len(times) * 0.95)]))


if __name__ == "__main__":
    main()
