#!/usr/bin/python3
"""Signed mail through zelmail, with signatures made here by the real tools:
a key pair in a private GNUPGHOME (gpg), a self-signed certificate (openssl)
and a DKIM key whose public half is served by a dnsfunc (Debian's
python3-dkim), so nothing reaches the network.

PGP/MIME and S/MIME must still verify after a pass that dropped nothing, with
a mark and a certification text; a drop inside the signed part rewrites it.
The DKIM sweep signs every message of tests/data and ../shared/corpus with
relaxed/relaxed and simple/simple (h= covering Content-Type and MIME-Version)
and runs `zelmail --rewrite if-modified`: every message that exits 0 or 2
must still verify.

Usage: signed_mail_test.py ZELMAIL [TEST...]
"""

import base64
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import dkim

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ZELMAIL = None
WORK = None      # this run's folder
GNUPG = None     # the environment for gpg
DKIM_KEY = None  # the private key, PEM
DKIM_TXT = None  # the selector's TXT record
ANSWERS = ["--mark", "m", "--cert-text", "Checked by the test."]
DKIM_HEADERS = [b"from", b"to", b"subject", b"date", b"message-id", b"content-type",
                b"mime-version", b"content-transfer-encoding"]


def run(args, **kw):
    return subprocess.run(args, capture_output=True, **kw)


def setUpModule():
    global WORK, GNUPG, DKIM_KEY, DKIM_TXT
    WORK = tempfile.mkdtemp(prefix="zel-signed-")
    home = os.path.join(WORK, "gnupg")
    os.mkdir(home, 0o700)
    GNUPG = dict(os.environ, GNUPGHOME=home)
    gen = run(["gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", "",
               "--quick-gen-key", "Zel Test <signer@zel.test>", "ed25519", "sign", "1d"], env=GNUPG)
    assert gen.returncode == 0, gen.stderr
    cert = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                "-subj", "/CN=signer@zel.test", "-keyout", path("smime.key"),
                "-out", path("smime.crt")])
    assert cert.returncode == 0, cert.stderr
    key = run(["openssl", "genrsa", "2048"])
    assert key.returncode == 0, key.stderr
    DKIM_KEY = key.stdout
    public = run(["openssl", "rsa", "-pubout", "-outform", "DER"], input=DKIM_KEY)
    DKIM_TXT = b"v=DKIM1; k=rsa; p=" + base64.b64encode(public.stdout)


def tearDownModule():
    gpgconf = shutil.which("gpgconf")
    if gpgconf and GNUPG:
        run([gpgconf, "--kill", "all"], env=GNUPG)
    shutil.rmtree(WORK, ignore_errors=True)


def path(*names):
    return os.path.join(WORK, *names)


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)
    return path(name)


def zelmail(message, extra=()):
    """Runs zelmail on `message`; its exit status and output."""
    work = tempfile.mkdtemp(dir=WORK)
    src = os.path.join(work, "in.eml")
    out = os.path.join(work, "out.eml")
    with open(src, "wb") as f:
        f.write(message)
    done = run([ZELMAIL] + list(extra) + ["-o", out, src])
    output = None
    if os.path.exists(out):
        with open(out, "rb") as f:
            output = f.read()
    shutil.rmtree(work)
    return done.returncode, output, done.stderr


def body_parts(message, boundary):
    """The bytes of each body part of the multipart with `boundary`: from
    after a delimiter line to the CR LF before the next one."""
    delimiter = b"\r\n--" + boundary
    at = message.index(delimiter)
    parts = []
    while True:
        line_end = message.index(b"\r\n", at + 2)
        if message[at + 2:line_end].rstrip() == b"--" + boundary + b"--":
            return parts
        following = message.index(delimiter, line_end)
        parts.append(message[line_end + 2:following])
        at = following


def attached_message(message, boundary):
    """The message inside the second body part (a message/rfc822)."""
    part = body_parts(message, boundary)[1]
    return part[part.index(b"\r\n\r\n") + 4:] + b"\r\n"


# PGP/MIME ------------------------------------------------------------------

PGP_BOUNDARY = b"pgp-7Qz"

TEXT = (b"Content-Type: text/plain; charset=\"utf-8\";\r\n format=flowed\r\n"
        b"Content-Transfer-Encoding: quoted-printable\r\n\r\n"
        b"Hello, caf=C3=A9.\r\nA line\r\n-- \r\nSigner")

WITH_ATTACHMENT = (b"Content-Type: multipart/mixed;\r\n\tboundary=\"in-1\"\r\n\r\n"
                   b"--in-1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nSee the report.\r\n"
                   b"--in-1\r\nContent-Disposition: attachment;\r\n"
                   b" filename*=utf-8''r%C3%A9port.bin\r\nContent-Transfer-Encoding: base64\r\n"
                   b"Content-Type: application/octet-stream; name=\"report.bin\"\r\n\r\n"
                   b"AAECAwQFBgcICQ==\r\n--in-1--")

