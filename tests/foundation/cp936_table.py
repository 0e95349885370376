#!/usr/bin/env python3
"""Prints Python's own cp936 table, the independent reference for the code-page tests.

One line per byte sequence: every single byte and every two-byte sequence with a lead byte
0x81..0xFE and a trail byte 0x40..0xFE. Columns: the bytes in hex, then the decoded text as
UTF-16 code units in hex (or "-" when Python rejects the bytes), then the bytes Python
encodes that text back to (or "-").
"""
import sys


def row(seq: bytes) -> str:
    try:
        text = seq.decode("cp936")
    except UnicodeDecodeError:
        return f"{seq.hex()}\t-\t-"
    units = text.encode("utf-16-be").hex()
    try:
        back = text.encode("cp936").hex()
    except UnicodeEncodeError:
        back = "-"
    return f"{seq.hex()}\t{units}\t{back}"


def main() -> None:
    out = []
    for b in range(256):
        out.append(row(bytes([b])))
    for lead in range(0x81, 0xFF):
        for trail in range(0x40, 0xFF):
            out.append(row(bytes([lead, trail])))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
