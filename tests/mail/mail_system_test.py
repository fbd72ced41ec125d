#!/usr/bin/env python3
"""The mail-system pieces end to end with the real programs: Debian's clamd
started here with its own configuration and a signature made here with
sigtool, and a private Postfix instance (loopback only, high free ports)
whose smtpd hands every message to zelmail-milter, delivering into a Maildir.

One clamd, one Postfix and one milter serve the whole suite; all live in one
temporary folder that is removed afterwards, and every process started here
is stopped on every path. Needs root (Postfix runs its daemons as its own
user); without it the suite says so and skips.

Usage: mail_system_test.py ZELMAIL ZELMAIL_MILTER [TEST...]
With ZEL_KEEP_MAIL_DIR=1 the folder stays (logs, Maildir, and under differs/
each message whose delivery differed from zelmail's output).
"""

import base64
import glob
import json
import os
import re
import signal
import smtplib
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import dkim  # Debian's python3-dkim

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mail_services import (Services, attachment, crlf, message_with, read_bytes,  # noqa: E402
                           run_tests, same_boundaries, strip_postfix_fields, wait_for)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ZELMAIL = MILTER = None
ENV = None  # the running services, set up once by setUpModule

ANSWERS = ["--mark", "m", "--cert-text", "Checked by the test."]


def zelmail(input_bytes, extra=(), name="in.eml"):
    work = tempfile.mkdtemp(prefix="zelmail-run-", dir=ENV.dir)
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(input_bytes)
    out = os.path.join(work, "out.eml")
    run = subprocess.run([ZELMAIL] + list(extra) + ["-o", out, path], capture_output=True)
    output = read_bytes(out) if os.path.exists(out) else None
    return run, output, path


def was_checked(delivered):
    """The milter's mark: the parameter of a rewritten message, or the field
    on top of one written back as it came."""
    return b"x-zel-checked=m" in delivered or b"\nX-Zel-Checked: m\n" in delivered


def take_verdict(message):
    """The X-Virus-Status value of a delivered message (None without one),
    and the message without the two verdict fields."""
    head, sep, body = message.partition(b"\n\n")
    lines, status, kept = head.split(b"\n"), None, []
    for line in lines:
        name = line.split(b":", 1)[0].lower()
        if name == b"x-virus-status":
            status = line.split(b":", 1)[1].strip()
        if name not in (b"x-virus-status", b"x-virus-scanned"):
            kept.append(line)
    return status, b"\n".join(kept) + sep + body


def text_message(body, msgid, html=False, extra=b""):
    kind = b"text/html" if html else b"text/plain"
    return (b"From: a@test.example\r\nTo: b@test.example\r\nSubject: marked\r\nMessage-ID: <" +
            msgid.encode() + b">\r\nMIME-Version: 1.0\r\n" + extra + b"Content-Type: " + kind +
            b"\r\n\r\n" + body + b"\r\n")


def milter_log_line(queue_marker):
    """The milter's log line for the message whose sender or id is given."""
    for line in read_bytes(ENV.path("milter.log")).splitlines()[::-1]:
        if queue_marker in line:
            return line
    return None


DKIM_HEADERS = [b"from", b"to", b"subject", b"date", b"message-id", b"content-type",
                b"mime-version", b"content-transfer-encoding"]
SMTP_LINE_ENDS = re.compile(rb"\r\n|\n|\r(?!\n)")  # what smtplib turns into CR LF


def dkim_signed(message, canonicalization=b"relaxed"):
    """`message` signed with the test's key, h= covering those of DKIM_HEADERS
    it has; None when python3-dkim cannot sign it."""
    head = message.split(b"\r\n\r\n", 1)[0].lower()
    present = [h for h in DKIM_HEADERS if head.startswith(h + b":") or (b"\r\n" + h + b":") in head]
    if b"from" not in present:
        return None
    try:
        field = dkim.sign(message, b"t", b"zel.test", ENV.dkim_key,
                          canonicalize=(canonicalization, canonicalization), include_headers=present)
    except (dkim.DKIMException, ValueError, IndexError):
        return None
    return field + message if field else None


