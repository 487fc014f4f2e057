#!/usr/bin/env python3
"""Drawings of simple generators at 0.1, 0.3 and 1 MB, each to end within the conversion's budget.

    make_budget_drawings.py OUT                      writes the drawings into OUT
    make_budget_drawings.py OUT --run BENCH [CAP]    also converts each in a process of its own
                                                     (BENCH: vz_drawings_bench) and prints one
                                                     Markdown row a file: CPU s, peak MiB, outcome

Random numbers only (a fixed seed a file), nothing shaped against the steps. Metafiles draw in a
logical box of 0..30000 whose frame is their bounds; SVG pages are 1000 x 1000 and stroke only;
DXF polylines stay within +-990; EPS files draw on a page of 1000 x 1000 points.

    poly16_random     one EMR_POLYLINE16 of random points
    quadbez           EMR_POLYBEZIER16 records, each the cubic form of a quadratic with three
                      random control points
    longsegs          two-point EMR_POLYLINE16 records from a random point on one side of the
                      box to one on another side
    star              a star polygon {n / (n/2 - 1)} as one closed EMR_POLYLINE16
    ellipses          concentric EMR_ELLIPSE records with the null brush
    cubics            EMR_POLYBEZIER16 records of random cubics
    hatch             parallel horizontal two-point lines across the box, each its own record
    stacked           one random 200-point polyline drawn over itself as many times as fit
    tiny              closed 5-point contours of 20 units at random places
    colours           random 40-point polylines, each with a pen of a random colour
    loops.eps         small stroked curve loops `x y m x+5 y+5 x-5 y+5 x y c S`
    tall.eps          stroke-only tall curves across the page
    poly_random.svg   one path of random integer points
    quads.svg         `M x y Q x1 y1 x2 y2` subpaths
    poly_random.dxf   one POLYLINE of random vertices

Nothing is written outside OUT; files already there are kept.
"""
import math
import os
import random
import re
import resource
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_hostile_drawings as hostile  # noqa: E402

EMR_POLYBEZIER16, EMR_POLYGON16, EMR_POLYLINE16 = 85, 86, 87
EMR_ELLIPSE, EMR_SELECTOBJECT, EMR_CREATEPEN, EMR_DELETEOBJECT = 42, 37, 38, 40
NULL_BRUSH, BLACK_PEN = 0x80000005, 0x80000007
BOX = 30000
SIZES = {"100k": 100_000, "300k": 300_000, "1m": 1_000_000}


def emf(path, records, bounds=(0, 0, BOX, BOX)):
    hostile.emf(path, records, bounds)


def poly16(kind, points):
    return hostile.poly(kind, points)


def pt(r):
    return r.randrange(BOX + 1), r.randrange(BOX + 1)


def parts_until(size, used, make):
    """Parts from make() until the file, `used` bytes without them, would pass size bytes."""
    out = []
    while True:
        part = make()
        if used + len(part) > size:
            return out
        out.append(part)
        used += len(part)


def records_until(size, make):
    return parts_until(size, 108, make)


