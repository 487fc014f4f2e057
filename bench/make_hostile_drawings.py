#!/usr/bin/env python3
"""Hostile generated drawings: tangles that cross themselves everywhere and long open paths.

    make_hostile_drawings.py OUT

Writes into OUT (files already there are kept):

    tangle_1k.emf, tangle_3k.emf,        one EMR_POLYLINE of that many points scattered over a
    tangle_10k.emf, tangle_30k.emf,      1,000 x 1,000 box, point i at ((i*7919) % 1000,
    tangle_120k.emf                      (i*104729) % 1000): every segment crosses hundreds of
                                         others (the figure repeats every 1,000 points, so the
                                         longer ones draw it over itself; 120k: 960 KB)
    tangle16_250k.emf                    the same as one EMR_POLYLINE16 of 250,000 points (1 MB)
    tangle_path_10k.emf                  the 10,000-point tangle inside a path bracket
                                         (BEGINPATH, POLYLINE, ENDPATH, STROKEPATH)
    zigzag16_200k.emf                    one EMR_POLYLINE16 zig-zag of 200,000 points across a
                                         1,000-unit strip, advancing one unit a point
    snake_1m.dxf                         one POLYLINE of a million vertices snaking back and forth
                                         in rows
    rows16_200k.emf                      one EMR_POLYLINE16 of 200,000 points, point i at
                                         (i % 1000, 100 * ((i / 1000) % 10) + 50 * (i % 2)): rows
                                         of 1,000 points that zig-zag, passing over the same ten
                                         rows twenty times (800 KB)
    tightrows16_250k.emf                 the same with 250,000 points and its rows ten times
                                         closer: ten rows passed over 25 times (1 MB)
    hl_grid_cross.emf                    a grid of 100 x 100 small filled squares (no pen), then
                                         one EMR_POLYLINE16 of 120,000 points that runs from the
                                         left side to the right and back across all of them: the
                                         fills cut the picture into thousands of tiles and every
                                         drawn move crosses a row of them (1 MB)
    hl_stars_deep.emf                    250 filled stars of 500 points each (default pen), all
                                         around the page's centre, each turned a little: every
                                         place lies under all of them and their edges cross
                                         everywhere (1 MB)
    hl_hatch_bands.emf                   2,000 long thin filled bands across the page, each
                                         slanted a little differently, under 100,000 points of a
                                         vertical zig-zag (1 MB)
    hl_tiny_fills.emf                    25,000 small filled triangles with the default pen,
                                         scattered and overlapping (1 MB)
    hl_stars_zigzag.emf                  400 such stars without a pen under a zig-zag of 40,000
                                         points across them: the most CPU the stage's budget lets
                                         1 MB spend (970 KB)
    hl_stars_stacked.emf                 480 such stars without a pen under a zig-zag of 2,000
                                         points: the most memory its bound lets 1 MB hold (980 KB)
    text_w_3k.svg, text_w_10k.svg,       a 100 x 100 page with a filled triangle and one <text>
    text_w_100k.svg                      at font size 10 holding that many "W" (the text runs
                                         thousands of pages past the page's right side)

Each file is written with the default (black) pen, as a user's file would come. Nothing is
written outside OUT.
"""
import os
import struct
import sys

EMR_POLYLINE, EMR_POLYLINE16 = 4, 87
EMR_BEGINPATH, EMR_ENDPATH, EMR_STROKEPATH = 59, 60, 64
EMR_POLYGON16, EMR_POLYPOLYGON16, EMR_SELECTOBJECT = 86, 91, 37
NULL_PEN, BLACK_PEN, GRAY_BRUSH = 0x80000008, 0x80000007, 0x80000002


def emf(path, records, bounds):
    x0, y0, x1, y1 = bounds
    body = b"".join(records)
    eof = struct.pack("<IIIII", 14, 20, 0, 0, 20)
    total = 88 + len(body) + len(eof)
    # Frame in 0.01 mm: one logical unit to 0.01 mm, on a page of 320 mm.
    header = struct.pack("<II4i4iIIIIHHIIIiiii", 1, 88, x0, y0, x1, y1, x0, y0, x1, y1,
                         0x464D4520, 0x10000, total, len(records) + 2, 0, 0, 0, 0, 0,
                         32000, 32000, 320, 320)
    with open(path, "wb") as f:
        f.write(header + body + eof)