def dkim_verifies(delivered):
    try:
        return dkim.verify(crlf(delivered), dnsfunc=ENV.dkim_dns)
    except dkim.DKIMException:
        return False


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
    ENV = Services(MILTER, ANSWERS)
    try:
        ENV.start_clamd()
        ENV.start_opendkim()
        ENV.start_milter()
        ENV.start_postfix()
    except BaseException:
        ENV.close()
        raise


def tearDownModule():
    if ENV is not None:
        ENV.close()


def sixteen_at_a_time(one, files):
    """one(k, path) for every file, 16 at a time: several connections on the
    milter at once, as in service."""
    threads = []
    for k, path in enumerate(files):
        t = threading.Thread(target=one, args=(k, path))
        threads.append(t)
        t.start()
        if len(threads) >= 16:
            threads.pop(0).join()
    for t in threads:
        t.join()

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
                dropped = [l for l in found if l.get("call") == "OnExtractedFile" and l["drop"] is True]
                self.assertEqual(len(dropped), 1, found)
                self.assertEqual(dropped[0]["found"], "ZelTestItem.UNOFFICIAL")
                self.assertEqual(found[-1], {"verdict": "Infected (ZelTestItem.UNOFFICIAL)"})
                self.assertNotIn(base64.encodebytes(ENV.item)[:60], output.replace(b"\r\n", b"\n"))
                self.assertNotIn(ENV.item[:40], output)

    def test_notice_from_a_template(self):
        work = tempfile.mkdtemp(dir=ENV.dir)
        template = os.path.join(work, "notice.txt")
        with open(template, "wb") as f:
            f.write(b"Removed {name}: {reason}\n")
        message = message_with(ENV.item, "attachment", "notice@test")
        args = ["--clamd", ENV.path("clamd.sock")] + ANSWERS
        for extra, notice in (([], None), (["--notice"], b"The attachment \"tool.bin\""),
                              (["--notice", "--notice-template", template],
                               b"Removed tool.bin: found ZelTestItem.UNOFFICIAL\r\n")):
            with self.subTest(extra=extra):
                run, output, _ = zelmail(message, args + extra)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertNotIn(ENV.item[:40], output)
                if notice is None:
                    self.assertNotIn(b"removed", output.lower())
                else:
                    self.assertIn(notice, output)

    def test_message_as_a_whole_is_scanned(self):
        for body, code, verdict in ((b"plain words", 0, "Clean"),
                                    (b"hi " + ENV.text_mark, 1, "Infected (ZelTestText.UNOFFICIAL)")):
            with self.subTest(verdict):
                work = tempfile.mkdtemp(dir=ENV.dir)
                trace = os.path.join(work, "trace.jsonl")
                run, output, _ = zelmail(text_message(body, "whole@test"),
                                         ["--clamd", ENV.path("clamd.sock"), "--trace", trace] + ANSWERS)
                self.assertEqual(run.returncode, code, run.stderr)
                lines = [json.loads(l) for l in read_bytes(trace).splitlines()]
                self.assertEqual(lines[-1], {"verdict": verdict})
                self.assertEqual(lines[-2]["event"], "message scan")
                if code:
                    self.assertIn(b"clamd found the message infected: ZelTestText.UNOFFICIAL",
                                  run.stderr)

    def test_clamd_stopped_fails_and_leaves_the_input(self):
        message = message_with(ENV.item, "attachment", "down@test")
        ENV.stop_clamd()
        try:
            # A stopped clamd takes its socket with it; one left behind that
            # nobody answers on fails the same way.
            run, output, path = zelmail(message, ["--clamd", ENV.path("clamd.sock")] + ANSWERS)
            self.assertEqual(run.returncode, 3, run.stderr)
            self.assertIn(b"clamd", run.stderr)
            self.assertIsNone(output)
            self.assertEqual(read_bytes(path), message)
            stale = ENV.path("stale-clamd.sock")
            with socket.socket(socket.AF_UNIX) as s:
                s.bind(stale)
                for extra in ([], ["--no-extract"]):  # the message itself is scanned too
                    run, output, path = zelmail(message, ["--clamd", stale] + ANSWERS + extra)
                    self.assertEqual(run.returncode, 3, run.stderr)
                    self.assertIn(b"clamd", run.stderr)
                    self.assertIsNone(output)
                    self.assertEqual(read_bytes(path), message)
            os.unlink(stale)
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
            # The milter's default: clean mail written back as it came.
            run, output, _ = zelmail(crlf(plain), ["--clamd", ENV.path("clamd.sock"), "--rewrite",
                                                   "if-modified"] + ANSWERS)
            if run.returncode == 3 or output is None:
                with lock:
                    failures.append("%s: zelmail failed: %s" % (path, run.stderr))
                return
            status, milter = take_verdict(milter)
            if status != b"Clean":
                with lock:
                    failures.append("%s: verdict %r, not Clean" % (path, status))
            # The sender's own verdict fields are the milter's to remove.
            output = take_verdict(output.replace(b"\r\n", b"\n"))[1]
            if same_boundaries(output) != same_boundaries(milter):
                keep = os.path.join(ENV.dir, "differs", str(k))
                os.makedirs(keep)
                for name, data in (("plain", plain), ("milter", milter), ("zelmail", output)):
                    with open(os.path.join(keep, name), "wb") as f:
                        f.write(data)
                with lock:
                    failures.append("%s: delivered message differs from zelmail's output" % path)
            with lock:
                sent.append(path)

        sixteen_at_a_time(one, files)
        self.assertEqual(failures, [], "\n".join(failures[:20]))
        print("  %d messages through Postfix and the milter" % len(sent), file=sys.stderr)

    def test_large_message_is_spooled_not_held(self):
        blob = os.urandom(12 * 1024 * 1024)
        message = (b"From: a@test.example\r\nSubject: large\r\nMIME-Version: 1.0\r\n"
                   b"Content-Type: multipart/mixed; boundary=\"big\"\r\n\r\n--big\r\n"
                   b"Content-Type: text/plain\r\n\r\nlarge\r\n" +
                   attachment(b"big", "large.bin", blob) + b"--big--\r\n")
        ENV.send(ENV.smtp_milter, "large@test.example", message)
        delivered = ENV.delivered("large@test.example", 120)
        self.assertTrue(was_checked(delivered), delivered[:2000])
        self.assertIn(base64.encodebytes(blob[-3000:])[-200:].replace(b"\n", b""),
                      delivered.replace(b"\n", b""))
        with open("/proc/%d/status" % ENV.milter.pid) as f:
            peak = [l for l in f if l.startswith("VmHWM:")][0]
        self.assertLess(int(peak.split()[1]), 64 * 1024, peak)  # kB, far below the message

    def test_message_past_a_limit_is_refused_for_good(self):
        depth = 70  # past the engine's 64, within Postfix's own MIME nesting limit
        body = b"Content-Type: text/plain\r\n\r\ndeep\r\n"
        for level in range(depth):
            b = b"n%d" % level
            body = (b"Content-Type: multipart/mixed; boundary=\"" + b + b"\"\r\n\r\n--" + b +
                    b"\r\n" + body + b"--" + b + b"--\r\n")
        message = b"From: a@test.example\r\nSubject: deep\r\nMIME-Version: 1.0\r\n" + body
        with self.assertRaises(smtplib.SMTPDataError) as refused:
            ENV.send(ENV.smtp_milter, "deep@test.example", message)
        self.assertEqual(refused.exception.smtp_code, 554)
        self.assertIn(b"5.6.0 message refused", refused.exception.smtp_error)

    def test_local_submission_passes_the_milter_too(self):
        message = message_with(ENV.item, "uuencoded", "submitted@test")
        ENV.submit("submitted@test.example", message)
        delivered = ENV.delivered("submitted@test.example")
        self.assertTrue(was_checked(delivered), delivered[:2000])
        self.assertNotIn(b"begin 644 tool.com", delivered)

    def test_inbound_dkim_result_is_recorded_before_the_change(self):
        message = dkim_signed(message_with(ENV.item, "attachment", "inbound-dkim@test"))
        self.assertTrue(dkim.verify(message, dnsfunc=ENV.dkim_dns))
        ENV.send(ENV.smtp_inbound, "inbound-dkim@test.example", message)
        delivered = ENV.delivered("inbound-dkim@test.example")
        head = delivered.split(b"\n\n", 1)[0]
        self.assertRegex(head, rb"Authentication-Results: zel-test;\s+dkim=pass")
        self.assertNotIn(base64.encodebytes(ENV.item)[:60], delivered)  # the item went
        self.assertIn(b"x-zel=cert", delivered)
        self.assertFalse(dkim_verifies(delivered))  # so the signature itself no longer holds

    def test_outbound_mail_is_signed_after_the_change(self):
        for how in ("sendmail", "submission"):
            with self.subTest(how):
                rcpt = "outbound-%s@test.example" % how
                message = message_with(ENV.item, "attachment", "outbound-%s@test" % how).replace(
                    b"From: a@test.example", b"From: sender@zel.test")
                if how == "sendmail":
                    ENV.submit(rcpt, message)
                else:
                    ENV.send(ENV.smtp_submission, rcpt, message)
                delivered = ENV.delivered(rcpt)
                self.assertNotIn(base64.encodebytes(ENV.item)[:60], delivered)
                self.assertIn(b"DKIM-Signature:", delivered)
                self.assertTrue(dkim_verifies(delivered), delivered[:3000])

    def test_dkim_signatures_survive_the_milter(self):
        """Every message signed with relaxed/relaxed and with simple/simple: one
        that zelmail --rewrite if-modified keeps (exit 0 or 2) still verifies
        when the milter has delivered it."""
        files = sorted(glob.glob(os.path.join(ROOT, "tests", "data", "**", "*.eml"), recursive=True))
        files += corpus_messages()
        counts = {"signed": 0, "kept": 0, "modified": 0, "postfix": 0}
        failures, lock = [], threading.Lock()

        def one(k, path):
            data = read_bytes(path)
            if data.startswith(b"From "):  # a mailbox's line, not the message's
                data = data.split(b"\n", 1)[1] if b"\n" in data else b""
            data = SMTP_LINE_ENDS.sub(b"\r\n", data)
            for canonicalization in (b"relaxed", b"simple"):
                message = dkim_signed(data, canonicalization)
                if message is None:
                    continue
                run, _, _ = zelmail(message, ["--clamd", ENV.path("clamd.sock"), "--rewrite",
                                              "if-modified"] + ANSWERS)
                with lock:
                    counts["signed"] += 1
                    counts["kept" if run.returncode in (0, 2) else "modified"] += 1
                if run.returncode not in (0, 2):
                    continue
                tag = "dkim-%d-%s" % (k, canonicalization.decode())
                ENV.send(ENV.smtp_milter, tag + "@test.example", message)
                if dkim_verifies(ENV.delivered(tag + "@test.example")):
                    continue
                # Postfix's own changes (a header it adds that h= names) are not the milter's.
                ENV.send(ENV.smtp_plain, tag + "-plain@test.example", message)
                with lock:
                    if dkim_verifies(ENV.delivered(tag + "-plain@test.example")):
                        failures.append("%s (%s): the milter's delivery no longer verifies"
                                        % (path, canonicalization.decode()))
                    else:
                        counts["postfix"] += 1

        sixteen_at_a_time(one, files)
        print("  DKIM through the milter: %(signed)d signed copies, %(kept)d kept and verified "
              "(%(postfix)d changed by Postfix itself), %(modified)d modified" % counts,
              file=sys.stderr)
        self.assertEqual(failures, [], "\n".join(failures[:20]))
        self.assertGreater(counts["kept"], counts["modified"])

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
        self.assertTrue(was_checked(delivered), delivered[:2000])
        stored = set(os.listdir(ENV.path("quarantine"))) - before
        self.assertEqual(len(stored), 2, stored)  # the original and its record
        eml = [n for n in stored if n.endswith(".eml")]
        self.assertEqual(stored, {eml[0], eml[0][:-4] + ".json"})
        original = read_bytes(ENV.path("quarantine", eml[0]))
        self.assertIn(base64.encodebytes(ENV.item).replace(b"\n", b"\r\n")[:60], original)
        self.assertIn(b"Message-ID: <quarantined@test>", original)
        self.assertIn(b"quarantine=", read_bytes(ENV.path("milter.log")))

    def test_clamd_down_refuses_and_the_queue_keeps_it(self):
        message = message_with(ENV.item, "nested", "deferred@test")
        ENV.stop_clamd()
        try:
            # A milter started while clamd is down says so, and serves all the same.
            ENV.restart_milter()
            warning = b"warning: clamd at " + ENV.path("clamd.sock").encode()
            wait_for("the milter's warning", lambda: warning in read_bytes(ENV.path("milter.log")))
            with self.assertRaises(smtplib.SMTPDataError) as refused:
                ENV.send(ENV.smtp_milter, "direct@test.example", message)
            self.assertEqual(refused.exception.smtp_code, 451)
            self.assertTrue(refused.exception.smtp_error.startswith(b"4.7.1 "))
            # Text only, nothing the engine offers: still never let through unscanned.
            with self.assertRaises(smtplib.SMTPDataError) as refused:
                ENV.send(ENV.smtp_milter, "text-down@test.example",
                         text_message(b"just words", "text-down@test"))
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
        self.assertTrue(was_checked(delivered), delivered[:2000])
        self.assertNotIn(base64.encodebytes(ENV.item)[:60], delivered)
        self.assertNotIn("queued@test.example", ENV.postfix("postqueue", "-p").stdout)


