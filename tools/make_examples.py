#!/usr/bin/env python3
"""Writes the sample files in examples/ (run from the repository root).

The .opl files are one-label jobs as the printers take them: s(1), n(1), a one-bit
raster block (a set bit is a printed dot), E, Q. The .bmp files are Windows bitmaps
of each depth Send File takes (1, 24 and 32 bits a pixel), stored top-down so that
their first row is the label's first line.
"""
import math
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


def bitmap(width, height, bits, pixel):
    """A top-down Windows bitmap; pixel(x, y) gives (blue, green, red)."""
    stride = (bits * width + 31) // 32 * 4
    palette = b""
    rows = bytearray()
    if bits == 1:
        # Entry 0 black, entry 1 white: a 0 bit is a dark pixel.
        palette = bytes([0, 0, 0, 0, 255, 255, 255, 0])
        for y in range(height):
            row = bytearray(stride)
            for x in range(width):
                if max(pixel(x, y)) >= 128:
                    row[x // 8] |= 0x80 >> (x % 8)
            rows += row
    else:
        for y in range(height):
            row = bytearray()
            for x in range(width):
                row += bytes(pixel(x, y)) + (b"\x00" if bits == 32 else b"")
            rows += row + bytes(stride - len(row))
    offset = 14 + 40 + len(palette)
    size = offset + len(rows)
    header = b"BM" + struct.pack("<IHHI", size, 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, -height, 1, bits, 0, len(rows), 2835, 2835,
                       2 if bits == 1 else 0, 0)
    return header + info + palette + bytes(rows)


def grey(v):
    v = max(0, min(255, int(v)))
    return (v, v, v)


def target(x, y, w=96, h=48):
    """Rings around the middle, in a frame: one-bit."""
    if x < 2 or x >= w - 2 or y < 2 or y >= h - 2:
        return grey(0)
    r = math.hypot(x - w / 2, y - h / 2)
    return grey(0 if int(r) // 4 % 2 == 0 else 255)


def ramp(x, y, w=64, h=32):
    """A grey ramp, white to black from left to right, under a black bar: 24-bit."""
    if y < 4:
        return grey(0)
    return grey(255 - 255 * x / (w - 1))


def disc(x, y, w=48, h=40):
    """A shaded disc in the upper part; the last rows are paper: 32-bit."""
    r = math.hypot(x - w / 2, y - 14)
    if r > 13:
        return grey(255)
    return (40, 80, int(60 + 150 * r / 13))


if __name__ == "__main__":
    with open("examples/box.opl", "wb") as f:
        f.write(label(96, 48, box))
    with open("examples/ruler.opl", "wb") as f:
        f.write(label(400, 80, ruler))
    with open("examples/target-1bit.bmp", "wb") as f:
        f.write(bitmap(96, 48, 1, target))
    with open("examples/ramp-24bit.bmp", "wb") as f:
        f.write(bitmap(64, 32, 24, ramp))
    with open("examples/disc-32bit.bmp", "wb") as f:
        f.write(bitmap(48, 40, 32, disc))
