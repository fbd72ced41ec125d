#!/usr/bin/env python3
"""decoded_leaves.py LIST OUTDIR

For each message file named on the lines of LIST (the Nth line, counting from
0), writes every base64 or quoted-printable leaf that Python's email package
decodes without reporting a defect to OUTDIR/N.K, K counting the leaves. The
engine must offer exactly these bytes. Messages Python finds defective are
left out."""
import email
import email.policy
import os
import re
import sys

TSPECIALS = set('()<>@,;:\\"/[]?=')
BASE64_STRICT = re.compile(rb"^[A-Za-z0-9+/]*={0,2}$")
QP_BROKEN_ESCAPE = re.compile(rb"=(?![0-9A-Fa-f]{2}|[ \t]*\r?\n)")


def leaves(part):
    if part.is_multipart():
        for sub in part.get_payload():
            yield from leaves(sub)
    else:
        yield part


def well_formed(raw, cte):
    """Broken encodings are decoded by rules of their own; Python's guesses
    differ from them, so only clean bodies are compared."""
    if cte == "base64":
        data = re.sub(rb"\s+", b"", raw)
        return len(data) % 4 == 0 and BASE64_STRICT.match(data) is not None
    return QP_BROKEN_ESCAPE.search(raw) is None


def boundaries_agree(message, raw):
    """Python also takes delimiter lines with blanks after the boundary and
    unquoted boundaries holding special characters; neither delimits here."""
    for part in message.walk():
        if not part.is_multipart():
            continue
        boundary = part.get_boundary()
        if boundary is None:
            return False
        header = str(part.get("Content-Type", ""))
        if not re.search(r'boundary\s*=\s*"', header, re.I) and \
                (TSPECIALS & set(boundary)):
            return False
        pattern = b"^--" + re.escape(boundary.encode("utf-8", "surrogateescape")) + rb"[ \t]"
        if re.search(pattern, raw, re.M):
            return False
    return True


def decoded(path):
    with open(path, "rb") as f:
        raw = f.read()
    message = email.message_from_bytes(raw, policy=email.policy.compat32)
    if message.defects or not boundaries_agree(message, raw):
        return
    for leaf in leaves(message):
        # The very comparison get_payload(decode=True) makes: a value with
        # blanks around it is not decoded there, so it cannot be compared.
        cte = str(leaf.get("Content-Transfer-Encoding", "")).lower()
        if cte not in ("base64", "quoted-printable") or leaf.defects:
            continue
        ctype = leaf.get_content_type()
        # Plain text is copied, not offered, unless it is marked as a file.
        if ctype == "text/plain" and not leaf.get_param("name") and \
                "attachment" not in str(leaf.get("Content-Disposition", "")):
            continue
        if ctype.startswith("message/"):
            continue
        body = leaf.get_payload()
        if not isinstance(body, str) or \
                not well_formed(body.encode("ascii", "surrogateescape"), cte):
            continue
        data = leaf.get_payload(decode=True) or b""
        if leaf.defects:  # found while decoding
            continue
        yield data


def main(listing, outdir):
    with open(listing, encoding="utf-8", errors="surrogateescape") as f:
        paths = f.read().splitlines()
    for n, path in enumerate(paths):
        try:
            for k, data in enumerate(decoded(path)):
                with open(os.path.join(outdir, "%d.%d" % (n, k)), "wb") as out:
                    out.write(data)
        except Exception:  # Python cannot read it: nothing to compare with
            continue


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
