#!/usr/bin/env python3
"""Draws the program's icons and writes them as .ico files into res/icons/.

Every icon is a few flat vector shapes on a 100 x 100 design grid, rasterised
here with 4 x 4 supersampling and written as 32-bit (alpha) images at the sizes
the program loads. Standard library only, and the same bytes on every run, so
the .ico files in the tree can always be made again:

    python3 tools/make_icons.py            # rewrites res/icons/*.ico
    python3 tools/make_icons.py --check    # fails when a file differs
"""

import math
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "res", "icons")

# Shapes: each is (bounding box, inside(x, y)) in design units, y downwards.


def circle(cx, cy, r):
    return ((cx - r, cy - r, cx + r, cy + r),
            lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r)


def ring(cx, cy, outer, inner):
    return ((cx - outer, cy - outer, cx + outer, cy + outer),
            lambda x, y: inner * inner < (x - cx) ** 2 + (y - cy) ** 2 <= outer * outer)


def rect(x0, y0, x1, y1, r=0.0):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        if r <= 0:
            return True
        dx = max(x0 + r - x, 0.0, x - (x1 - r))
        dy = max(y0 + r - y, 0.0, y - (y1 - r))
        return dx * dx + dy * dy <= r * r
    return ((x0, y0, x1, y1), inside)


def polygon(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]

    def inside(x, y):
        hit = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit
    return ((min(xs), min(ys), max(xs), max(ys)), inside)


def line(x0, y0, x1, y1, width):
    """A stroke with round ends."""
    half = width / 2.0
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        px, py = x0 + t * dx - x, y0 + t * dy - y
        return px * px + py * py <= half * half
    return ((min(x0, x1) - half, min(y0, y1) - half, max(x0, x1) + half, max(y0, y1) + half), inside)


def polyline(points, width):
    return union(*[line(*points[i], *points[i + 1], width) for i in range(len(points) - 1)])


def union(*shapes):
    box = (min(s[0][0] for s in shapes), min(s[0][1] for s in shapes),
           max(s[0][2] for s in shapes), max(s[0][3] for s in shapes))
    return (box, lambda x, y: any(s[1](x, y) for s in shapes))


def minus(shape, hole):
    return (shape[0], lambda x, y: shape[1](x, y) and not hole[1](x, y))


def gear(cx, cy, outer, inner, teeth, hole):
    """A toothed wheel: the radius steps between inner and outer by angle."""
    def inside(x, y):
        dx, dy = x - cx, y - cy
        d2 = dx * dx + dy * dy
        if d2 > outer * outer or d2 <= hole * hole:
            return False
        phase = (math.atan2(dy, dx) / (2 * math.pi) * teeth) % 1.0
        return d2 <= inner * inner or 0.25 < phase < 0.75
    return ((cx - outer, cy - outer, cx + outer, cy + outer), inside)


def hexrgb(text, alpha=255):
    text = text.lstrip("#")
    return (int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16), alpha)


# Seven-segment digits for the model number on the tiles.
SEGMENTS = {1: "bc", 2: "abged", 3: "abgcd", 5: "afgcd", 6: "afgedc", 7: "abc", 8: "abcdefg",
            9: "abcfgd"}


def digit(n, x, y, w, h, t):
    parts = {
        "a": rect(x, y, x + w, y + t),
        "b": rect(x + w - t, y, x + w, y + h / 2),
        "c": rect(x + w - t, y + h / 2, x + w, y + h),
        "d": rect(x, y + h - t, x + w, y + h),
        "e": rect(x, y + h / 2, x + t, y + h),
        "f": rect(x, y, x + t, y + h / 2),
        "g": rect(x, y + h / 2 - t / 2, x + w, y + h / 2 + t / 2),
    }
    return union(*[parts[s] for s in SEGMENTS[n]])


# Rasterising.

SUPER = 4


