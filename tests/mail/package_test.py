#!/usr/bin/env python3
"""The Debian package end to end: installed with apt-get, its unit checked
by systemd-analyze as shipped, mail run through the installed milter (as its
system user, with the package's quarantine and release key) in a private
Postfix with Debian's chroot settings, a release made with the installed
tool's defaults, and the package purged without a trace.

Needs root; installs and purges the package "zelmail" on this machine (one
installed before is purged first).

Usage: package_test.py ZELMAIL_DEB [TEST...]
"""

import base64
import grp
import json
import os
import pwd
import re
import shutil
import signal
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mail_services import MILTER_SOCKET, Services, message_with, run_tests, wait_for  # noqa: E402

DEB = None
ANSWERS = ["--mark", "m", "--cert-text", "Checked by the test."]


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, **kw)


def installed():
    return run("dpkg-query", "-W", "-f=${Status}", "zelmail").stdout.endswith("installed")


class InstalledServices(Services):
    """The mail services with the package's milter, run as its user."""

    def start_milter(self):
        queue_folder = self.path("queue", "zelmail")
        os.makedirs(queue_folder, exist_ok=True)
        shutil.chown(queue_folder, "zelmail", "postfix")
        os.chmod(queue_folder, 0o750)
        self.socket_path = os.path.join(queue_folder, "milter.sock")
        # Under strace, so that the system calls it makes can be held against
        # the unit's filter.
        self.strace_out = "/var/lib/zelmail/milter.strace"  # the milter user may write there
        traced = ["strace", "-f", "-qq", "-o", self.strace_out] if shutil.which("strace") else []
        with open(self.path("milter.log"), "ab") as log:
            self.milter = subprocess.Popen(
                traced + ["/usr/sbin/zelmail-milter", "--socket", "unix:" + self.socket_path, "--clamd",
                 self.path("clamd.sock"), "--quarantine", "/var/lib/zelmail/quarantine",
                 "--release-key", "/var/lib/zelmail/release.key"] + ANSWERS,
                stdout=log, stderr=subprocess.STDOUT, user="zelmail", group="zelmail",
                env=dict(os.environ, TMPDIR="/var/lib/zelmail/spool"))
        self.procs.append(self.milter)
        wait_for("the milter's socket", lambda: os.path.exists(self.socket_path))

    def stop(self, proc):
        # strace leaves its program running when it is signalled itself:
        # the milter under it is stopped first, and strace ends with it.
        if proc is getattr(self, "milter", None) and proc.poll() is None:
            try:
                with open("/proc/%d/task/%d/children" % (proc.pid, proc.pid)) as f:
                    children = [int(p) for p in f.read().split()]
            except OSError:
                children = []
            for child in children:
                os.kill(child, signal.SIGTERM)
            try:
                proc.wait(15)
            except subprocess.TimeoutExpired:
                pass
        super().stop(proc)