class ActionsTest(unittest.TestCase):
    """What the milter does with what clamd finds: in the message as a whole
    and in its items, under each --on-infected."""

    def tearDown(self):
        wait_for("an empty spool", lambda: os.listdir(ENV.path("spool")) == [], 10)

    def refused(self, rcpt, message):
        with self.assertRaises(smtplib.SMTPDataError) as refused:
            ENV.send(ENV.smtp_milter, rcpt, message)
        return refused.exception

    def test_text_and_html_bodies_are_scanned(self):
        for kind, mark, name in (("text", ENV.text_mark, b"ZelTestText"),
                                 ("html", ENV.html_mark, b"ZelTestHtml")):
            for multipart in (False, True):
                with self.subTest(kind=kind, multipart=multipart):
                    body = b"<p>" + mark + b"</p>" if kind == "html" else b"hi " + mark
                    message = text_message(body, "%s-%d@test" % (kind, multipart), kind == "html")
                    if multipart:
                        message = message_with(b"harmless bytes\n", "attachment", "m@test").replace(
                            b"hello", body)
                    rcpt = "%s%d@test.example" % (kind, multipart)
                    if kind == "html" and not multipart:
                        # An HTML body is an item of its own: stripped, the rest delivered.
                        ENV.send(ENV.smtp_milter, rcpt, message)
                        delivered = ENV.delivered(rcpt)
                        self.assertNotIn(mark, delivered)
                        self.assertEqual(take_verdict(delivered)[0],
                                         b"Infected (ZelTestHtml.UNOFFICIAL)")
                        continue
                    # Nothing to strip it from: refused in the dialogue, naming it.
                    error = self.refused(rcpt, message)
                    self.assertEqual(error.smtp_code, 550)
                    self.assertTrue(error.smtp_error.startswith(b"5.7.1 "), error.smtp_error)
                    self.assertIn(name, error.smtp_error)

    def test_stripped_item_and_the_verdict_headers(self):
        message = message_with(ENV.item, "attachment", "verdict@test")
        forged = message.replace(b"Subject:", b"X-Virus-Status: Clean\r\nX-Virus-Scanned: me\r\n"
                                 b"Subject:", 1)
        ENV.send(ENV.smtp_milter, "verdict@test.example", forged)
        delivered = ENV.delivered("verdict@test.example")
        self.assertNotIn(base64.encodebytes(ENV.item)[:60], delivered)
        status, rest = take_verdict(delivered)
        self.assertEqual(status, b"Infected (ZelTestItem.UNOFFICIAL)")
        # A notice stands where the item was.
        self.assertIn(b"Content-Disposition: inline\n\nThe attachment \"tool.bin\" was removed "
                      b"from this message: found ZelTestItem.UNOFFICIAL.\n--out", delivered)
        self.assertNotIn(b"X-Virus", rest)
        head = delivered.split(b"\n\n", 1)[0]
        self.assertEqual(head.count(b"X-Virus-Status:"), 1)
        self.assertRegex(head, rb"\nX-Virus-Scanned: zelmail-milter \d+\.\d+\.\d+ on \S+\n")
        line = milter_log_line(b"from=<sender@zel.test>, nrcpt=1,")
        self.assertIsNotNone(line)
        self.assertRegex(line, rb": client=(localhost|unknown)\[127\.0\.0\.1\], ")
        for part in (b"found=ZelTestItem.UNOFFICIAL",
                     b"action=strip", b"offered=1", b"dropped=1", b"ms="):
            self.assertIn(part, line)

    def test_each_action_on_infected(self):
        message = message_with(ENV.item, "attachment", "act@test")
        try:
            ENV.restart_milter(["--on-infected", "reject"])
            error = self.refused("reject@test.example", message)
            self.assertEqual((error.smtp_code, error.smtp_error),
                             (550, b"5.7.1 message refused: infected (ZelTestItem.UNOFFICIAL)"))

            ENV.restart_milter(["--on-infected", "hold"])
            ENV.send(ENV.smtp_milter, "hold@test.example", message)

            def held():
                out = ENV.postfix("postqueue", "-j").stdout
                return [json.loads(l) for l in out.splitlines()
                        if json.loads(l)["queue_name"] == "hold" and
                        json.loads(l)["recipients"][0]["address"] == "hold@test.example"]
            entry = wait_for("the held message", held)[0]
            ENV.postfix("postsuper", "-d", entry["queue_id"], "hold")

            ENV.restart_milter(["--on-infected", "discard"])
            ENV.send(ENV.smtp_milter, "discard@test.example", message)
            wait_for("the discard", lambda: milter_log_line(b"action=discard"))
            wait_for("Postfix's discard", lambda: b"milter-discard" in read_bytes(ENV.path("maillog")))
        finally:
            ENV.restart_milter()

    def test_log_to_a_syslog_socket(self):
        path = ENV.path("log.sock")
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as listener:
            listener.bind(path)
            listener.settimeout(30)
            try:
                ENV.restart_milter(["--syslog-socket", path])
                ENV.send(ENV.smtp_milter, "syslog@test.example",
                         text_message(b"plain \x1b words", "syslog@test"))
                lines = []
                while not any(b"nrcpt=1" in l for l in lines):
                    lines.append(listener.recv(4096))
                line = [l for l in lines if b"nrcpt=1" in l][0]
                self.assertTrue(line.startswith(b"<22>"), line)
                self.assertRegex(line, rb"zelmail-milter\[\d+\]: \w+: client=")
                self.assertIn(b"action=clean", line)
            finally:
                ENV.restart_milter()


