#!/usr/bin/env python3
"""zelmail-quarantine against the real programs: a private Postfix (Debian's
chroot settings) whose smtpd and local submission pass zelmail-milter with a
quarantine and a release key, and Debian's clamd with a signature made here.
Stored messages carry their envelope; list, show, release, delete and expire
are run as an administrator runs them, and a release goes back through
sendmail and the milter to its recipients untouched.

Needs root, like mail_system_test.py; without it the suite says so and skips.

Usage: quarantine_test.py ZELMAIL_MILTER ZELMAIL_QUARANTINE [TEST...]
"""

import base64
import json
import os
import smtplib
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mail_services import Services, message_with, read_bytes, run_tests, wait_for  # noqa: E402

MILTER = TOOL = None
ENV = None
ANSWERS = ["--mark", "m", "--cert-text", "Checked by the test."]


def make_key(path):
    with open(path, "wb") as f:
        f.write(os.urandom(32))
    os.chmod(path, 0o400)


def setUpModule():
    global ENV
    ENV = Services(MILTER, [])
    make_key(ENV.path("release.key"))
    ENV.answers = ["--release-key", ENV.path("release.key")] + ANSWERS
    try:
        ENV.start_clamd()
        ENV.start_opendkim()  # the Postfix of the services has it among its milters
        ENV.start_milter()
        ENV.start_postfix()
    except BaseException:
        ENV.close()
        raise


def tearDownModule():
    if ENV is not None:
        ENV.close()


def tool(*args, key=None):
    return subprocess.run([TOOL, "--dir", ENV.path("quarantine"), "--key",
                           key or ENV.path("release.key"), "--sendmail",
                           "sendmail -C " + ENV.path("postfix")] + list(args),
                          capture_output=True, text=True)


def encoded_item():
    return base64.encodebytes(ENV.item)[:60]


def delivery(rcpt, holding=None, lacking=None, timeout=30.0):
    """The delivery to `rcpt` that holds (or lacks) the given bytes."""
    tag = ("X-Original-To: %s\n" % rcpt).encode()

    def find():
        box = ENV.path("box", "new")
        for name in sorted(os.listdir(box)) if os.path.isdir(box) else []:
            data = read_bytes(os.path.join(box, name))
            if tag not in data.split(b"\n\n", 1)[0] + b"\n":
                continue
            if holding is not None and holding not in data:
                continue
            if lacking is not None and lacking in data:
                continue
            return data
        return None
    return wait_for("delivery to " + rcpt, find, timeout)