def poly16_random(path, size, r):
    emf(path, [poly16(EMR_POLYLINE16, [pt(r) for _ in range((size - 136) // 4)])])


def quadbez(path, size, r):
    def one():
        p0, q, p2 = pt(r), pt(r), pt(r)
        c1 = tuple(round(a + 2 * (b - a) / 3) for a, b in zip(p0, q))
        c2 = tuple(round(c + 2 * (b - c) / 3) for c, b in zip(p2, q))
        return poly16(EMR_POLYBEZIER16, [p0, c1, c2, p2])
    emf(path, records_until(size, one))


def side_point(r, side):
    t = r.randrange(BOX + 1)
    return [(t, 0), (BOX, t), (t, BOX), (0, t)][side]


def longsegs(path, size, r):
    def one():
        a = r.randrange(4)
        b = (a + 1 + r.randrange(3)) % 4
        return poly16(EMR_POLYLINE16, [side_point(r, a), side_point(r, b)])
    emf(path, records_until(size, one))


def star(path, size, r):
    n = (size - 140) // 4
    k = n // 2 - 1
    c, rad = BOX // 2, BOX // 2 - 10
    pts = [(round(c + rad * math.cos(2 * math.pi * (i * k % n) / n)),
            round(c + rad * math.sin(2 * math.pi * (i * k % n) / n))) for i in range(n)]
    emf(path, [poly16(EMR_POLYLINE16, pts + pts[:1])])


def ellipses(path, size, r):
    n = (size - 120) // 24
    recs = [struct.pack("<III", EMR_SELECTOBJECT, 12, NULL_BRUSH)]
    c = BOX // 2
    for i in range(n):
        d = 10 + (c - 20) * (i + 1) // n
        recs.append(struct.pack("<II4i", EMR_ELLIPSE, 24, c - d, c - d, c + d, c + d))
    emf(path, recs)


def cubics(path, size, r):
    emf(path, records_until(size, lambda: poly16(EMR_POLYBEZIER16, [pt(r) for _ in range(4)])))


def hatch(path, size, r):
    n = (size - 108) // 36
    emf(path, [poly16(EMR_POLYLINE16, [(0, BOX * i // n), (BOX, BOX * i // n)]) for i in range(n)])


def stacked(path, size, r):
    rec = poly16(EMR_POLYLINE16, [pt(r) for _ in range(200)])
    emf(path, [rec] * ((size - 108) // len(rec)))


def tiny(path, size, r):
    def one():
        x, y = r.randrange(BOX - 20), r.randrange(BOX - 20)
        return poly16(EMR_POLYLINE16, [(x, y), (x + 20, y), (x + 20, y + 20), (x, y + 20), (x, y)])
    emf(path, records_until(size, one))


def colours(path, size, r):
    def one():
        pen = struct.pack("<IIIIiiI", EMR_CREATEPEN, 28, 1, 0, 1, 0, r.randrange(1 << 24))
        return (pen + struct.pack("<III", EMR_SELECTOBJECT, 12, 1) +
                poly16(EMR_POLYLINE16, [pt(r) for _ in range(40)]) +
                struct.pack("<III", EMR_SELECTOBJECT, 12, BLACK_PEN) +
                struct.pack("<III", EMR_DELETEOBJECT, 12, 1))
    emf(path, records_until(size, one))


def eps(path, size, body):
    head = ("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 1000 1000\n%%EndComments\n"
            "/m {moveto} def /c {curveto} def /S {stroke} def\n%%EndProlog\n")
    with open(path, "w") as f:
        f.write(head + "".join(parts_until(size, len(head) + 6, body)) + "%%EOF\n")


def loops(path, size, r):
    def one():
        x, y = r.randrange(10, 990), r.randrange(10, 990)
        return "%d %d m %d %d %d %d %d %d c S\n" % (x, y, x + 5, y + 5, x - 5, y + 5, x, y)
    eps(path, size, one)


def tall(path, size, r):
    def one():
        x = r.randrange(10, 990)
        return "%d 5 m %d 300 %d 700 %d 995 c S\n" % (x, x + r.randrange(-9, 10),
                                                      x + r.randrange(-9, 10), x)
    eps(path, size, one)


def svg(path, size, subpath):
    head = ('<svg xmlns="http://www.w3.org/2000/svg" width="1000" height="1000" '
            'viewBox="0 0 1000 1000">\n<path fill="none" stroke="black" d="')
    tail = '"/>\n</svg>\n'
    first = [True]

    def part():
        text = subpath(first[0])
        first[0] = False
        return text
    with open(path, "w") as f:
        f.write(head + "".join(parts_until(size, len(head) + len(tail), part)) + tail)


def poly_random_svg(path, size, r):
    svg(path, size, lambda first: ("M" if first else " ") + "%d %d" % (r.randrange(1001),
                                                                    r.randrange(1001)))


def quads_svg(path, size, r):
    svg(path, size, lambda first: "M%d %d Q%d %d %d %d " % tuple(r.randrange(1001)
                                                                 for _ in range(6)))


def poly_random_dxf(path, size, r):
    head = "0\nSECTION\n2\nENTITIES\n0\nPOLYLINE\n66\n1\n"
    tail = "0\nSEQEND\n0\nENDSEC\n0\nEOF\n"
    vertices = parts_until(size, len(head) + len(tail), lambda: "0\nVERTEX\n10\n%d\n20\n%d\n" % (
        r.randint(-990, 990), r.randint(-990, 990)))
    with open(path, "w") as f:
        f.write(head + "".join(vertices) + tail)


FAMILIES = {
    "poly16_random.emf": poly16_random, "quadbez.emf": quadbez, "longsegs.emf": longsegs,
    "star.emf": star, "ellipses.emf": ellipses, "cubics.emf": cubics, "hatch.emf": hatch,
    "stacked.emf": stacked, "tiny.emf": tiny, "colours.emf": colours, "loops.eps": loops,
    "tall.eps": tall, "poly_random.svg": poly_random_svg, "quads.svg": quads_svg,
    "poly_random.dxf": poly_random_dxf,
}


def files(out, families=None):
    for name, make in (families or FAMILIES).items():
        stem, ext = os.path.splitext(name)
        for tag, size in SIZES.items():
            path = os.path.join(out, "%s_%s%s" % (stem, tag, ext))
            if not os.path.exists(path):
                make(path, size, random.Random("%s %d" % (name, size)))
            yield path


def run(path, bench, cap):
    """One conversion in a process of its own: CPU s, peak MiB, outcome."""
    def limit():
        resource.setrlimit(resource.RLIMIT_CPU, (cap, cap))
    p = subprocess.Popen([bench, "--one", path, "1"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True, preexec_fn=limit)
    text = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    cpu, peak = usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0
    err = re.search(r'err="([^"]*)"', text)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        outcome = "past %d s of CPU" % cap if cpu >= cap - 1 else "ended (%d)" % code
    elif err:
        outcome = "refused: " + err.group(1)
    else:
        h = re.search(r"hash=(\w+)", text)
        outcome = "converted %s" % (h.group(1) if h else "")
    return cpu, peak, outcome


def main(families=None):
    """The command line above, for these families (make_budget_drawings.py's own: FAMILIES)."""
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    paths = list(files(out, families))
    if len(sys.argv) >= 4 and sys.argv[2] == "--run":
        cap = int(sys.argv[4]) if len(sys.argv) > 4 else 120
        for path in paths:
            cpu, peak, outcome = run(path, sys.argv[3], cap)
            print("| %s | %d KB | %.1f | %.0f | %s |" % (os.path.basename(path),
                                                         os.path.getsize(path) // 1000, cpu,
                                                         peak, outcome), flush=True)


if __name__ == "__main__":
    main()
