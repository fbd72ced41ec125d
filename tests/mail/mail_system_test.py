#!/usr/bin/env python3
"""The mail-system pieces end to end with the real programs: Debian's clamd
started here with its own configuration and a signature made here with
sigtool, and a private Postfix instance (loopback only, high free ports)
whose smtpd hands every message to zelmail-milter, delivering into a Maildir.

One clamd, one Postfix and one milter serve the whole suite; all live in one
temporary folder that is removed afterwards, and every process started here
is stopped on every path. Needs root (Postfix runs its daemons as its own
user); without it the suite says so and skips.

Usage: mail_system_test.py ZELMAIL ZELMAIL_MILTER
"""

import base64
import email
import email.policy
import glob
import json
import os
import re
import shutil
import signal
import smtplib
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ZELMAIL = MILTER = None
ENV = None  # the running services, set up once by setUpModule

ANSWERS = ["--mark", "m", "--cert-text", "Checked by the test."]
POSTFIX_FIELDS = ("return-path", "x-original-to", "delivered-to")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, check, timeout=20.0):
    end = time.time() + timeout
    while time.time() < end:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def same_boundaries(data):
    """The boundaries the engine makes are new in every pass."""
    return re.sub(rb"=======ZELMAIL-[0-9A-Fa-f]+=======", b"=======ZELMAIL-B=======", data)


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def uuencode(name, data):
    out = b"begin 644 " + name.encode() + b"\r\n"
    for i in range(0, len(data), 45):
        chunk = data[i:i + 45]
        line = bytes([32 + len(chunk)])
        for j in range(0, len(chunk), 3):
            b = chunk[j:j + 3] + b"\0\0"
            v = [b[0] >> 2, ((b[0] << 4) | (b[1] >> 4)) & 63, ((b[1] << 2) | (b[2] >> 6)) & 63,
                 b[2] & 63]
            line += bytes(c + 32 if c else 96 for c in v)
        out += line + b"\r\n"
    return out + b"`\r\nend\r\n"


def attachment(boundary, name, data):
    return (b"--" + boundary + b"\r\nContent-Type: application/octet-stream; name=\"" +
            name.encode() + b"\"\r\nContent-Transfer-Encoding: base64\r\n"
            b"Content-Disposition: attachment; filename=\"" + name.encode() + b"\"\r\n\r\n" +
            base64.encodebytes(data).replace(b"\n", b"\r\n"))


def message_with(item, how, msgid):
    head = (b"From: a@test.example\r\nTo: b@test.example\r\nSubject: " + how.encode() +
            b"\r\nMessage-ID: <" + msgid.encode() + b">\r\nMIME-Version: 1.0\r\n")
    if how == "uuencoded":
        return head + b"Content-Type: text/plain\r\n\r\nSee below.\r\n\r\n" + \
            uuencode("tool.com", item) + b"\r\nBye.\r\n"
    inner = b"Content-Type: multipart/mixed; boundary=\"in\"\r\n\r\n" + \
        b"--in\r\nContent-Type: text/plain\r\n\r\nhello\r\n" + attachment(b"in", "tool.bin", item) + \
        b"--in--\r\n"
    if how == "attachment":
        return head + inner.replace(b"\"in\"", b"\"out\"").replace(b"--in", b"--out")
    return (head + b"Content-Type: multipart/mixed; boundary=\"out\"\r\n\r\n--out\r\n"
            b"Content-Type: text/plain\r\n\r\nforwarded\r\n--out\r\nContent-Type: message/rfc822\r\n\r\n"
            b"From: c@test.example\r\nSubject: inner\r\nMIME-Version: 1.0\r\n" + inner + b"--out--\r\n")