HTML = (b"Content-Transfer-Encoding: quoted-printable\r\n"
        b"Content-Type: text/html;\r\n  charset=\"UTF-8\"\r\n\r\n"
        b"<html><body><p>Caf=C3=A9 au lait, soft break=\r\n here.</p></body></html>")


def pgp_signed(entity, subject=b"signed"):
    sign = run(["gpg", "--batch", "--armor", "--detach-sign", "--digest-algo", "SHA256",
                "-u", "signer@zel.test"], input=entity, env=GNUPG)
    assert sign.returncode == 0, sign.stderr
    signature = sign.stdout.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    b = PGP_BOUNDARY
    return (b"From: Signer <signer@zel.test>\r\nTo: you@zel.test\r\nSubject: " + subject + b"\r\n"
            b"MIME-Version: 1.0\r\nContent-Type: multipart/signed; micalg=pgp-sha256;\r\n"
            b"\tprotocol=\"application/pgp-signature\"; boundary=\"" + b + b"\"\r\n\r\n"
            b"This is an OpenPGP/MIME signed message (RFC 4880 and 3156)\r\n"
            b"--" + b + b"\r\n" + entity + b"\r\n--" + b + b"\r\n"
            b"Content-Type: application/pgp-signature; name=\"signature.asc\"\r\n"
            b"Content-Description: OpenPGP digital signature\r\n"
            b"Content-Disposition: attachment; filename=\"signature.asc\"\r\n\r\n" +
            signature + b"\r\n--" + b + b"--\r\n")


def forwarded(inner):
    return (b"From: Forwarder <fwd@zel.test>\r\nSubject: Fwd: signed\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: multipart/mixed; boundary=\"fwd-2\"\r\n\r\n"
            b"--fwd-2\r\nContent-Type: text/plain\r\n\r\nForwarded below.\r\n"
            b"--fwd-2\r\nContent-Type: message/rfc822\r\n\r\n" + inner + b"\r\n--fwd-2--\r\n")


def gpg_verifies(message):
    signed, signature = body_parts(message, PGP_BOUNDARY)[:2]
    armored = signature[signature.index(b"\r\n\r\n") + 4:]
    check = run(["gpg", "--batch", "--verify", write("sig.asc", armored), write("signed", signed)],
                env=GNUPG)
    return check.returncode == 0


class PgpMimeTest(unittest.TestCase):
    def test_signatures_verify_when_nothing_is_dropped(self):
        cases = [("a text body", pgp_signed(TEXT), 2, None),
                 ("a body with an attachment", pgp_signed(WITH_ATTACHMENT), 2, None),
                 ("quoted-printable HTML", pgp_signed(HTML), 2, None),
                 ("forwarded inside a mixed message", forwarded(pgp_signed(WITH_ATTACHMENT)), 0,
                  b"fwd-2")]
        for what, message, status, outer in cases:
            with self.subTest(what):
                self.assertTrue(gpg_verifies(message if outer is None
                                             else attached_message(message, outer)))
                code, output, err = zelmail(message, ANSWERS)
                self.assertEqual(code, status, err)
                self.assertIn(b"x-zel-checked=m", output)  # the message itself is marked
                self.assertTrue(gpg_verifies(output if outer is None
                                             else attached_message(output, outer)), what)

    def test_a_drop_inside_the_signed_part_rewrites_it(self):
        message = pgp_signed(WITH_ATTACHMENT)
        code, output, err = zelmail(message, ANSWERS + ["--drop", "r*port.bin"])
        self.assertEqual(code, 1, err)
        self.assertNotIn(b"AAECAwQFBgcICQ==", output)
        signed, signature = body_parts(output, PGP_BOUNDARY)[:2]
        self.assertIn(b"x-zel-checked=m", signed)       # rewritten, marked
        self.assertIn(signature, message)              # the signature as it came
        self.assertIn(b"x-zel=cert", output.split(b"\r\n--" + PGP_BOUNDARY + b"--")[0])
        self.assertFalse(gpg_verifies(output))


# S/MIME --------------------------------------------------------------------

def smime_signed(entity, detached=True):
    args = ["openssl", "smime", "-sign", "-signer", path("smime.crt"), "-inkey", path("smime.key"),
            "-md", "sha256"]
    if not detached:
        args.append("-nodetach")
    sign = run(args, input=entity)
    assert sign.returncode == 0, sign.stderr
    body = sign.stdout.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    return b"From: Signer <signer@zel.test>\r\nTo: you@zel.test\r\nSubject: smime\r\n" + body


