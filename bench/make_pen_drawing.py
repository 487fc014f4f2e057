#!/usr/bin/env python3
"""A pen drawing for the hidden-line benchmarks: thousands of short pen strokes, each a thin
filled outline (as drawing programs export strokes turned into paths), lying over one another.

    make_pen_drawing.py OUT [STROKES]

Writes OUT, an EMF file: STROKES strokes (default 3,000; 28 points each, about 85,000 points in
all), each an EMR_POLYGON16 filled with one of eight brushes and no pen. A stroke is a gentle
curve of 3 to 12 % of the page, 0.15 to 0.4 % wide, tapered at both ends; strokes gather in
hatched patches, so a place on the page lies under many of them. The same STROKES give the same
file (a fixed seed).
"""
import math
import random
import struct
import sys

PAGE = 32000  # device units per side; 0.01 mm each
SIDE = 14  # samples along each side of a stroke


def stroke(rng, cx, cy, angle):
    length = PAGE * rng.uniform(0.05, 0.3)
    width = PAGE * rng.uniform(0.0015, 0.004)
    bend = rng.uniform(-0.6, 0.6)  # radians turned from end to end
    left, right = [], []
    for i in range(SIDE):
        t = i / (SIDE - 1)
        a = angle + bend * (t - 0.5)
        # Along a circular arc of the given bend, centred on the patch's place.
        s = (t - 0.5) * length
        x = cx + s * math.cos(angle + 0.5 * bend * (t - 0.5))
        y = cy + s * math.sin(angle + 0.5 * bend * (t - 0.5))
        half = 0.5 * width * math.sin(math.pi * (0.08 + 0.84 * t))
        nx, ny = -math.sin(a), math.cos(a)
        left.append((x + half * nx, y + half * ny))
        right.append((x - half * nx, y - half * ny))
    points = left + right[::-1]
    return [(max(0, min(PAGE - 1, int(round(px)))), max(0, min(PAGE - 1, int(round(py)))))
            for px, py in points]


def polygon16(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    data = struct.pack("<%dh" % (2 * len(points)), *[c for p in points for c in p])
    return struct.pack("<II4iI", 86, 28 + len(data), min(xs), min(ys), max(xs), max(ys),
                       len(points)) + data  # EMR_POLYGON16


def main():
    out = sys.argv[1]
    strokes = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    rng = random.Random(85)
    colours = [0x00FFFFFF, 0x000000FF, 0x0000FF00, 0x00FF0000, 0x0000FFFF, 0x00FF00FF,
               0x00FFFF00, 0x008080FF]
    records = []
    for k, colour in enumerate(colours):
        records.append(struct.pack("<IIIIII", 39, 24, k + 1, 0, colour, 0))  # EMR_CREATEBRUSHINDIRECT
    records.append(struct.pack("<III", 37, 12, 0x80000008))  # EMR_SELECTOBJECT: NULL_PEN
    drawn = 0
    while drawn < strokes:
        # A patch: strokes hatched at about one angle around one place.
        cx, cy = rng.uniform(0.25, 0.75) * PAGE, rng.uniform(0.25, 0.75) * PAGE
        angle = rng.uniform(0, math.pi)
        spread = PAGE * rng.uniform(0.02, 0.08)
        for _ in range(min(rng.randint(10, 60), strokes - drawn)):
            records.append(struct.pack("<III", 37, 12, 1 + rng.randrange(len(colours))))
            records.append(polygon16(stroke(rng, cx + rng.gauss(0, spread),
                                            cy + rng.gauss(0, spread),
                                            angle + rng.gauss(0, 0.25))))
            drawn += 1
    records.append(struct.pack("<IIIII", 14, 20, 0, 0, 20))  # EMR_EOF
    body = b"".join(records)
    total = 88 + len(body)
    header = struct.pack("<II4i4iIIIIHHIIIiiii", 1, 88, 0, 0, PAGE - 1, PAGE - 1, 0, 0, PAGE - 1,
                         PAGE - 1, 0x464D4520, 0x10000, total, len(records) + 1,
                         len(colours) + 1, 0, 0, 0, 0, PAGE, PAGE, PAGE // 100, PAGE // 100)
    with open(out, "wb") as f:
        f.write(header + body)


if __name__ == "__main__":
    main()