class Services:
    """clamd, Postfix and the milter, in one folder; stop() ends them all."""

    def __init__(self):
        self.procs = []
        self.dir = tempfile.mkdtemp(prefix="zelmail-mail-")
        os.chmod(self.dir, 0o755)  # the postfix user must reach its queue
        self.item = b"zelmail test item, harmless, caught by a signature made for it\n" * 40

    def path(self, *names):
        return os.path.join(self.dir, *names)

    # clamd ---------------------------------------------------------------
    def start_clamd(self):
        if not os.path.exists(self.path("clamd.conf")):
            os.makedirs(self.path("db"))
            with open(self.path("item.bin"), "wb") as f:
                f.write(self.item)
            sig = subprocess.run(["sigtool", "--md5", self.path("item.bin")], check=True,
                                 capture_output=True).stdout
            with open(self.path("db", "zeltest.hdb"), "wb") as f:
                digest, size = sig.split(b":")[:2]
                f.write(digest + b":" + size + b":ZelTestItem\n")
            with open(self.path("clamd.conf"), "w") as f:
                f.write("LocalSocket %s\nLocalSocketMode 666\nDatabaseDirectory %s\n"
                        "LogFile %s\nForeground yes\nUser root\n" %
                        (self.path("clamd.sock"), self.path("db"), self.path("clamd.log")))
        with open(self.path("clamd.out"), "ab") as log:
            self.clamd = subprocess.Popen(["clamd", "-c", self.path("clamd.conf")], stdout=log,
                                          stderr=subprocess.STDOUT)
        self.procs.append(self.clamd)

        def answers():
            try:
                with socket.socket(socket.AF_UNIX) as s:
                    s.connect(self.path("clamd.sock"))
                    s.sendall(b"zPING\0")
                    return s.recv(16).startswith(b"PONG")
            except OSError:
                return False
        wait_for("clamd", answers, 60)

    def stop_clamd(self):
        self.stop(self.clamd)

    # Postfix ---------------------------------------------------------------
    def start_postfix(self):
        self.smtp_milter, self.smtp_front, self.smtp_plain = free_port(), free_port(), free_port()
        pf = self.path("postfix")
        os.makedirs(self.path("box"))
        os.chown(self.path("box"), 65534, 65534)
        os.makedirs(pf)
        os.makedirs(self.path("queue"))  # postfix check makes what is below it
        main = {
            "compatibility_level": "3.6",
            "queue_directory": self.path("queue"),
            "data_directory": self.path("data"),
            "mail_owner": "postfix",
            "inet_interfaces": "127.0.0.1",
            "inet_protocols": "ipv4",
            "myhostname": "zel.test",
            "mydestination": "",
            "mynetworks": "127.0.0.0/8",
            "alias_maps": "", "alias_database": "",
            "local_recipient_maps": "",
            "local_header_rewrite_clients": "",
            "message_drop_headers": "",
            "line_length_limit": "1000000",
            "hopcount_limit": "1000",
            "virtual_mailbox_domains": "test.example",
            "virtual_mailbox_base": self.path(),
            "virtual_mailbox_maps": "static:box/",
            "virtual_uid_maps": "static:65534", "virtual_gid_maps": "static:65534",
            "virtual_mailbox_limit": "0",
            "message_size_limit": "52428800",
            "maillog_file": self.path("maillog"),
            "maillog_file_prefixes": self.dir,
            "milter_default_action": "tempfail",
            "milter_protocol": "6",
            "smtpd_milters": "",
            "biff": "no",
            "smtp_tls_security_level": "none", "smtpd_tls_security_level": "none",
        }
        with open(os.path.join(pf, "main.cf"), "w") as f:
            f.writelines("%s = %s\n" % kv for kv in main.items())
        services = [
            ("127.0.0.1:%d" % self.smtp_milter, "inet", "smtpd -o myhostname=filter.test "
             "-o smtpd_milters=unix:" + self.path("milter.sock")),
            ("127.0.0.1:%d" % self.smtp_front, "inet",
             "smtpd -o content_filter=smtp:[127.0.0.1]:%d" % self.smtp_milter),
            ("127.0.0.1:%d" % self.smtp_plain, "inet", "smtpd"),
        ] + [(name, "unix", cmd) for name, cmd in [
            ("pickup", "pickup"), ("cleanup", "cleanup"), ("qmgr", "qmgr"),
            ("rewrite", "trivial-rewrite"), ("bounce", "bounce"), ("defer", "bounce"),
            ("trace", "bounce"), ("verify", "verify"), ("flush", "flush"),
            ("proxymap", "proxymap"), ("smtp", "smtp"), ("relay", "smtp"), ("showq", "showq"),
            ("error", "error"), ("retry", "error"), ("discard", "discard"),
            ("virtual", "virtual"), ("anvil", "anvil"), ("scache", "scache")]]
        with open(os.path.join(pf, "master.cf"), "w") as f:
            for name, kind, cmd in services:
                private = "n" if name in ("pickup", "cleanup", "qmgr", "flush", "showq") or kind == "inet" else "-"
                unpriv = "n" if name == "virtual" else "-"
                limit = ("1" if name in ("pickup", "qmgr", "anvil", "scache", "verify") else
                         "0" if name in ("cleanup", "bounce", "defer", "trace") else "-")
                f.write("%s %s %s %s n - %s %s\n" % (name, kind, private, unpriv, limit, cmd))
            f.write("postlog unix-dgram n - n - 1 postlogd\n")
        for step in ("check", "start"):
            run = subprocess.run(["script", "-qc", "postfix -c %s %s" % (pf, step), "/dev/null"],
                                 capture_output=True)
            if run.returncode != 0:
                raise RuntimeError("postfix %s failed: %s" % (step, run.stdout.decode(errors="replace")))
        self.postfix_started = True
        wait_for("Postfix's smtpd", lambda: self.smtp_answers(self.smtp_plain))

    def smtp_answers(self, port):
        try:
            with smtplib.SMTP("127.0.0.1", port, timeout=5) as s:
                return s.noop()[0] == 250
        except OSError:
            return False

    def postfix(self, *args):
        return subprocess.run(list(args[:1]) + ["-c", self.path("postfix")] + list(args[1:]),
                              capture_output=True, text=True)

    # the milter -------------------------------------------------------------
    def start_milter(self):
        os.makedirs(self.path("quarantine"), exist_ok=True)
        env = dict(os.environ, TMPDIR=self.path("spool"))
        os.makedirs(self.path("spool"), exist_ok=True)
        with open(self.path("milter.log"), "ab") as log:
            self.milter = subprocess.Popen(
                [MILTER, "--socket", "unix:" + self.path("milter.sock"), "--clamd",
                 self.path("clamd.sock"), "--scan-timeout", "10", "--quarantine",
                 self.path("quarantine")] + ANSWERS, stdout=log, stderr=subprocess.STDOUT,
                env=env)
        self.procs.append(self.milter)
        wait_for("the milter's socket", lambda: os.path.exists(self.path("milter.sock")))

    # stopping ---------------------------------------------------------------
    def stop(self, proc):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(15)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def close(self):
        if getattr(self, "postfix_started", False):
            self.postfix("postfix", "stop")
            self.postfix_started = False
        for proc in self.procs:
            self.stop(proc)
        self.procs = []
        if not os.environ.get("ZEL_KEEP_MAIL_DIR"):
            shutil.rmtree(self.dir, ignore_errors=True)

    # mail --------------------------------------------------------------------
    def send(self, port, rcpt, data):
        with smtplib.SMTP("127.0.0.1", port, timeout=60) as s:
            s.sendmail("sender@zel.test", [rcpt], data)

    def delivered(self, rcpt, timeout=30.0):
        """The message delivered for the envelope recipient, waited for."""
        tag = ("X-Original-To: %s\n" % rcpt).encode()

        def find():
            for name in os.listdir(self.path("box", "new")) if os.path.isdir(self.path("box", "new")) else []:
                with open(self.path("box", "new", name), "rb") as f:
                    data = f.read()
                if tag in data.split(b"\n\n", 1)[0] + b"\n":
                    return data
            return None
        return wait_for("delivery to " + rcpt, find, timeout)


