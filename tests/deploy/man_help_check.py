#!/usr/bin/env python3
"""A program's --help and its man page name the same options.

Usage: man_help_check.py PROGRAM MANPAGE [--no-word WORD]...

The options --help defines are its lines that begin (after blanks) with an
option; the man page's are every option written in its OPTIONS section. Both
sets must be equal, every option --help mentions anywhere must be one it
defines, and no --no-word WORD may appear in --help (a feature the program
does not have).
"""

import re
import subprocess
import sys


def help_options(text):
    defined, mentioned = set(), set()
    for line in text.splitlines():
        m = re.match(r"\s+((?:-[a-zA-Z], )?--[a-z][a-z0-9-]*)", line)
        if m:
            defined.update(o.strip() for o in m.group(1).split(","))
        # Quoted text is an example's argument or a form ("--opt=VALUE").
        bare = re.sub(r'"[^"]*"', "", line)
        mentioned.update(re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", bare))
        mentioned.update(re.findall(r"(?<![\w-])-[a-zA-Z](?=[ ,])", line) if m else [])
    return defined, mentioned


def man_options(text):
    section = re.search(r"^\.SH OPTIONS\n(.*?)(?=^\.SH )", text, re.S | re.M)
    if not section:
        return set()
    body = section.group(1).replace("\\-", "-")
    body = re.sub(r"\\f[BIRP]", "", body)
    found = set(re.findall(r"(?<![\w-])--[a-z][a-z0-9]*(?:-[a-z0-9]+)*", body))
    found.update(re.findall(r"(?<![\w-])-[a-zA-Z](?= )", body))
    return found


def main(argv):
    program, manpage = argv[1], argv[2]
    banned = [argv[i + 1] for i, a in enumerate(argv) if a == "--no-word"]
    help_text = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
    with open(manpage) as f:
        man = man_options(f.read())
    defined, mentioned = help_options(help_text)
    problems = []
    for name, options in (("--help only", defined - man), ("man page only", man - defined),
                          ("mentioned in --help, not an option", mentioned - defined)):
        if options:
            problems.append("%s: %s" % (name, " ".join(sorted(options))))
    for word in banned:
        if re.search(r"\b%s\b" % re.escape(word), help_text, re.I):
            problems.append("--help mentions %r" % word)
    for p in problems:
        print("%s vs %s: %s" % (program, manpage, p))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
