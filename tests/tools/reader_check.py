#!/usr/bin/env python3
"""reader_check.py LISTING

Reads each message and the engine's output of it with two mail readers,
Python's email package and ripmime, and compares what they find with the
items the engine offered. LISTING holds one line per message:
NAME TAB INPUT TAB OUTPUT TAB ITEMS, ITEMS being a folder with one file per
offered item (the pass kept every item).

Prints one JSON object per line for every miss:
  {"message": NAME, "reader": "python"|"ripmime", "kind": KIND, "detail": ...}
with KIND "unoffered" (a leaf a reader finds in the output that is not
plain text and matches no offered item) or "lost" (a leaf a reader finds in
the input that the output no longer holds), and a last line of totals:
  {"messages": N, "leaves": N, "items": N, "misses": N, "loose": N}
"loose" counts output leaves whose encoding is broken, where the readers'
decoders and the engine's may differ byte for byte: such a leaf is matched
by any offered item not matched otherwise."""
import concurrent.futures
import email
import email.policy
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

BASE64_STRICT = re.compile(rb"^[A-Za-z0-9+/]*={0,2}$")
QP_BROKEN_ESCAPE = re.compile(rb"=(?![0-9A-Fa-f]{2}|[ \t]*\r?\n)")
KNOWN_ENCODINGS = {"", "7bit", "8bit", "binary", "base64", "quoted-printable", "x-uuencode",
                   "x-uue", "uuencode", "uue", "7-bit", "8-bit", "7bits", "8bits", "7 bit", "8 bit"}


def bare(data):
    return data.replace(b"\r\n", b"\n")


def same(a, b):
    """Equal up to the line end before a delimiter, which the engine keeps in
    the part and readers give to the delimiter, and up to CR LF against LF,
    which readers' quoted-printable decoders make of line ends."""
    if a == b:
        return True
    for x, y in ((a, b), (b, a)):
        if x == y + b"\r\n" or x == y + b"\n":
            return True
    ba, bb = bare(a), bare(b)
    return ba == bb or ba == bb + b"\n" or bb == ba + b"\n"


def near(a, b):
    """The decoders differ in how they end a malformed base64 body: one may
    keep a byte or two of an incomplete last group that another drops."""
    short, long_ = sorted((bare(a), bare(b)), key=len)
    return short and len(long_) - len(short) <= 3 and long_.startswith(short)


def contains(outer, inner):
    """Text leaves of the output may carry the certification after the text."""
    return same(outer, inner) or bare(outer).startswith(bare(inner))


class Leaf:
    def __init__(self, ctype, text, cert, data, broken=False, encoding=""):
        self.ctype = ctype
        self.text = text        # plain text that the engine copies and does not offer
        self.cert = cert        # the engine's certification part
        self.data = data
        self.broken = broken    # its transfer encoding is malformed
        self.encoding = encoding


def well_formed(raw, cte):
    if cte == "base64":
        data = re.sub(rb"\s+", b"", raw)
        return len(data) % 4 == 0 and BASE64_STRICT.match(data) is not None
    if cte == "quoted-printable":
        return QP_BROKEN_ESCAPE.search(raw) is None
    return True


def python_leaves(path):
    with open(path, "rb") as f:
        raw = f.read()
    message = email.message_from_bytes(raw, policy=email.policy.compat32)
    leaves = []
    for part in message.walk():
        if part.is_multipart():
            continue
        ctype = part.get_content_type()
        cte = str(part.get("Content-Transfer-Encoding", "")).strip().lower()
        payload = part.get_payload()
        body = b""
        if isinstance(payload, str):
            try:
                body = payload.encode("ascii", "surrogateescape")
            except UnicodeEncodeError:
                body = payload.encode("utf-8", "surrogateescape")
        data = part.get_payload(decode=True) or b""
        name = part.get_filename() or part.get_param("name")
        disposition = str(part.get("Content-Disposition", "")).lower()
        text = ctype == "text/plain" and not name and "attachment" not in disposition
        cert = str(part.get_param("x-zel") or "").lower() == "cert"
        leaves.append(Leaf(ctype, text, cert, data, not well_formed(body, cte), cte))
    return leaves


RIPMIME_LINE = re.compile(r"^Decoding content-type=(\S*) filename=(.*)$")