def strip_postfix_fields(message):
    """Removes the fields Postfix put on top at delivery (and its Received)."""
    lines = message.replace(b"\r\n", b"\n").split(b"\n")
    fields, i = [], 0
    while i < len(lines) and lines[i]:
        j = i + 1
        while j < len(lines) and lines[j][:1] in (b" ", b"\t"):
            j += 1
        fields.append((i, j))
        i = j
    drop, received = set(), False
    for start, end in fields:
        name = lines[start].split(b":", 1)[0].strip().lower().decode(errors="replace")
        if name in POSTFIX_FIELDS:
            drop.update(range(start, end))
        elif name == "received" and not received:
            received = True
            drop.update(range(start, end))
        else:
            break
    return b"\n".join(l for k, l in enumerate(lines) if k not in drop)


def zelmail(input_bytes, extra=(), name="in.eml"):
    work = tempfile.mkdtemp(prefix="zelmail-run-", dir=ENV.dir)
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(input_bytes)
    out = os.path.join(work, "out.eml")
    run = subprocess.run([ZELMAIL] + list(extra) + ["-o", out, path], capture_output=True)
    output = read_bytes(out) if os.path.exists(out) else None
    return run, output, path


def corpus_messages():
    corpus = os.path.join(ROOT, "..", "shared", "corpus")
    index = os.path.join(corpus, "INDEX.tsv")
    if not os.path.exists(index):
        return []
    with open(index) as f:
        rows = [line.split("\t")[0] for line in f.read().splitlines()[1:] if line]
    return [os.path.join(corpus, r) for r in rows if os.path.isfile(os.path.join(corpus, r))]