def openssl_verifies(message):
    check = run(["openssl", "smime", "-verify", "-noverify", "-in", write("smime.eml", message),
                 "-out", "/dev/null"])
    return check.returncode == 0


class SmimeTest(unittest.TestCase):
    def test_signatures_verify_when_nothing_is_dropped(self):
        cases = [("detached", smime_signed(WITH_ATTACHMENT + b"\r\n"), 2, None),
                 ("detached, quoted-printable HTML", smime_signed(HTML + b"\r\n"), 2, None),
                 ("opaque", smime_signed(WITH_ATTACHMENT + b"\r\n", detached=False), 2, None),
                 ("detached, forwarded", forwarded(smime_signed(TEXT + b"\r\n")), 0, b"fwd-2")]
        for what, message, status, outer in cases:
            with self.subTest(what):
                self.assertTrue(openssl_verifies(message if outer is None
                                                 else attached_message(message, outer)))
                code, output, err = zelmail(message, ANSWERS)
                self.assertEqual(code, status, err)
                self.assertTrue(openssl_verifies(output if outer is None
                                                 else attached_message(output, outer)), what)

    def test_a_drop_inside_the_signed_part_breaks_it(self):
        message = smime_signed(WITH_ATTACHMENT + b"\r\n")
        code, output, err = zelmail(message, ANSWERS + ["--drop", "r*port.bin"])
        self.assertEqual(code, 1, err)
        self.assertIn(b"x-zel=cert", output)
        self.assertFalse(openssl_verifies(output))


# DKIM ----------------------------------------------------------------------

def dnsfunc(name, timeout=5):
    return DKIM_TXT if name.rstrip(b".") == b"t._domainkey.zel.test" else None


def dkim_signed(message, canonicalization):
    """The message with a DKIM-Signature on top, or None when dkimpy cannot
    sign it (no header section it can parse)."""
    try:
        field = dkim.sign(message, b"t", b"zel.test", DKIM_KEY,
                          canonicalize=(canonicalization, canonicalization),
                          include_headers=DKIM_HEADERS)
    except (dkim.DKIMException, ValueError, IndexError):
        return None
    if not field:
        return None
    if b"\r\n" not in message.split(b"\n", 1)[0] + b"\n":
        field = field.replace(b"\r\n", b"\n")
    return field + message


def dkim_verifies(message):
    try:
        return dkim.verify(message, dnsfunc=dnsfunc)
    except dkim.DKIMException:
        return False


def sweep_messages():
    files = sorted(glob.glob(os.path.join(ROOT, "tests", "data", "**", "*.eml"), recursive=True))
    corpus = os.path.join(ROOT, "..", "shared", "corpus")
    index = os.path.join(corpus, "INDEX.tsv")
    if os.path.exists(index):
        with open(index) as f:
            rows = [line.split("\t")[0] for line in f.read().splitlines()[1:] if line]
        files += [os.path.join(corpus, r) for r in rows if os.path.isfile(os.path.join(corpus, r))]
    return files


class DkimSweepTest(unittest.TestCase):
    def test_clean_messages_still_verify(self):
        counts = {"messages": 0, "signed": 0, "kept": 0, "rewritten": 0}
        failures = []
        for file in sweep_messages():
            with open(file, "rb") as f:
                data = f.read()
            # A mailbox's "From " line is no part of the message a signer sees.
            if data.startswith(b"From "):
                data = data[data.index(b"\n") + 1:] if b"\n" in data else b""
            counts["messages"] += 1
            for canonicalization in (b"relaxed", b"simple"):
                message = dkim_signed(data, canonicalization)
                if message is None or not dkim_verifies(message):
                    continue
                counts["signed"] += 1
                code, output, err = zelmail(message, ["--rewrite", "if-modified"] + ANSWERS)
                if code == 3:
                    failures.append("%s: zelmail failed: %s" % (file, err))
                    continue
                if code not in (0, 2):
                    counts["rewritten"] += 1
                    continue
                counts["kept"] += 1
                if not dkim_verifies(output):
                    failures.append("%s (%s): the signature no longer verifies"
                                    % (file, canonicalization.decode()))
        print("  DKIM sweep: %(messages)d messages, %(signed)d signed copies, %(kept)d exit 0 or 2"
              " and verify, %(rewritten)d modified (exit 1)" % counts, file=sys.stderr)
        self.assertEqual(failures, [], "\n".join(failures[:20]))
        self.assertGreater(counts["kept"], counts["rewritten"])


def main():
    global ZELMAIL
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 64
    ZELMAIL = os.path.abspath(sys.argv[1])
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[2:], exit=False, verbosity=2).result
    print("%d passed, %d failed" % (result.testsRun - len(result.failures) - len(result.errors),
                                    len(result.failures) + len(result.errors)))
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