def ripmime_leaves(path):
    folder = tempfile.mkdtemp(prefix="ripmime")
    try:
        run = subprocess.run(["ripmime", "-i", path, "-d", folder, "-v", "--verbose-contenttype",
                              "--no-ole", "--timeout", "20"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
        kinds = {}
        for line in run.stdout.decode("latin-1").splitlines():
            m = RIPMIME_LINE.match(line.strip())
            if m:
                kinds[m.group(2)] = m.group(1).lower()
        leaves = []
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            ctype = kinds.get(name, "")
            # A multipart's text before its first delimiter (saved under the
            # multipart's type) is no leaf, and an attached message is saved
            # whole besides its leaves, which are compared one by one.
            if ctype.startswith("multipart/") or ctype.startswith("message/"):
                continue
            # Nameless parts are saved as textfileN; only those are plain text.
            text = name.startswith("textfile") and ctype in ("text/plain", "")
            cert = data.startswith(b"Checked by the reader test")
            leaves.append(Leaf(ctype, text, cert, data))
        return leaves
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def check(name, reader, ins, outs, items, report, totals, inside=None):
    """`inside` gives the leaves the reader finds inside the offered items
    (ripmime unpacks an attached file that is itself a message)."""
    remaining = list(items)
    loose = []
    inner = None
    for leaf in outs:
        totals["leaves"] += 1
        # Blanks and line ends alone hold nothing to judge.
        if leaf.text or leaf.cert or not leaf.data.strip():
            continue
        if any(same(item, leaf.data) for item in remaining):
            continue
        if any(near(item, leaf.data) for item in remaining):
            totals["loose"] += 1
            continue
        if inside is not None:
            if inner is None:
                inner = inside(items)
            if any(same(i.data, leaf.data) for i in inner):
                continue
        if leaf.broken:
            loose.append(leaf)
            continue
        report.append({"message": name, "reader": reader, "kind": "unoffered",
                       "detail": "%s leaf of %d bytes" % (leaf.ctype, len(leaf.data))})
    unmatched = [item for item in remaining if not any(same(item, l.data) for l in outs)]
    for leaf in loose:
        totals["loose"] += 1
        if not unmatched:
            report.append({"message": name, "reader": reader, "kind": "unoffered",
                           "detail": "broken %s leaf of %d bytes, no item left" % (leaf.ctype, len(leaf.data))})
        else:
            unmatched.pop()
    for leaf in ins:
        if not leaf.data.strip() or leaf.encoding not in KNOWN_ENCODINGS:
            continue  # an unknown encoding is cut, and said so
        if not any(contains(out.data, leaf.data) for out in outs):
            report.append({"message": name, "reader": reader, "kind": "lost",
                           "detail": "%s leaf of %d bytes" % (leaf.ctype, len(leaf.data))})


def one(entry):
    name, source, output, itemdir = entry
    items = []
    for item in sorted(os.listdir(itemdir)):
        with open(os.path.join(itemdir, item), "rb") as f:
            items.append(f.read())
    report = []
    totals = {"leaves": 0, "loose": 0, "items": len(items)}
    try:
        check(name, "python", python_leaves(source), python_leaves(output), items, report, totals)
    except Exception as e:  # a message Python cannot read is no comparison
        report.append({"message": name, "reader": "python", "kind": "unreadable", "detail": str(e)})
    if shutil.which("ripmime"):
        check(name, "ripmime", ripmime_leaves(source), ripmime_leaves(output), items, report, totals,
              lambda _: [leaf for item in sorted(os.listdir(itemdir))
                         for leaf in ripmime_leaves(os.path.join(itemdir, item))])
    return report, totals


def main(listing):
    with open(listing, encoding="utf-8", errors="surrogateescape") as f:
        entries = [line.split("\t") for line in f.read().splitlines() if line]
    totals = {"messages": len(entries), "leaves": 0, "items": 0, "misses": 0, "loose": 0}
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        for report, counts in pool.map(one, entries):
            for miss in report:
                print(json.dumps(miss))
            totals["misses"] += len(report)
            for key in ("leaves", "items", "loose"):
                totals[key] += counts[key]
    print(json.dumps(totals))


if __name__ == "__main__":
    main(sys.argv[1])