class StopTest(unittest.TestCase):
    """The milter told to stop while a --scan command runs."""

    def test_sigterm_kills_the_running_scanners(self):
        work = tempfile.mkdtemp(dir=ENV.dir)
        pids = os.path.join(work, "pids")
        scanner = os.path.join(work, "scan.sh")
        with open(scanner, "w") as f:
            # A child of its own too: the whole group must go.
            f.write("#!/bin/sh\nsleep 300 &\necho $$ $! >> %s\nsleep 300\n" % pids)
        os.chmod(scanner, 0o755)
        refused = []

        def send():
            try:
                ENV.send(ENV.smtp_milter, "stop@test.example",
                         message_with(b"anything\n", "attachment", "stop@test"))
            except smtplib.SMTPException as e:
                refused.append(e)
        try:
            ENV.restart_milter(scanner=scanner)
            client = threading.Thread(target=send)
            client.start()
            wait_for("the scanner", lambda: os.path.exists(pids) and read_bytes(pids).strip())
            running = read_bytes(pids).split()
            ENV.milter.send_signal(signal.SIGTERM)
            ENV.milter.wait(15)

            def gone():
                for pid in running:
                    try:
                        with open("/proc/%s/stat" % pid.decode()) as f:
                            if f.read().split(") ")[1][0] != "Z":
                                return False
                    except FileNotFoundError:
                        pass
                return True
            wait_for("the scanners to go", gone, 10)
            client.join(60)
            # Postfix's milter_default_action: the message is put off, not lost.
            self.assertEqual(len(refused), 1)
            self.assertEqual(getattr(refused[0], "smtp_code", None), 451)
        finally:
            ENV.restart_milter()


