#!/usr/bin/env python3
"""Writes payloads (one hex line each) as one TCP stream from 127.0.0.1:40000 to
127.0.0.1:PORT into a pcap file, one segment per payload, so tshark can dissect what a
test platform service recorded. Usage: write_pcap.py PAYLOADS.hex OUT.pcap PORT"""

import struct
import sys


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def segment(payload, seq, port, flags=0x18):
    src = dst = bytes([127, 0, 0, 1])
    tcp = struct.pack("!HHIIBBHHH", 40000, port, seq, 1, 5 << 4, flags, 65535, 0, 0) + payload
    pseudo = src + dst + struct.pack("!BBH", 0, 6, len(tcp))
    tcp = tcp[:16] + struct.pack("!H", checksum(pseudo + tcp)) + tcp[18:]
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp), 1, 0x4000, 64, 6, 0, src, dst)
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    return b"\0" * 12 + b"\x08\x00" + ip + tcp


def main():
    src, out, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(src) as f:
        payloads = [bytes.fromhex(line.strip()) for line in f if line.strip()]
    with open(out, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        seq = 1000
        for i, p in enumerate(payloads):
            frame = segment(p, seq, port)
            seq += len(p)
            f.write(struct.pack("<IIII", 1000 + i, 0, len(frame), len(frame)) + frame)


if __name__ == "__main__":
    main()