def setUpModule():
    global ENV
    ENV = Services()
    try:
        ENV.start_clamd()
        ENV.start_milter()
        ENV.start_postfix()
    except BaseException:
        ENV.close()
        raise


def tearDownModule():
    if ENV is not None:
        ENV.close()


class ClamdTest(unittest.TestCase):
    """zelmail --clamd against the real clamd."""

    def test_items_caught_wherever_they_hide(self):
        for how in ("attachment", "uuencoded", "nested"):
            with self.subTest(how):
                work = tempfile.mkdtemp(dir=ENV.dir)
                trace = os.path.join(work, "trace.jsonl")
                message = message_with(ENV.item, how, how + "@test")
                run, output, _ = zelmail(message, ["--clamd", ENV.path("clamd.sock"), "--trace",
                                                   trace] + ANSWERS)
                self.assertEqual(run.returncode, 1, run.stderr)
                found = [json.loads(l) for l in read_bytes(trace).splitlines()]
                dropped = [l for l in found if l.get("drop") is True]
                self.assertEqual(len(dropped), 1, found)
                self.assertEqual(dropped[0]["found"], "ZelTestItem.UNOFFICIAL")
                self.assertNotIn(base64.encodebytes(ENV.item)[:60], output.replace(b"\r\n", b"\n"))
                self.assertNotIn(ENV.item[:40], output)

    def test_clamd_stopped_fails_and_leaves_the_input(self):
        message = message_with(ENV.item, "attachment", "down@test")
        ENV.stop_clamd()
        try:
            run, output, path = zelmail(message, ["--clamd", ENV.path("clamd.sock")] + ANSWERS)
            self.assertEqual(run.returncode, 3)
            self.assertIn(b"clamd", run.stderr)
            self.assertIsNone(output)
            self.assertEqual(read_bytes(path), message)
        finally:
            ENV.start_clamd()


