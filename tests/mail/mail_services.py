"""The real mail programs for tests and benchmarks, started from folders of
their own: Debian's clamd with a signature made here by sigtool for a test
item, a private Postfix instance on free loopback ports that delivers into a
Maildir, and zelmail-milter between them. Everything lives in one temporary
folder; close() stops every process started here and removes it.

Postfix listens three times: `smtp_milter` hands each message to the milter,
`smtp_front` queues without it and relays to `smtp_milter` (a queueing front
door), `smtp_plain` delivers without any filter.
"""

import base64
import os
import re
import shutil
import signal
import smtplib
import socket
import subprocess
import sys
import tempfile
import time
import unittest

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


# Postfix's daemons work in the queue folder, chrooted there or not, so a
# relative socket path reaches the milter from both.
MILTER_SOCKET = "unix:zelmail/milter.sock"
# OpenDKIM beside it: before zelmail where it verifies inbound mail, after it
# where it signs outbound mail (Postfix hands each milter the message as the
# ones before it left it).
DKIM_SOCKET = "unix:opendkim/opendkim.sock"
DKIM_DOMAIN, DKIM_SELECTOR = "zel.test", "t"


def stock_chroot():
    """The chroot column of Debian's stock master.cf, by daemon program."""
    chroot = {}
    try:
        with open("/usr/share/postfix/master.cf.dist") as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 8 and not line[0].isspace() and not line.startswith("#"):
                    chroot.setdefault(fields[7], fields[4])
    except OSError:
        pass
    return chroot