def poly(kind, points):
    wide = kind == EMR_POLYLINE
    fmt = "<%di" if wide else "<%dh"
    data = struct.pack(fmt % (2 * len(points)), *[c for p in points for c in p])
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return struct.pack("<II4iI", kind, 28 + len(data), min(xs), min(ys), max(xs), max(ys),
                       len(points)) + data


def bbox(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return min(xs), min(ys), max(xs), max(ys)


def tangle(n):
    return [((i * 7919) % 1000, (i * 104729) % 1000) for i in range(n)]


def tangle_file(path, n, bracket=False, kind=EMR_POLYLINE):
    pts = tangle(n)
    rec = poly(kind, pts)
    if bracket:
        b = bbox(pts)
        recs = [struct.pack("<II", EMR_BEGINPATH, 8), rec, struct.pack("<II", EMR_ENDPATH, 8),
                struct.pack("<II4i", EMR_STROKEPATH, 24, *b)]
    else:
        recs = [rec]
    emf(path, recs, bbox(pts))


def zigzag16(n):
    return [(i % 30000, (i // 30000) * 1200 + (i % 2) * 1000) for i in range(n)]


def rows16(n):
    return [(i % 1000, 100 * ((i // 1000) % 10) + 50 * (i % 2)) for i in range(n)]


def tightrows16(n):
    return [(i % 1000, 10 * ((i // 1000) % 10) + 5 * (i % 2)) for i in range(n)]


def select(stock):
    return struct.pack("<III", EMR_SELECTOBJECT, 12, stock)


def polypolygon16(polys):
    pts = [c for q in polys for p in q for c in p]
    xs, ys = pts[0::2], pts[1::2]
    counts = struct.pack("<%dI" % len(polys), *[len(q) for q in polys])
    data = struct.pack("<%dh" % len(pts), *pts)
    return struct.pack("<II4iII", EMR_POLYPOLYGON16, 32 + len(counts) + len(data), min(xs),
                       min(ys), max(xs), max(ys), len(polys), len(pts) // 2) + counts + data


def grid_cross(path, side=100, points=120000):
    step = 30000 // side
    squares = [[(x, y), (x + step // 3, y), (x + step // 3, y + step // 3), (x, y + step // 3)]
               for x in range(0, side * step, step) for y in range(0, side * step, step)]
    zig = [(0 if i % 2 == 0 else 30000, (i * 7919) % 30000) for i in range(points)]
    recs = [select(NULL_PEN), select(GRAY_BRUSH)]
    recs += [polypolygon16(squares[k:k + 2000]) for k in range(0, len(squares), 2000)]
    recs += [select(BLACK_PEN), poly(EMR_POLYLINE16, zig)]
    emf(path, recs, (0, 0, 30000, 30000))


def stars_deep(path, stars=250, points=500):
    import math
    recs = [select(GRAY_BRUSH)]
    for s in range(stars):
        star = []
        for k in range(points):
            a = 2 * math.pi * k / points + s * 0.0137
            r = 14000 if k % 2 == 0 else 3000 + 40 * (s % 260)
            star.append((int(15000 + r * math.cos(a)), int(15000 + r * math.sin(a))))
        recs.append(poly(EMR_POLYGON16, star))
    emf(path, recs, (0, 0, 30000, 30000))


def stars_zigzag(path, stars, zigzag):
    import math
    recs = [select(NULL_PEN), select(GRAY_BRUSH)]
    for s in range(stars):
        star = []
        for k in range(500):
            a = 2 * math.pi * k / 500 + s * 0.0137
            r = 14000 if k % 2 == 0 else 3000 + 40 * (s % 260)
            star.append((int(15000 + r * math.cos(a)), int(15000 + r * math.sin(a))))
        recs.append(poly(EMR_POLYGON16, star))
    zig = [(i * 30000 // zigzag, 0 if i % 2 == 0 else 30000) for i in range(zigzag)]
    recs += [select(BLACK_PEN), poly(EMR_POLYLINE16, zig)]
    emf(path, recs, (0, 0, 30000, 30000))


def hatch_bands(path, bands=2000, points=100000):
    recs = [select(NULL_PEN), select(GRAY_BRUSH)]
    quads = []
    for b in range(bands):
        y0 = 1000 + (b * 28000) // bands
        y1 = 1000 + ((b * 7919) % bands) * 28000 // bands
        quads.append([(0, y0), (30000, y1), (30000, y1 + 40), (0, y0 + 40)])
    recs += [polypolygon16(quads[k:k + 500]) for k in range(0, len(quads), 500)]
    zig = [(i * 30000 // points, 0 if i % 2 == 0 else 30000) for i in range(points)]
    recs += [select(BLACK_PEN), poly(EMR_POLYLINE16, zig)]
    emf(path, recs, (0, 0, 30000, 30000))


def tiny_fills(path, count=25000):
    recs = [select(GRAY_BRUSH)]
    for i in range(count):
        x, y = (i * 7919) % 29000, (i * 104729) % 29000
        recs.append(poly(EMR_POLYGON16, [(x, y), (x + 900, y + 100), (x + 300, y + 800)]))
    emf(path, recs, (0, 0, 30000, 30000))


def text_svg(path, n):
    with open(path, "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" '
                'viewBox="0 0 100 100">\n<path d="M 10 90 L 50 10 L 90 90 Z" fill="red"/>\n'
                '<text x="0" y="50" font-size="10">%s</text>\n</svg>\n' % ("W" * n))


def snake_dxf(path, n, per_row=1000):
    with open(path, "w") as f:
        f.write("0\nSECTION\n2\nENTITIES\n0\nPOLYLINE\n66\n1\n")
        for i in range(n):
            row, k = divmod(i, per_row)
            x = k if row % 2 == 0 else per_row - 1 - k
            # Within +-990, where a drawing without extents is shown whole.
            f.write("0\nVERTEX\n10\n%d\n20\n%.2f\n" % (x - per_row // 2,
                                                          row * 1980.0 / (n // per_row) - 990))
        f.write("0\nSEQEND\n0\nENDSEC\n0\nEOF\n")


FILES = {
    "tangle_1k.emf": lambda p: tangle_file(p, 1000),
    "tangle_3k.emf": lambda p: tangle_file(p, 3000),
    "tangle_10k.emf": lambda p: tangle_file(p, 10000),
    "tangle_30k.emf": lambda p: tangle_file(p, 30000),
    "tangle_120k.emf": lambda p: tangle_file(p, 120000),
    "tangle16_250k.emf": lambda p: tangle_file(p, 250000, kind=EMR_POLYLINE16),
    "tangle_path_10k.emf": lambda p: tangle_file(p, 10000, bracket=True),
    "zigzag16_200k.emf": lambda p: emf(p, [poly(EMR_POLYLINE16, zigzag16(200000))],
                                       bbox(zigzag16(200000))),
    "snake_1m.dxf": lambda p: snake_dxf(p, 1000000),
    "rows16_200k.emf": lambda p: emf(p, [poly(EMR_POLYLINE16, rows16(200000))],
                                     bbox(rows16(200000))),
    "tightrows16_250k.emf": lambda p: emf(p, [poly(EMR_POLYLINE16, tightrows16(250000))],
                                          bbox(tightrows16(250000))),
    "hl_grid_cross.emf": grid_cross,
    "hl_stars_deep.emf": stars_deep,
    "hl_hatch_bands.emf": hatch_bands,
    "hl_tiny_fills.emf": tiny_fills,
    "hl_stars_zigzag.emf": lambda p: stars_zigzag(p, 400, 40000),
    "hl_stars_stacked.emf": lambda p: stars_zigzag(p, 480, 2000),
    "text_w_3k.svg": lambda p: text_svg(p, 3000),
    "text_w_10k.svg": lambda p: text_svg(p, 10000),
    "text_w_100k.svg": lambda p: text_svg(p, 100000),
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
