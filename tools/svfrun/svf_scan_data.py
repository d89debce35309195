#!/usr/bin/env python3
"""Compares the configuration data of an SVF file's longest scan (a single
device: the header ones, then the bitstream from bit 176) with a raw binary
file, byte by byte from an optional first byte on; exit code 0 when equal."""
import re
import sys

HEADER_ONES = 176


def main(svf, rbf, first=0):
    text = open(svf).read()
    longest = None
    for m in re.finditer(r"SDR\s+(\d+)\s+TDI\s*\(([0-9A-Fa-f\s]+)\)", text):
        n = int(m.group(1))
        if longest is None or n > longest[0]:
            longest = (n, m.group(2))
    if longest is None:
        print("%s: no data scan" % svf)
        return 1
    raw = open(rbf, "rb").read()
    value = int(re.sub(r"\s", "", longest[1]), 16)
    data = ((value >> HEADER_ONES) & ((1 << (8 * len(raw))) - 1)).to_bytes(len(raw), "little")
    differ = [i for i in range(first, len(raw)) if raw[i] != data[i]]
    if differ:
        print("%s: %d bytes differ from %s, the first at %s" % (svf, len(differ), rbf, differ[:8]))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 0))
