#!/usr/bin/env python3
"""Writes the sample command streams in examples/ (run from the repository root).

Each file is a one-label job as the printers take it: s(1), n(1), a one-bit raster
block (a set bit is a printed dot), E, Q.
"""
import struct


def label(width, height, dot):
    """The job bytes for a width x height label whose dots dot(x, y) says are set."""
    per_line = (width + 7) // 8
    rows = bytearray()
    for y in range(height):
        row = bytearray(per_line)
        for x in range(width):
            if dot(x, y):
                row[x // 8] |= 0x80 >> (x % 8)
        rows += row
    job = b"\x1bs" + struct.pack("<I", 1) + b"\x1bn" + struct.pack("<H", 1)
    job += b"\x1bD\x01\x00" + struct.pack("<II", height, per_line * 8) + bytes(rows)
    return job + b"\x1bE\x1bQ"


def box(x, y, w=96, h=48):
    return x < 3 or x >= w - 3 or y < 3 or y >= h - 3 or abs(x - 2 * y) < 2


def ruler(x, y, w=400, h=80):
    if y < 2 or y >= h - 2:
        return True
    if x % 50 == 0 or x % 50 == 1:
        return y < 40
    if x % 10 == 0:
        return y < 20
    return False


if __name__ == "__main__":
    with open("examples/box.opl", "wb") as f:
        f.write(label(96, 48, box))
    with open("examples/ruler.opl", "wb") as f:
        f.write(label(400, 80, ruler))