class QuarantineToolTest(unittest.TestCase):

    def quarantine(self, sender, rcpts, msgid, extra=b""):
        """Sends an infected message through the milter; returns the id of
        its stored original and the record."""
        before = set(os.listdir(ENV.path("quarantine")))
        message = extra + message_with(ENV.item, "attachment", msgid)
        with smtplib.SMTP("127.0.0.1", ENV.smtp_milter, timeout=60) as s:
            s.sendmail(sender, rcpts, message)
        for r in rcpts:
            delivery(r, lacking=encoded_item())
        new = sorted(set(os.listdir(ENV.path("quarantine"))) - before)
        self.assertEqual(len(new), 2, new)  # the original and its record
        ident = new[0][:-len(".eml")]
        with open(ENV.path("quarantine", ident + ".json")) as f:
            return ident, json.load(f)

    def test_stored_with_its_envelope_listed_and_shown(self):
        ident, record = self.quarantine("owner@zel.test", ["a1@test.example", "a2@test.example"],
                                        "listed@test")
        self.assertEqual(record["sender"], "owner@zel.test")
        self.assertEqual(record["recipients"], ["a1@test.example", "a2@test.example"])
        self.assertEqual(record["client_address"], "127.0.0.1")
        self.assertTrue(record["queue_id"] and record["queue_id"] != "NOQUEUE", record)
        self.assertEqual(record["message_id"], "<listed@test>")
        self.assertEqual(record["reason"], "strip")  # the action taken
        self.assertEqual(record["found"], ["ZelTestItem.UNOFFICIAL"])
        self.assertIn(record["queue_id"], read_bytes(ENV.path("maillog")).decode(errors="replace"))

        def listed(*filters):
            run = tool("list", "--json", *filters)
            self.assertEqual(run.returncode, 0, run.stderr)
            return [json.loads(l)["id"] for l in run.stdout.splitlines()]
        self.assertIn(ident, listed())
        self.assertEqual(listed("--recipient", "A2@TEST"), [ident])
        self.assertEqual(listed("--sender", "owner@", "--recipient", "a1@"), [ident])
        self.assertEqual(listed("--sender", "nobody@"), [])
        self.assertNotIn(ident, listed("--until", "2000-01-01"))
        self.assertIn(ident, listed("--since", record["stored"]))

        table = tool("list", "--recipient", "a1@")
        self.assertEqual(table.returncode, 0, table.stderr)
        self.assertEqual(table.stdout.splitlines()[0].split(), ["ID", "STORED", "SENDER",
                                                                "RECIPIENTS", "FOUND"])
        self.assertEqual(table.stdout.splitlines()[1].split()[0], ident)
        shown = tool("show", ident)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        for line in ("Sender: owner@zel.test", "Recipients: a1@test.example,a2@test.example",
                     "Found: ZelTestItem.UNOFFICIAL", "Message-ID: <listed@test>"):
            self.assertIn(line, shown.stdout)

    def test_release_reaches_the_recipients_untouched(self):
        ident, _ = self.quarantine("owner@zel.test", ["r1@test.example"], "released@test")
        before = set(os.listdir(ENV.path("quarantine")))
        run = tool("release", ident)
        self.assertEqual(run.returncode, 0, run.stderr)
        got = delivery("r1@test.example", holding=encoded_item())
        self.assertNotIn(b"X-Zel-Release", got)
        self.assertIn(b"Message-ID: <released@test>", got)
        self.assertIn(b"Return-Path: <owner@zel.test>", got)
        wait_for("the milter's line", lambda: any(
            b"action=released" in l and ("release=" + ident).encode() in l
            for l in read_bytes(ENV.path("milter.log")).splitlines()))
        self.assertEqual(set(os.listdir(ENV.path("quarantine"))), before)  # not stored again

        # Elsewhere, with --to; the record keeps both releases.
        run = tool("release", ident, "--to", "other@test.example")
        self.assertEqual(run.returncode, 0, run.stderr)
        delivery("other@test.example", holding=encoded_item())
        with open(ENV.path("quarantine", ident + ".json")) as f:
            releases = json.load(f)["releases"]
        self.assertEqual([r["recipients"] for r in releases],
                         [["r1@test.example"], ["other@test.example"]])

    def test_a_pass_without_the_key_changes_nothing(self):
        ident, _ = self.quarantine("owner@zel.test", ["f1@test.example"], "forged@test")
        # A pass made with another key: checked and stripped like any message.
        make_key(ENV.path("other.key"))
        run = tool("release", ident, "--to", "f2@test.example", key=ENV.path("other.key"))
        self.assertEqual(run.returncode, 0, run.stderr)
        got = delivery("f2@test.example")
        self.assertNotIn(encoded_item(), got)
        self.assertNotIn(b"X-Zel-Release", got)
        self.assertIn(b"x-zel-checked=m", got)
        # A sender writing the field gains nothing, and it never reaches the box.
        forged = b"X-Zel-Release: 1 %s 1798096653 %s\r\n" % (ident.encode(), b"0" * 64)
        self.quarantine("bad@zel.test", ["f3@test.example"], "forged2@test", extra=forged)
        self.assertNotIn(b"X-Zel-Release", delivery("f3@test.example"))

        # A key others may read is refused before anything is sent.
        os.chmod(ENV.path("other.key"), 0o644)
        run = tool("release", ident, key=ENV.path("other.key"))
        self.assertEqual(run.returncode, 3)
        self.assertIn("other.key", run.stderr)

    def test_delete_expire_and_the_errors(self):
        old, _ = self.quarantine("owner@zel.test", ["d1@test.example"], "old@test")
        kept, _ = self.quarantine("owner@zel.test", ["d2@test.example"], "kept@test")
        gone, _ = self.quarantine("owner@zel.test", ["d3@test.example"], "gone@test")
        path = ENV.path("quarantine", old + ".json")
        with open(path) as f:
            record = json.load(f)
        record["time"] -= 10 * 86400
        with open(path, "w") as f:
            json.dump(record, f)

        run = tool("delete", gone)
        self.assertEqual(run.returncode, 0, run.stderr)
        run = tool("expire", "--older-than", "7")
        self.assertEqual((run.returncode, run.stdout), (0, "expired 1 stored message\n"), run.stderr)
        left = os.listdir(ENV.path("quarantine"))
        self.assertIn(kept + ".eml", left)
        self.assertIn(kept + ".json", left)
        for ident in (old, gone):
            self.assertFalse([n for n in left if n.startswith(ident)], left)

        for args, status, says in [
                (("show", gone), 3, "no stored message " + gone),
                (("release", "../../etc/passwd"), 3, "not a stored message's id"),
                (("expire",), 64, "--older-than"),
                (("expire", "--older-than", "-1"), 64, "older-than"),
                (("list", "--since", "last week"), 64, "not a time"),
                (("frobnicate",), 64, "unknown command frobnicate")]:
            with self.subTest(args=args):
                run = tool(*args)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertIn(says, run.stderr)
        run = subprocess.run([TOOL, "--dir", ENV.path("nowhere"), "list"], capture_output=True,
                             text=True)
        self.assertEqual(run.returncode, 3)
        self.assertIn("nowhere", run.stderr)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    MILTER, TOOL = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    sys.exit(run_tests("quarantine tests",
                       "they need root (Postfix runs its daemons as its own user)",
                       ("clamd", "sigtool", "postfix", "script"), sys.argv[3:],
                       lambda: ENV.close() if ENV is not None else None))