class PackageTest(unittest.TestCase):

    def test_install_run_mail_and_purge(self):
        if installed():
            self.assertEqual(run("apt-get", "purge", "-y", "-q", "zelmail").returncode, 0)
        inst = run("apt-get", "install", "-y", "-q", "--no-install-recommends", DEB,
                   env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        self.assertEqual(inst.returncode, 0, inst.stdout + inst.stderr)
        files = [f for f in run("dpkg", "-L", "zelmail").stdout.splitlines() if os.path.isfile(f)]
        try:
            self.check_installed(files)
            self.check_mail()
        finally:
            purge = run("apt-get", "purge", "-y", "-q", "zelmail")
        self.assertEqual(purge.returncode, 0, purge.stdout + purge.stderr)
        self.assertFalse(installed())
        self.assertEqual([f for f in files if os.path.exists(f)], [])
        for left in ("/var/lib/zelmail", "/var/spool/postfix/zelmail"):
            self.assertFalse(os.path.exists(left), left)
        self.assertRaises(KeyError, pwd.getpwnam, "zelmail")
        self.assertRaises(KeyError, grp.getgrnam, "zelmail")

    def check_installed(self, files):
        for path in ("/usr/bin/zelmail", "/usr/sbin/zelmail-milter", "/usr/sbin/zelmail-quarantine",
                     "/usr/share/man/man1/zelmail.1", "/usr/share/man/man8/zelmail-milter.8",
                     "/usr/share/man/man8/zelmail-quarantine.8",
                     "/usr/lib/systemd/system/zelmail-milter.service",
                     "/usr/share/zelmail/postfix-main.cf"):
            self.assertIn(path, files)
        self.assertEqual(run("/usr/bin/zelmail", "--version").stdout, "zelmail 7.0.0\n")
        user = pwd.getpwnam("zelmail")
        self.assertLess(user.pw_uid, 1000)  # a system user
        for path, mode, group in (("/var/lib/zelmail", 0o700, "zelmail"),
                                  ("/var/lib/zelmail/quarantine", 0o700, "zelmail"),
                                  ("/var/lib/zelmail/spool", 0o700, "zelmail"),
                                  ("/var/lib/zelmail/release.key", 0o400, "zelmail"),
                                  ("/var/spool/postfix/zelmail", 0o750, "postfix")):
            st = os.stat(path)
            self.assertEqual((stat.S_IMODE(st.st_mode), st.st_uid, grp.getgrgid(st.st_gid).gr_name),
                             (mode, user.pw_uid, group), path)
        # The shipped Postfix lines name the socket the tests' Postfix reaches
        # (relative to the queue folder), and the unit listens on it there.
        with open("/usr/share/zelmail/postfix-main.cf") as f:
            lines = dict(l.split(" = ", 1) for l in f.read().splitlines() if " = " in l and l[0] != "#")
        self.assertEqual(lines["smtpd_milters"], MILTER_SOCKET)
        unit = "/usr/lib/systemd/system/zelmail-milter.service"
        with open(unit) as f:
            self.assertIn("--socket unix:/var/spool/postfix/" + MILTER_SOCKET[len("unix:"):], f.read())
        if shutil.which("systemd-analyze"):
            verify = run("systemd-analyze", "verify", unit)
            self.assertEqual((verify.returncode, verify.stdout + verify.stderr), (0, ""))
            security = run("systemd-analyze", "security", "--offline=yes", "--no-pager", unit)
            self.assertRegex(security.stdout, r"Overall exposure level for \S+: [0-9.]+ (OK|SAFE|PERFECT)")
        else:
            print("systemd-analyze not installed: the unit is not checked")

    def check_mail(self):
        env = InstalledServices(None, [])
        try:
            env.start_clamd()
            env.start_opendkim()  # the Postfix of the services has it among its milters
            env.start_milter()
            env.start_postfix()
            before = set(os.listdir("/var/lib/zelmail/quarantine"))
            env.send(env.smtp_milter, "pkg@test.example", message_with(env.item, "attachment", "pkg@test"))
            item = base64.encodebytes(env.item)[:60]
            self.assertNotIn(item, env.delivered("pkg@test.example"))
            stored = set(os.listdir("/var/lib/zelmail/quarantine")) - before
            self.assertEqual(len(stored), 2, stored)
            listed = run("/usr/sbin/zelmail-quarantine", "list", "--json", "--recipient", "pkg@")
            self.assertEqual(listed.returncode, 0, listed.stderr)
            record = json.loads(listed.stdout.splitlines()[-1])
            self.assertEqual(record["found"], ["ZelTestItem.UNOFFICIAL"])
            release = run("/usr/sbin/zelmail-quarantine", "--sendmail",
                          "sendmail -C " + env.path("postfix"), "release", record["id"], "--to",
                          "pkg-released@test.example")
            self.assertEqual(release.returncode, 0, release.stderr)
            self.assertIn(item, env.delivered("pkg-released@test.example"))
            env.stop(env.milter)
            self.check_system_calls(env.strace_out)
        finally:
            env.close()

    def check_system_calls(self, strace_out):
        """Every system call the milter made passes the unit's filter."""
        if not os.path.exists(strace_out) or not shutil.which("systemd-analyze"):
            print("strace or systemd-analyze not installed: the system call filter is not checked")
            return

        def expand(*groups, seen=None):
            """The calls of the groups and names, nested groups included."""
            seen = set() if seen is None else seen
            names = {g for g in groups if not g.startswith("@")}
            for group in (g for g in groups if g.startswith("@") and g not in seen):
                seen.add(group)
                out = run("systemd-analyze", "syscall-filter", group).stdout.splitlines()
                for name in (l.strip() for l in out[1:]):  # the first line is the group's own
                    if name.startswith("@"):
                        names |= expand(name, seen=seen)
                    elif name and not name.startswith("#"):
                        names.add(name)
            return names
        with open("/usr/lib/systemd/system/zelmail-milter.service") as f:
            filters = [l.split("=", 1)[1].split() for l in f if l.startswith("SystemCallFilter=")]
        allowed = expand(*[g for f in filters if not f[0].startswith("~") for g in f])
        denied = expand(*[g.lstrip("~") for f in filters if f[0].startswith("~") for g in f])
        self.assertTrue(allowed and denied, filters)
        with open(strace_out) as f:
            used = {m.group(1) for m in (re.match(r"\d+ +(\w+)\(", l) for l in f) if m}
        used.discard("execve")  # strace's own start of the program
        self.assertGreater(len(used), 20)
        self.assertEqual(sorted(used - allowed), [])
        self.assertEqual(sorted(used & denied), [])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    DEB = os.path.abspath(sys.argv[1])
    sys.exit(run_tests("package test", "installing a package needs root",
                       ("apt-get", "clamd", "sigtool", "postfix", "script"), sys.argv[2:]))
