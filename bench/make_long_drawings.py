#!/usr/bin/env python3
"""Generated drawings for the drawings benchmark: the long and the self-crossing cases.

    make_long_drawings.py OUT

Writes into OUT (files already there are kept):

    polyline_50k.dxf, polyline_200k.dxf, polyline_1m.dxf   one POLYLINE of that many vertices
                                                            (a widening spiral)
    polyline16_1m.emf, polyline16_10m.emf                   one EMR_POLYLINE16 spiral
    zigzag_200k.emf, zigzag_400k.emf                        one EMR_POLYLINE16 zig-zag in rows
    tallzigzag_20k.emf                                      one EMR_POLYLINE16 zig-zag from the
                                                            bottom to the top of the page
    star.emf, star.wmf                                      a polygon of 95 corners on a circle,
                                                            every 47th joined (4,400 crossings)
    widezigzag_20k.emf                                      the tall zig-zag turned a quarter
    tallzigzag_black_20k.emf                                the tall zig-zag with the default
                                                            (black) pen, on a page whose frame
                                                            lies off the points

Every other picture is drawn with a white pen on a page whose frame holds it. Nothing is written
outside OUT.
"""
import math
import os
import struct
import sys

PAGE = 32000  # device units per side; 0.01 mm each


def emf_file(path, points_record, bounds, white=True):
    x0, y0, x1, y1 = bounds
    pen = struct.pack("<IIIIiiI", 38, 28, 1, 0, 1, 0, 0x00FFFFFF)  # EMR_CREATEPEN, white
    select = struct.pack("<III", 37, 12, 1)  # EMR_SELECTOBJECT
    body = (pen + select if white else b"") + points_record
    eof = struct.pack("<IIIII", 14, 20, 0, 0, 20)
    total = 88 + len(body) + len(eof)
    header = struct.pack("<II4i4iIIIIHHIIIiiii", 1, 88, x0, y0, x1, y1, x0, y0, x1, y1,
                         0x464D4520, 0x10000, total, 3 + (2 if white else 0),
                         2 if white else 0, 0, 0, 0, 0, PAGE, PAGE, PAGE // 100, PAGE // 100)
    with open(path, "wb") as f:
        f.write(header + body + eof)


def record16(kind, points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    data = struct.pack("<%dh" % (2 * len(points)), *[c for p in points for c in p])
    return struct.pack("<II4iI", kind, 28 + len(data), min(xs), min(ys), max(xs), max(ys),
                       len(points)) + data


def emf_points(path, kind, points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    emf_file(path, record16(kind, points), (min(xs), min(ys), max(xs), max(ys)))


def wmf_polygon(path, points):
    data = struct.pack("<H%dh" % (2 * len(points)), len(points),
                       *[c for p in points for c in p])
    pen = struct.pack("<IHHhhI", 8, 0x02FA, 0, 1, 0, 0x00FFFFFF)  # META_CREATEPENINDIRECT
    select = struct.pack("<IHH", 4, 0x012D, 0)  # META_SELECTOBJECT
    polygon = struct.pack("<IH", (6 + len(data)) // 2, 0x0324) + data
    end = struct.pack("<IH", 3, 0)
    records = [pen, select, polygon, end]
    body = b"".join(records)
    meta = struct.pack("<HHHIHIH", 1, 9, 0x300, (18 + len(body)) // 2, 1,
                       max(len(r) for r in records) // 2, 0)
    placeable = struct.pack("<IH4hHI", 0x9AC6CDD7, 0, 0, 0, PAGE, PAGE, 1440, 0)
    check = 0
    for (word,) in struct.iter_unpack("<H", placeable):
        check ^= word
    with open(path, "wb") as f:
        f.write(placeable + struct.pack("<H", check) + meta + body)


def spiral(n, turns=50):
    c, r0, r1 = PAGE // 2, 1000, PAGE // 2 - 1000
    for i in range(n):
        t = i / n
        a = 2 * math.pi * turns * t
        r = r0 + (r1 - r0) * t
        yield c + r * math.cos(a), c + r * math.sin(a)


def dxf_polyline(path, n):
    # A drawing without extents is shown within +-1000 units: the spiral is drawn within 990.
    scale = 990.0 / (PAGE // 2 - 1000)
    with open(path, "w") as f:
        f.write("0\nSECTION\n2\nENTITIES\n0\nPOLYLINE\n66\n1\n62\n1\n")
        for x, y in spiral(n):
            f.write("0\nVERTEX\n10\n%.3f\n20\n%.3f\n" % ((x - PAGE // 2) * scale,
                                                           (y - PAGE // 2) * scale))
        f.write("0\nSEQEND\n0\nENDSEC\n0\nEOF\n")


def zigzag(n, per_row=1000):
    rows = n // per_row + 1
    pitch = (PAGE - 2000) // rows
    return [(1000 + (i % per_row) * (PAGE - 2000) // per_row,
             1000 + (i // per_row) * pitch + (i % 2) * pitch * 2 // 3) for i in range(n)]


def tall_zigzag(n):
    return [(1000 + i * (PAGE - 2000) // n, 1000 + (i % 2) * (PAGE - 2000)) for i in range(n)]


def star(n=95, k=47):
    c, r = PAGE // 2, PAGE // 2 - 1000
    return [(int(c + r * math.cos(2 * math.pi * (i * k % n) / n)),
             int(c + r * math.sin(2 * math.pi * (i * k % n) / n))) for i in range(n)]


EMR_POLYGON16, EMR_POLYLINE16 = 86, 87

FILES = {
    "polyline_50k.dxf": lambda p: dxf_polyline(p, 50000),
    "polyline_200k.dxf": lambda p: dxf_polyline(p, 200000),
    "polyline_1m.dxf": lambda p: dxf_polyline(p, 1000000),
    "polyline16_1m.emf": lambda p: emf_points(
        p, EMR_POLYLINE16, [(int(x), int(y)) for x, y in spiral(1000000)]),
    "polyline16_10m.emf": lambda p: emf_points(
        p, EMR_POLYLINE16, [(int(x), int(y)) for x, y in spiral(10000000)]),
    "zigzag_200k.emf": lambda p: emf_points(p, EMR_POLYLINE16, zigzag(200000)),
    "zigzag_400k.emf": lambda p: emf_points(p, EMR_POLYLINE16, zigzag(400000)),
    "tallzigzag_20k.emf": lambda p: emf_points(p, EMR_POLYLINE16, tall_zigzag(20000)),
    "widezigzag_20k.emf": lambda p: emf_points(
        p, EMR_POLYLINE16, [(y, x) for x, y in tall_zigzag(20000)]),
    "tallzigzag_black_20k.emf": lambda p: emf_file(
        p, record16(EMR_POLYLINE16, tall_zigzag(20000)), (0, 0, 1000, 1000), white=False),
    "star.emf": lambda p: emf_points(p, EMR_POLYGON16, star()),
    "star.wmf": lambda p: wmf_polygon(p, star()),
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, make in FILES.items():
        path = os.path.join(out, name)
        if not os.path.exists(path):
            make(path)


if __name__ == "__main__":
    main()