class PostfixTest(unittest.TestCase):
    """Messages through Postfix and zelmail-milter."""

    def tearDown(self):
        # Every message's spool files go with it, whatever the answer was.
        wait_for("an empty spool", lambda: os.listdir(ENV.path("spool")) == [], 10)

    def test_client_leaving_mid_message_leaves_nothing(self):
        with smtplib.SMTP("127.0.0.1", ENV.smtp_milter, timeout=30) as s:
            s.ehlo()
            s.mail("sender@zel.test")
            s.rcpt("gone@test.example")
            s.putcmd("data")
            self.assertEqual(s.getreply()[0], 354)
            s.send(b"From: a@test.example\r\nSubject: cut\r\n\r\n" + b"x" * 300000)
            s.sock.close()
            s.sock = None
        time.sleep(0.5)
        self.assertIsNone(ENV.milter.poll(), "the milter went away")

    def through_postfix(self, data, tag):
        """Sends `data` once without the milter and once through it; returns
        what each delivered, Postfix's own fields taken off."""
        ENV.send(ENV.smtp_plain, "plain-%s@test.example" % tag, data)
        ENV.send(ENV.smtp_milter, "milter-%s@test.example" % tag, data)
        plain = strip_postfix_fields(ENV.delivered("plain-%s@test.example" % tag))
        milter = strip_postfix_fields(ENV.delivered("milter-%s@test.example" % tag))
        return plain, milter

    def test_delivered_message_is_zelmails_output(self):
        """The message as Postfix keeps it (delivered without the milter) is
        zelmail's input; the milter's delivery must be zelmail's output."""
        files = sorted(glob.glob(os.path.join(ROOT, "tests", "data", "**", "*.eml"), recursive=True))
        files += corpus_messages()
        sent, failures, lock = [], [], threading.Lock()

        def one(k, path):
            data = read_bytes(path)
            try:
                plain, milter = self.through_postfix(data, "m%d" % k)
            except Exception as e:  # noqa: BLE001 - reported with the file
                with lock:
                    failures.append("%s: %s" % (path, e))
                return
            run, output, _ = zelmail(crlf(plain), ["--clamd", ENV.path("clamd.sock")] + ANSWERS)
            if run.returncode == 3 or output is None:
                with lock:
                    failures.append("%s: zelmail failed: %s" % (path, run.stderr))
                return
            if same_boundaries(output.replace(b"\r\n", b"\n")) != same_boundaries(milter):
                keep = os.path.join(ENV.dir, "differs", str(k))
                os.makedirs(keep)
                for name, data in (("plain", plain), ("milter", milter), ("zelmail", output)):
                    with open(os.path.join(keep, name), "wb") as f:
                        f.write(data)
                with lock:
                    failures.append("%s: delivered message differs from zelmail's output" % path)
            with lock:
                sent.append(path)

        # 16 at a time: several connections on the milter at once, as in service.
        threads = []
        for k, path in enumerate(files):
            t = threading.Thread(target=one, args=(k, path))
            threads.append(t)
            t.start()
            if len(threads) >= 16:
                threads.pop(0).join()
        for t in threads:
            t.join()
        self.assertEqual(failures, [], "\n".join(failures[:20]))
        print("  %d messages through Postfix and the milter" % len(sent), file=sys.stderr)

    def test_fifty_connections_at_once(self):
        data = read_bytes(os.path.join(ROOT, "tests", "data", "sample", "sample.eml"))
        errors = []

        def send(k):
            try:
                ENV.send(ENV.smtp_milter, "load-%d@test.example" % k, data)
            except Exception as e:  # noqa: BLE001
                errors.append(str(e))
        threads = [threading.Thread(target=send, args=(k,)) for k in range(50)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        for k in range(50):
            ENV.delivered("load-%d@test.example" % k)

    def test_dropped_item_is_in_the_quarantine(self):
        message = message_with(ENV.item, "attachment", "quarantined@test")
        before = set(os.listdir(ENV.path("quarantine")))
        ENV.send(ENV.smtp_milter, "q@test.example", message)
        delivered = ENV.delivered("q@test.example")
        self.assertNotIn(base64.encodebytes(ENV.item)[:60], delivered)
        self.assertIn(b"x-zel-checked=m", delivered)
        stored = set(os.listdir(ENV.path("quarantine"))) - before
        self.assertEqual(len(stored), 1)
        original = read_bytes(ENV.path("quarantine", stored.pop()))
        self.assertIn(base64.encodebytes(ENV.item).replace(b"\n", b"\r\n")[:60], original)
        self.assertIn(b"Message-ID: <quarantined@test>", original)
        self.assertIn(b"quarantine=", read_bytes(ENV.path("milter.log")))

    def test_clamd_down_refuses_and_the_queue_keeps_it(self):
        message = message_with(ENV.item, "nested", "deferred@test")
        ENV.stop_clamd()
        try:
            with self.assertRaises(smtplib.SMTPDataError) as refused:
                ENV.send(ENV.smtp_milter, "direct@test.example", message)
            self.assertEqual(refused.exception.smtp_code, 451)
            # Through the queueing front door the message is taken, then held.
            ENV.send(ENV.smtp_front, "queued@test.example", message)
            wait_for("the deferral", lambda: b"status=deferred" in read_bytes(ENV.path("maillog")))
            queue = ENV.postfix("postqueue", "-p").stdout
            self.assertIn("queued@test.example", queue)
        finally:
            ENV.start_clamd()
        ENV.postfix("postqueue", "-f")
        delivered = ENV.delivered("queued@test.example", 60)
        self.assertIn(b"x-zel-checked=m", delivered)
        self.assertNotIn(base64.encodebytes(ENV.item)[:60], delivered)
        self.assertNotIn("queued@test.example", ENV.postfix("postqueue", "-p").stdout)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    ZELMAIL, MILTER = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if os.geteuid() != 0:
        print("mail system tests skipped: they need root (Postfix runs its daemons as its own user)")
        sys.exit(0)
    missing = [p for p in ("clamd", "sigtool", "postfix", "script") if shutil.which(p) is None]
    if missing:
        print("mail system tests skipped: not installed: " + " ".join(missing))
        sys.exit(0)
    # A timeout's SIGTERM must still stop every process started here.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        result = unittest.main(argv=sys.argv[:1] + sys.argv[3:], exit=False, verbosity=2).result
    finally:
        if ENV is not None:
            ENV.close()
    ran = result.testsRun
    bad = len(result.failures) + len(result.errors)
    print("%d passed, %d failed" % (max(0, ran - len(result.skipped) - bad), bad))
    sys.exit(1 if bad else 0)