def render(layers, size):
    """layers: list of (shape, colour). Returns rows of (r, g, b, a), top first."""
    scale = size / 100.0
    pixels = [[(0.0, 0.0, 0.0, 0.0) for _ in range(size)] for _ in range(size)]
    offsets = [(i + 0.5) / SUPER for i in range(SUPER)]
    for (box, inside), (r, g, b, a) in layers:
        px0 = max(0, int(math.floor(box[0] * scale)))
        py0 = max(0, int(math.floor(box[1] * scale)))
        px1 = min(size, int(math.ceil(box[2] * scale)) + 1)
        py1 = min(size, int(math.ceil(box[3] * scale)) + 1)
        for py in range(py0, py1):
            row = pixels[py]
            for px in range(px0, px1):
                hits = 0
                for oy in offsets:
                    for ox in offsets:
                        if inside((px + ox) / scale, (py + oy) / scale):
                            hits += 1
                if hits == 0:
                    continue
                cover = hits / (SUPER * SUPER) * (a / 255.0)
                dr, dg, db, da = row[px]
                # Premultiplied "over".
                row[px] = (r * cover + dr * (1 - cover), g * cover + dg * (1 - cover),
                           b * cover + db * (1 - cover), 255.0 * cover + da * (1 - cover))
    out = []
    for row in pixels:
        line_ = []
        for r, g, b, a in row:
            if a <= 0:
                line_.append((0, 0, 0, 0))
            else:
                # Back from premultiplied to straight colour.
                line_.append((min(255, round(r * 255 / a)), min(255, round(g * 255 / a)),
                              min(255, round(b * 255 / a)), round(a)))
        out.append(line_)
    return out


