#!/usr/bin/env python3
"""Writes a small winmail.dat (TNEF) holding the given files as attachments.

Usage: tnef_writer.py OUT SHORT=LONG=PATH...

Each attachment gets its short name (attAttachTitle), its long name (the
PR_ATTACH_LONG_FILENAME property, UTF-16) and the bytes of PATH
(attAttachData), as Outlook writes them.
"""
import struct
import sys


def attribute(level, ident, kind, data):
    checksum = sum(data) & 0xFFFF
    return struct.pack("<BII", level, (kind << 16) | ident, len(data)) + data + struct.pack("<H", checksum)


def unicode_property(prop_id, text):
    value = (text + "\0").encode("utf-16-le")
    padding = b"\0" * (-len(value) % 4)
    return struct.pack("<HHII", 0x001F, prop_id, 1, len(value)) + value + padding


def winmail(attachments):
    out = struct.pack("<IH", 0x223E9F78, 1)
    out += attribute(1, 0x9006, 0x0008, struct.pack("<I", 0x00010000))  # attTnefVersion
    out += attribute(1, 0x8008, 0x0001, b"IPM.Microsoft Mail.Note\0")  # attMessageClass
    for short, long_name, data in attachments:
        out += attribute(2, 0x9002, 0x0006, struct.pack("<HIIIHH", 1, 0xFFFFFFFF, 0, 0, 0, 0)[:14])
        out += attribute(2, 0x8010, 0x0001, short.encode() + b"\0")
        out += attribute(2, 0x800F, 0x0006, data)
        props = struct.pack("<I", 2) + struct.pack("<HHI", 0x0003, 0x3705, 1)  # PR_ATTACH_METHOD
        props += unicode_property(0x3707, long_name)
        out += attribute(2, 0x9005, 0x0006, props)
    return out


def main():
    attachments = []
    for spec in sys.argv[2:]:
        short, long_name, path = spec.split("=", 2)
        with open(path, "rb") as f:
            attachments.append((short, long_name, f.read()))
    with open(sys.argv[1], "wb") as f:
        f.write(winmail(attachments))


if __name__ == "__main__":
    main()
