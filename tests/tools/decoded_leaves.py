#!/usr/bin/env python3
"""Prints, for one message file, the SHA-256 of every base64 or quoted-printable
leaf that Python's email package decodes without reporting a defect, one per
line as "<hex digest> <size>". The engine must offer exactly these bytes."""
import email
import email.policy
import hashlib
import sys


def leaves(part):
    if part.is_multipart():
        for sub in part.get_payload():
            yield from leaves(sub)
    else:
        yield part


def main(path):
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.compat32)
    if message.defects:
        return
    for leaf in leaves(message):
        cte = str(leaf.get("Content-Transfer-Encoding", "")).strip().lower()
        if cte not in ("base64", "quoted-printable") or leaf.defects:
            continue
        ctype = leaf.get_content_type()
        # Plain text is copied, not offered, unless it is marked as a file.
        if ctype == "text/plain" and not leaf.get_param("name") and \
                "attachment" not in str(leaf.get("Content-Disposition", "")):
            continue
        if ctype.startswith("message/"):
            continue
        data = leaf.get_payload(decode=True) or b""
        print(hashlib.sha256(data).hexdigest(), len(data))


if __name__ == "__main__":
    main(sys.argv[1])