def png_bytes(rows):
    """rows of (r, g, b, a), top first, as a PNG file (RGBA, 8 bits a channel)."""
    size = len(rows)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter: none
        for pixel in row:
            raw += bytes(pixel)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def ico_bytes(layers, sizes):
    images = []
    for size in sizes:
        rows = render(layers, size)
        if size > 64:
            # Large images are stored as PNGs: the shell expects its 256 one
            # so, and the tiles' high-DPI sizes would otherwise double the
            # program's icons (every system we run on reads them).
            images.append((size, png_bytes(rows)))
            continue
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
        xor = bytearray()
        for row in reversed(rows):  # bottom-up
            for r, g, b, a in row:
                xor += bytes((b, g, r, a))
        mask_stride = ((size + 31) // 32) * 4
        mask = bytearray()
        for row in reversed(rows):
            bits = bytearray(mask_stride)
            for x, (_, _, _, a) in enumerate(row):
                if a == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bits
        images.append((size, header + bytes(xor) + bytes(mask)))
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in images:
        data += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    for _, image in images:
        data += image
    return data


# The pictures.

WHITE = hexrgb("ffffff")
BLACK = hexrgb("1a1a1a")
PAPER_EDGE = hexrgb("7a8594")


def disc(colour, rim):
    return [(circle(50, 50, 47), rim), (circle(50, 50, 42), colour)]


def info():
    return disc(hexrgb("2f7fd8"), hexrgb("1d5fa8")) + [
        (circle(50, 28, 8), WHITE), (rect(42, 42, 58, 78, 3), WHITE)]


def success():
    green = hexrgb("2e9d3e")
    return [(ring(50, 50, 47, 38), green),
            (polyline([(28, 52), (44, 67), (72, 34)], 12), green)]


def warning():
    return disc(hexrgb("f4c20d"), hexrgb("c79a00")) + [
        (rect(43, 18, 57, 60, 5), BLACK), (circle(50, 74, 8), BLACK)]


def error():
    return disc(hexrgb("d93a2b"), hexrgb("a8271b")) + [
        (line(32, 32, 68, 68, 13), WHITE), (line(68, 32, 32, 68, 13), WHITE)]


def page(x0=16, y0=6, x1=78, y1=94, fold=18):
    """A sheet of paper with a folded top-right corner."""
    outline = polygon([(x0, y0), (x1 - fold, y0), (x1, y0 + fold), (x1, y1), (x0, y1)])
    inner = polygon([(x0 + 4, y0 + 4), (x1 - fold - 1, y0 + 4), (x1 - 4, y0 + fold + 1),
                     (x1 - 4, y1 - 4), (x0 + 4, y1 - 4)])
    corner = polygon([(x1 - fold, y0), (x1 - fold, y0 + fold), (x1, y0 + fold)])
    layers = [(outline, PAPER_EDGE), (inner, WHITE), (corner, hexrgb("c9d1db"))]
    for y in range(y0 + 26, y1 - 10, 12):
        layers.append((rect(x0 + 12, y, x1 - 14, y + 4), hexrgb("a9b4c2")))
    return layers


def document_cross():
    red = hexrgb("d93a2b")
    return page() + [(circle(70, 72, 25), WHITE), (line(57, 59, 83, 85, 10), red),
                     (line(83, 59, 57, 85, 10), red)]


def floppy():
    body = hexrgb("2b4c7e")
    return [
        (polygon([(8, 10), (80, 10), (92, 22), (92, 90), (8, 90)]), body),
        (rect(26, 10, 72, 38, 2), hexrgb("c5ccd6")),
        (rect(58, 15, 67, 34), body),
        (rect(20, 52, 80, 90, 3), WHITE),
        (rect(28, 62, 72, 66), hexrgb("a9b4c2")),
        (rect(28, 74, 72, 78), hexrgb("a9b4c2")),
    ]


def document_gear():
    return page(x0=8, x1=70) + [(circle(70, 70, 29), WHITE),
                                (gear(70, 70, 27, 20, 8, 8), hexrgb("4a5a70"))]


def settings_gear():
    return [(gear(50, 50, 46, 35, 8, 14), hexrgb("5d6d82")),
            (ring(50, 50, 27, 20), hexrgb("8797ab"))]


def notepad():
    layers = [(rect(12, 12, 88, 96, 4), hexrgb("8a7a3c")), (rect(16, 16, 84, 92, 2), hexrgb("fff6c2")),
              (rect(16, 12, 84, 24), hexrgb("c0483a"))]
    for y in range(36, 90, 12):
        layers.append((rect(20, y, 80, y + 3), hexrgb("6f9bd1")))
    layers.append((rect(29, 24, 32, 92), hexrgb("e08a80")))
    for x in (28, 44, 60, 76):
        layers.append((ring(x, 12, 6, 3), hexrgb("4a4a4a")))
    return layers


def printer():
    return [
        (rect(26, 6, 74, 40, 2), PAPER_EDGE), (rect(29, 9, 71, 40), WHITE),
        (rect(33, 16, 67, 19), hexrgb("a9b4c2")), (rect(33, 24, 60, 27), hexrgb("a9b4c2")),
        (rect(6, 34, 94, 78, 8), hexrgb("4f5b6b")), (rect(10, 38, 90, 56, 5), hexrgb("6d7a8c")),
        (rect(20, 66, 80, 72, 2), hexrgb("2c333d")), (circle(82, 46, 4), hexrgb("3ccf4e")),
        (rect(22, 70, 78, 94, 2), PAPER_EDGE), (rect(25, 70, 75, 91), WHITE),
    ]


def emblem():
    """The program's own mark: a shipping tag with a barcode on a teal square."""
    layers = [(rect(4, 4, 96, 96, 18), hexrgb("137a7f")), (rect(8, 8, 92, 92, 15), hexrgb("1b9aa0"))]
    tag = polygon([(22, 30), (38, 16), (84, 16), (84, 84), (38, 84), (22, 70)])
    layers.append((minus(tag, circle(34, 50, 5)), WHITE))
    x = 46
    for w in (3, 2, 5, 2, 3, 4, 2, 3):
        layers.append((rect(x, 28, x + w, 64), BLACK))
        x += w + 2.2
    layers.append((rect(46, 70, 78, 74), hexrgb("7a8594")))
    return layers


def label_printer(body, lid, model, wide=False, tall=False):
    """A desk label printer seen from the front, a label with the model number
    coming out of its slot."""
    x0, x1 = (6, 94) if wide else (14, 86)
    top = 22 if tall else 34
    layers = [
        (rect(x0, top, x1, 88, 10), body),
        (rect(x0, top, x1, top + 22, 10), lid),
        (rect(x0, top + 14, x1, top + 22), lid),
        (rect(x0 + 10, top + 26, x1 - 10, top + 31, 2), hexrgb("20252c")),
        (rect(x0 + 6, 84, x1 - 6, 94, 3), hexrgb("3a414b")),
        (circle(x1 - 10, 78, 3.5), hexrgb("3ccf4e")),
        # The label, out of the slot and up over the lid.
        (rect(32, 6, 68, top + 29, 3), PAPER_EDGE), (rect(34, 8, 66, top + 29, 2), WHITE),
    ]
    if model is None:
        layers.append((rect(40, 14, 60, 18), hexrgb("a9b4c2")))
        layers.append((rect(40, 22, 56, 26), hexrgb("a9b4c2")))
    else:
        layers.append((digit(model, 42, 12, 16, 22, 4), BLACK))
    return layers


def tape_printer(model, keyboard):
    """A hand-held tape printer: the tape comes out at the top, a display below."""
    x0, x1 = (8, 92) if keyboard else (24, 76)
    body = hexrgb("e2a23a") if keyboard else hexrgb("d9822b")
    layers = [
        (rect(40, 2, 60, 26, 2), PAPER_EDGE), (rect(42, 3, 58, 26), WHITE),
        (digit(model, 45, 6, 10, 14, 3), BLACK),
        (rect(x0, 20, x1, 96, 12), hexrgb("5a4a36")), (rect(x0 + 3, 23, x1 - 3, 93, 10), body),
        (rect(x0 + 9, 30, x1 - 9, 48, 3), hexrgb("2f3a2c")), (rect(x0 + 12, 33, x1 - 12, 45, 2), hexrgb("a8c88a")),
    ]
    if keyboard:
        for row in range(3):
            for col in range(6):
                kx = x0 + 10 + col * 12.5
                ky = 56 + row * 12
                layers.append((rect(kx, ky, kx + 9, ky + 8, 2), hexrgb("3b342c")))
    else:
        for row in range(2):
            for col in range(3):
                kx = x0 + 11 + col * 11
                ky = 58 + row * 14
                layers.append((rect(kx, ky, kx + 8, ky + 9, 2), hexrgb("3b342c")))
    return layers


def network_badge():
    """The badge over the tile of a printer reached over the network: three
    linked computers on a blue disc in the lower right corner, the rest clear."""
    blue = hexrgb("1f6fd1")
    return [
        (circle(74, 74, 25), WHITE), (circle(74, 74, 22), blue),
        (line(74, 62, 74, 74, 4), WHITE), (line(62, 76, 86, 76, 4), WHITE),
        (line(62, 76, 62, 84, 4), WHITE), (line(86, 76, 86, 84, 4), WHITE),
        (rect(67, 55, 81, 65, 1.5), WHITE),
        (rect(56, 82, 68, 91, 1.5), WHITE), (rect(80, 82, 92, 91, 1.5), WHITE),
    ]


SMALL = [16, 24, 32, 48]
TILE = [32, 48, 72, 96]

ICONS = [
    # (file, resource id, picture, sizes)
    ("app.ico", 99, emblem(), [16, 24, 32, 48, 64, 256]),
    ("printer.ico", 101, printer(), SMALL),
    ("log_info.ico", 120, info(), SMALL),
    ("log_success.ico", 121, success(), SMALL),
    ("log_warning.ico", 122, warning(), SMALL),
    ("log_error.ico", 123, error(), SMALL),
    ("log_clear.ico", 124, document_cross(), SMALL),
    ("log_save.ico", 125, floppy(), SMALL),
    ("drivers.ico", 126, document_gear(), SMALL),
    ("settings.ico", 127, settings_gear(), SMALL),
    ("logs.ico", 128, notepad(), SMALL),
    ("tile_generic.ico", 4096, label_printer(hexrgb("8c96a3"), hexrgb("b4bcc6"), None), TILE),
    ("tile_model1.ico", 4136, label_printer(hexrgb("3d4654"), hexrgb("2f6fb3"), 1), TILE),
    ("tile_model2.ico", 4137, label_printer(hexrgb("3d4654"), hexrgb("2f8f5b"), 2, wide=True), TILE),
    ("tile_model3.ico", 4138, label_printer(hexrgb("e8eaee"), hexrgb("2f6fb3"), 3), TILE),
    ("tile_model5.ico", 4140, label_printer(hexrgb("3d4654"), hexrgb("b3462f"), 5, tall=True), TILE),
    ("tile_model6.ico", 4141, label_printer(hexrgb("e8eaee"), hexrgb("7a4fb3"), 6, wide=True), TILE),
    ("tile_model7.ico", 4142, label_printer(hexrgb("2a2f36"), hexrgb("c7962a"), 7, wide=True, tall=True), TILE),
    ("tile_model8.ico", 8202, tape_printer(8, keyboard=False), TILE),
    ("tile_model9.ico", 8208, tape_printer(9, keyboard=True), TILE),
    ("tile_network.ico", 4150, network_badge(), TILE),
]


def main():
    check = "--check" in sys.argv[1:]
    os.makedirs(OUT, exist_ok=True)
    stale = []
    for name, _, layers, sizes in ICONS:
        data = ico_bytes(layers, sizes)
        path = os.path.join(OUT, name)
        if check:
            with open(path, "rb") as f:
                if f.read() != data:
                    stale.append(name)
        else:
            with open(path, "wb") as f:
                f.write(data)
    if stale:
        print("out of date: " + ", ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