class Services:
    """clamd, Postfix and the milter, in one folder; stop() ends them all."""

    def __init__(self, milter, answers):
        self.milter_program = milter
        self.answers = list(answers)
        self.procs = []
        self.dir = tempfile.mkdtemp(prefix="zelmail-mail-")
        os.chmod(self.dir, 0o755)  # the postfix user must reach its queue
        self.item = b"zelmail test item, harmless, caught by a signature made for it\n" * 40
        # Found by clamd in a message's text or HTML, wherever it stands.
        self.text_mark = b"zelmail test text mark 7f3a"
        self.html_mark = b"zelmail test html mark 9c1e"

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
            with open(self.path("db", "zeltest.ndb"), "wb") as f:
                for name, mark in (("ZelTestText", self.text_mark), ("ZelTestHtml", self.html_mark)):
                    f.write(name.encode() + b":0:*:" + mark.hex().encode() + b"\n")
            with open(self.path("clamd.conf"), "w") as f:
                f.write("LocalSocket %s\nLocalSocketMode 666\nDatabaseDirectory %s\n"
                        "LogFile %s\nForeground yes\nUser root\nStreamMaxLength 64M\n" %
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
        self.smtp_inbound, self.smtp_submission = free_port(), free_port()
        pf = self.path("postfix")
        os.makedirs(self.path("box"))
        os.chown(self.path("box"), 65534, 65534)
        os.makedirs(pf)
        os.makedirs(self.path("queue"), exist_ok=True)  # postfix check makes what is below it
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
            "non_smtpd_milters": MILTER_SOCKET + "," + DKIM_SOCKET,
            "milter_macro_daemon_name": "ORIGINATING",
            "biff": "no",
            "smtp_tls_security_level": "none", "smtpd_tls_security_level": "none",
        }
        with open(os.path.join(pf, "main.cf"), "w") as f:
            f.writelines("%s = %s\n" % kv for kv in main.items())
        services = [
            ("127.0.0.1:%d" % self.smtp_milter, "inet", "smtpd -o myhostname=filter.test "
             "-o smtpd_milters=" + MILTER_SOCKET),
            ("127.0.0.1:%d" % self.smtp_front, "inet",
             "smtpd -o content_filter=smtp:[127.0.0.1]:%d" % self.smtp_milter),
            ("127.0.0.1:%d" % self.smtp_plain, "inet", "smtpd"),
            # Inbound: OpenDKIM records its verdict before zelmail changes anything.
            ("127.0.0.1:%d" % self.smtp_inbound, "inet", "smtpd -o myhostname=filter.test "
             "-o milter_macro_daemon_name=INBOUND "
             "-o smtpd_milters=" + DKIM_SOCKET + "," + MILTER_SOCKET),
            # Submission (port 587 in service): signed after zelmail's change.
            ("127.0.0.1:%d" % self.smtp_submission, "inet", "smtpd -o myhostname=filter.test "
             "-o milter_macro_daemon_name=ORIGINATING "
             "-o smtpd_milters=" + MILTER_SOCKET + "," + DKIM_SOCKET),
        ] + [(name, "unix", cmd) for name, cmd in [
            ("pickup", "pickup"), ("cleanup", "cleanup"), ("qmgr", "qmgr"),
            ("rewrite", "trivial-rewrite"), ("bounce", "bounce"), ("defer", "bounce"),
            ("trace", "bounce"), ("verify", "verify"), ("flush", "flush"),
            ("proxymap", "proxymap"), ("smtp", "smtp"), ("relay", "smtp"), ("showq", "showq"),
            ("error", "error"), ("retry", "error"), ("discard", "discard"),
            ("virtual", "virtual"), ("anvil", "anvil"), ("scache", "scache")]]
        chroot = stock_chroot()
        with open(os.path.join(pf, "master.cf"), "w") as f:
            for name, kind, cmd in services:
                private = "n" if name in ("pickup", "cleanup", "qmgr", "flush", "showq") or kind == "inet" else "-"
                unpriv = "n" if name == "virtual" else "-"
                limit = ("1" if name in ("pickup", "qmgr", "anvil", "scache", "verify") else
                         "0" if name in ("cleanup", "bounce", "defer", "trace") else "-")
                program = cmd.split()[0]
                f.write("%s %s %s %s %s - %s %s\n" % (name, kind, private, unpriv,
                                                      chroot.get(program, "y"), limit, cmd))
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

    # OpenDKIM ----------------------------------------------------------------
    def start_opendkim(self):
        """One OpenDKIM, as Debian's package runs it (Mode sv): it verifies
        what arrives and signs what the MTA calls ORIGINATING (the submission
        listener and sendmail(1)). The key and its tables are the test's own;
        the public key comes from a file (TestPublicKeys), not from DNS. Every
        client here is on loopback, so InternalHosts names none of them, and
        the daemon name alone tells outbound from inbound."""
        keys = self.path("dkim")
        os.makedirs(keys)
        os.makedirs(self.path("queue", "opendkim"), exist_ok=True)
        subprocess.run(["opendkim-genkey", "-b", "2048", "-d", DKIM_DOMAIN, "-s", DKIM_SELECTOR,
                        "-D", keys], check=True, capture_output=True)
        with open(os.path.join(keys, DKIM_SELECTOR + ".txt")) as f:
            record = "".join(re.findall(r'"([^"]*)"', f.read()))
        self.dkim_record = record.encode()
        self.dkim_key = read_bytes(os.path.join(keys, DKIM_SELECTOR + ".private"))
        name = "%s._domainkey.%s" % (DKIM_SELECTOR, DKIM_DOMAIN)
        tables = {"public.keys": "%s %s\n" % (name, record),
                  "key.table": "%s %s:%s:%s\n" % (name, DKIM_DOMAIN, DKIM_SELECTOR,
                                                  os.path.join(keys, DKIM_SELECTOR + ".private")),
                  "signing.table": "*@%s %s\n" % (DKIM_DOMAIN, name),
                  "internal.hosts": "192.0.2.1\n"}
        for file, text in tables.items():
            with open(os.path.join(keys, file), "w") as f:
                f.write(text)
        socket_path = self.path("queue", "opendkim", "opendkim.sock")
        conf = self.path("opendkim.conf")
        with open(conf, "w") as f:
            f.write("Mode sv\nMTA ORIGINATING\nInternalHosts %s\nKeyTable %s\nSigningTable refile:%s\n"
                    "TestPublicKeys %s\nAuthservID zel-test\nAlwaysAddARHeader yes\n"
                    "Canonicalization relaxed/relaxed\nOversignHeaders From\n"
                    # The test's folder is below /tmp, which the key's safety check refuses.
                    "RequireSafeKeys no\nUserID root\nSyslog no\nUMask 000\nAutoRestart no\n"
                    "Socket local:%s\nPidFile %s\n" %
                    (os.path.join(keys, "internal.hosts"), os.path.join(keys, "key.table"),
                     os.path.join(keys, "signing.table"), os.path.join(keys, "public.keys"),
                     socket_path, self.path("opendkim.pid")))
        with open(self.path("opendkim.log"), "ab") as log:
            proc = subprocess.Popen(["opendkim", "-f", "-x", conf], stdout=log,
                                    stderr=subprocess.STDOUT)
        self.procs.append(proc)
        wait_for("opendkim's socket", lambda: os.path.exists(socket_path))

    def dkim_dns(self, name, timeout=5):
        """The dnsfunc of python3-dkim: the test key's record, no DNS."""
        wanted = ("%s._domainkey.%s" % (DKIM_SELECTOR, DKIM_DOMAIN)).encode()
        return self.dkim_record if name.rstrip(b".") == wanted else None

    # the milter -------------------------------------------------------------
    def start_milter(self, extra=(), scanner=None):
        """With `scanner`, a --scan command in place of clamd."""
        os.makedirs(self.path("quarantine"), exist_ok=True)
        os.makedirs(self.path("queue", "zelmail"), exist_ok=True)
        socket_path = self.path("queue", "zelmail", "milter.sock")
        if os.path.exists(socket_path):  # a restart waits for the new one
            os.unlink(socket_path)
        env = dict(os.environ, TMPDIR=self.path("spool"))
        os.makedirs(self.path("spool"), exist_ok=True)
        with open(self.path("milter.log"), "ab") as log:
            self.milter = subprocess.Popen(
                [self.milter_program, "--socket", "unix:" + socket_path] +
                (["--scan", scanner] if scanner else ["--clamd", self.path("clamd.sock")]) +
                ["--scan-timeout", "10", "--quarantine",
                 self.path("quarantine")] + self.answers + list(extra), stdout=log,
                stderr=subprocess.STDOUT,
                env=env)
        self.procs.append(self.milter)
        wait_for("the milter's socket", lambda: os.path.exists(socket_path))

    def restart_milter(self, extra=(), scanner=None):
        """The milter again, with `extra` options after the usual ones."""
        self.stop(self.milter)
        self.start_milter(extra, scanner)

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

    def submit(self, rcpt, data):
        """Local submission, as sendmail(1) takes it (non_smtpd_milters)."""
        run = subprocess.run(["sendmail", "-C", self.path("postfix"), "-f", "sender@zel.test",
                              "-i", rcpt], input=data, capture_output=True)
        if run.returncode != 0:
            raise RuntimeError("sendmail failed: " + run.stderr.decode(errors="replace"))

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
        elif name == "x-zel-checked" and not received:
            # The milter's field inserted at the top stands above Postfix's
            # Received, where zelmail's output of the stored message has it.
            continue
        elif name == "received" and not received:
            received = True
            drop.update(range(start, end))
        else:
            break
    return b"\n".join(l for k, l in enumerate(lines) if k not in drop)


def run_tests(what, root_reason, tools, args, close=None):
    """Runs the calling script's tests (unittest's __main__) with `args`, or
    says why they are skipped: not root (`root_reason`), or one of `tools` not
    on PATH. `close` runs once the tests are over, however they ended. Prints
    the closing count and returns the exit status."""
    if os.geteuid() != 0:
        print("%s skipped: %s" % (what, root_reason))
        return 0
    missing = [p for p in tools if shutil.which(p) is None]
    if missing:
        print("%s skipped: not installed: %s" % (what, " ".join(missing)))
        return 0
    # A timeout's SIGTERM must still stop every process started here.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        result = unittest.main(argv=sys.argv[:1] + args, exit=False, verbosity=2).result
    finally:
        if close is not None:
            close()
    bad = len(result.failures) + len(result.errors)
    print("%d passed, %d failed" % (max(0, result.testsRun - len(result.skipped) - bad), bad))
    return 1 if bad else 0