class SeveralClamdTest(unittest.TestCase):
    """Three clamd behind one milter: messages in turn, one server stopped mid-run."""

    def start_more_clamd(self, n):
        conf = read_bytes(ENV.path("clamd.conf")).decode()
        procs, sockets = [], []
        for k in range(n):
            sock, log = ENV.path("clamd%d.sock" % k), ENV.path("clamd%d.log" % k)
            path = ENV.path("clamd%d.conf" % k)
            with open(path, "w") as f:
                f.write(conf.replace(ENV.path("clamd.sock"), sock).replace(ENV.path("clamd.log"), log))
            procs.append(subprocess.Popen(["clamd", "-c", path], stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL))
            ENV.procs.append(procs[-1])
            sockets.append(sock)
        for sock in sockets:
            wait_for("clamd on " + sock, lambda: os.path.exists(sock), 60)
        return procs, sockets

    def test_messages_spread_and_a_stopped_server_is_skipped(self):
        procs, sockets = self.start_more_clamd(2)
        try:
            extra = []
            for sock in sockets:
                extra += ["--clamd", sock]
            ENV.restart_milter(extra)
            for k in range(24):
                if k == 8:
                    ENV.stop(procs[0])  # one of the three goes away mid-run
                message = message_with(ENV.item, "attachment", "several-%d@test" % k)
                ENV.send(ENV.smtp_milter, "several-%d@test.example" % k, message)
            for k in range(24):
                delivered = ENV.delivered("several-%d@test.example" % k)
                self.assertEqual(take_verdict(delivered)[0], b"Infected (ZelTestItem.UNOFFICIAL)")
                self.assertNotIn(base64.encodebytes(ENV.item)[:60], delivered)
            # Each server took messages, and the stopped one was skipped, once logged.
            for log in [ENV.path("clamd.log")] + [ENV.path("clamd%d.log" % k) for k in range(2)]:
                self.assertIn(b"ZelTestItem.UNOFFICIAL FOUND", read_bytes(log), log)
            skipped = [l for l in read_bytes(ENV.path("milter.log")).splitlines()
                       if sockets[0].encode() in l and b"skipped for" in l]
            self.assertEqual(len(skipped), 1, skipped)
        finally:
            for proc in procs:
                ENV.stop(proc)
            ENV.restart_milter()


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    ZELMAIL, MILTER = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    sys.exit(run_tests("mail system tests",
                       "they need root (Postfix runs its daemons as its own user)",
                       ("clamd", "sigtool", "postfix", "script"), sys.argv[3:],
                       lambda: ENV.close() if ENV is not None else None))
