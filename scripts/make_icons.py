#!/usr/bin/env python3
"""Draws Sorvane's icon and writes every file made from it.

The design: a rounded square in Flash red, a white "S" drawn as two open
arcs, and a green tick in the lower right corner for "repaired". It is
described in a 0..1 square and rendered at any size with 4x4 supersampling.

Writes, under packaging/icons/:
  sorvane-16.png sorvane-32.png sorvane-48.png sorvane-256.png  (RGBA, the
      hicolor sizes for Linux and the window's icon)
  sorvane.ico  the Windows icon: exactly 32x32 in 16 and in 256 colours,
      16x16 in 256 and in 16 colours (BMP images with a transparency mask)

Only the Python standard library is used:  python3 scripts/make_icons.py
"""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging", "icons")

RED_TOP = (222, 54, 40)
RED_BOTTOM = (150, 20, 18)
WHITE = (255, 255, 255)
GREEN = (46, 170, 60)
DARK = (20, 70, 25)


def rounded_square(x, y, r=0.2, m=0.04):
    """Signed distance to a rounded square inset by m (negative inside)."""
    cx, cy = abs(x - 0.5), abs(y - 0.5)
    h = 0.5 - m - r
    qx, qy = max(cx - h, 0.0), max(cy - h, 0.0)
    return math.hypot(qx, qy) + min(max(cx - h, cy - h), 0.0) - r


def arc_stroke(x, y, cx, cy, radius, width, start, end):
    """Distance to an arc of a circle between two angles (degrees, y down)."""
    a = math.degrees(math.atan2(y - cy, x - cx)) % 360
    lo, hi = start % 360, end % 360
    inside = lo <= a <= hi if lo <= hi else (a >= lo or a <= hi)
    if inside:
        return abs(math.hypot(x - cx, y - cy) - radius) - width / 2
    ends = []
    for ang in (start, end):
        t = math.radians(ang)
        ends.append(math.hypot(x - (cx + radius * math.cos(t)), y - (cy + radius * math.sin(t))))
    return min(ends) - width / 2


def segment(x, y, ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) - width / 2


def shade(x, y):
    """Colour and alpha of one point of the design."""
    if rounded_square(x, y) > 0:
        return (0, 0, 0), 0.0
    mix = y
    colour = tuple(int(RED_TOP[i] * (1 - mix) + RED_BOTTOM[i] * mix) for i in range(3))
    # The "S": an upper arc open to the right, a lower arc open to the left.
    # Angles run clockwise from the right, as y grows downwards.
    s_width = 0.12
    upper = arc_stroke(x, y, 0.45, 0.335, 0.15, s_width, 90, 335)
    lower = arc_stroke(x, y, 0.45, 0.635, 0.15, s_width, 270, 155)
    if min(upper, lower) < 0:
        colour = WHITE
    # The tick, with a dark rim so it reads on red and white alike.
    tick = min(segment(x, y, 0.64, 0.78, 0.72, 0.86, 0.0), segment(x, y, 0.72, 0.86, 0.88, 0.64, 0.0))
    if tick < 0.075:
        colour = DARK
    if tick < 0.045:
        colour = GREEN
    return colour, 1.0


def render(size):
    """Rows of (r, g, b, a) pixels."""
    n = 4
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0]
            alpha = 0.0
            for sy in range(n):
                for sx in range(n):
                    c, a = shade((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    alpha += a
                    for i in range(3):
                        acc[i] += c[i] * a
            if alpha > 0:
                row.append(tuple(int(round(acc[i] / alpha)) for i in range(3)) + (int(round(255 * alpha / (n * n))),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


# The 16 colours of the standard Windows palette.
VGA16 = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
         (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
         (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def palette256():
    """A 6x6x6 colour cube, then greys and the design's own colours."""
    levels = [0, 51, 102, 153, 204, 255]
    pal = [(r, g, b) for r in levels for g in levels for b in levels]
    pal += [(i * 10, i * 10, i * 10) for i in range(1, 26)]
    for y in range(0, 15):
        mix = y / 14
        pal.append(tuple(int(RED_TOP[i] * (1 - mix) + RED_BOTTOM[i] * mix) for i in range(3)))
    pal += [GREEN, DARK]
    return pal[:256] + [(0, 0, 0)] * (256 - len(pal))


def nearest(colour, pal):
    return min(range(len(pal)), key=lambda i: sum((colour[k] - pal[i][k]) ** 2 for k in range(3)))


def bmp_entry(rows, bits):
    """An ICO image: BITMAPINFOHEADER, palette, XOR bitmap, AND mask (bottom-up)."""
    size = len(rows)
    pal = VGA16 if bits == 4 else palette256()
    indices = [[nearest(p[:3], pal) if p[3] >= 128 else 0 for p in row] for row in rows]
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0, len(pal), 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in pal)
    xor = b""
    for row in reversed(indices):
        if bits == 8:
            line = bytes(row)
        else:
            line = bytes((row[i] << 4) | row[i + 1] for i in range(0, size, 2))
        xor += line + b"\0" * ((4 - len(line) % 4) % 4)
    mask = b""
    for row in reversed(rows):
        bitsrow = 0
        line = bytearray()
        for i, p in enumerate(row):
            bitsrow = (bitsrow << 1) | (1 if p[3] < 128 else 0)
            if i % 8 == 7:
                line.append(bitsrow)
                bitsrow = 0
        mask += bytes(line) + b"\0" * ((4 - len(line) % 4) % 4)
    return header + palette + xor + mask, len(pal)


def ico(images):
    """images: list of (size, bits, data, colours)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bits, data, colours in images:
        out += struct.pack("<BBBBHHII", size, size, colours if colours < 256 else 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    return out + b"".join(img[2] for img in images)


def main():
    os.makedirs(OUT, exist_ok=True)
    rendered = {}
    for size in (16, 32, 48, 256):
        rendered[size] = render(size)
        with open(os.path.join(OUT, "sorvane-%d.png" % size), "wb") as f:
            f.write(png(rendered[size]))
    images = []
    for size, bits in ((32, 4), (32, 8), (16, 8), (16, 4)):
        data, colours = bmp_entry(rendered[size], bits)
        images.append((size, bits, data, colours))
    with open(os.path.join(OUT, "sorvane.ico"), "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()
