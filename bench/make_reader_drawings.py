#!/usr/bin/env python3
"""The readers' budget families: drawings of simple generators at 0.1, 0.3 and 1 MB whose cost
lies in the reader (clip paths and regions, bulge arcs, curves flattened), each to end within the
conversion's budget.

    make_reader_drawings.py OUT                      writes the drawings into OUT
    make_reader_drawings.py OUT --run BENCH [CAP]    also converts each in a process of its own
                                                     (BENCH: vz_drawings_bench) and prints one
                                                     Markdown row a file: CPU s (the process and
                                                     what it started), peak MiB, outcome
    make_reader_drawings.py OUT --only NAME ...      only the families named (before --run)

Random numbers only (a fixed seed a file), nothing shaped against the readers. The metafiles and
EPS pages are those of make_budget_drawings.py (a logical box of 0..30000; a page of 1000 x 1000
points); DXF vertices lie within +-990.

    eps_path_clips       one long open path of random points, then `gsave clip grestore` over and
                         over while it stays current, then `S`
    eps_path_rects       the same path, then random `x y w h rectstroke` / `rectfill` while it
                         stays current, then `S`
    eps_zigzag_clip      a zig-zag path of random points across the page made the clip, then random
                         strokes under it
    emf_clip_path        a path bracket of one EMR_POLYGON16 of random points selected as the clip
                         (EMR_SELECTCLIPPATH, RGN_COPY), then random 10-point polylines
    emf_clip_nested      an EMR_EXTSELECTCLIPRGN region of up to 16,384 rectangles (one a row at
                         random x), then EMR_SAVEDC, EMR_OFFSETCLIPRGN by a random offset and a
                         random line, over and over, 4,096 levels deep and back
    emf_region_lines     one region of up to 16,000 such rectangles over one EMR_POLYLINE16 of
                         random points (a line between each two)
    cubics               EMR_POLYBEZIER16 records of random cubics (make_budget_drawings.py)
    ellipses             concentric EMR_ELLIPSE records with the null brush (make_budget_drawings.py)
    wmf_region_select    a CREATEREGION of random rectangles (a thousandth of the file's bytes)
                         selected again before every random two-point polyline
    wmf_region_lines     one region of random rectangles (an eighth of the file) selected once, then
                         POLYLINEs of 16,000 random points
    dxf_bulge_1e5        POLYLINEs of 100 random vertices, each with a bulge of +-1e5
    dxf_bulge_circles    POLYLINEs of vertices a random 8-12 units apart, each with a random bulge
                         of 150-250 (an arc of nearly a full circle some 500 units across)

The SVG families (`<use>` trees, style sheets, entities) go in SVG_FAMILIES below.

Nothing is written outside OUT; files already there are kept.
"""
import math
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_budget_drawings as budget  # noqa: E402
import make_svg_budget_drawings as svg  # noqa: E402

BOX = budget.BOX
SIZES = budget.SIZES
EMR_POLYGON16, EMR_POLYLINE16 = 86, 87
EMR_BEGINPATH, EMR_ENDPATH, EMR_SELECTCLIPPATH = 59, 60, 67
EMR_SAVEDC, EMR_RESTOREDC, EMR_OFFSETCLIPRGN, EMR_EXTSELECTCLIPRGN = 33, 34, 26, 75
RGN_COPY = 5
MOST_REGION_RECTS = 16384
MOST_SAVED_LEVELS = 4096


# ---- PostScript --------------------------------------------------------------------------------

def eps(path, size, parts):
    """An EPS page whose body is parts(room), room the bytes left for it."""
    head = ("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 1000 1000\n%%EndComments\n"
            "/m {moveto} def /l {lineto} def /S {stroke} def\n%%EndProlog\n")
    tail = "%%EOF\n"
    with open(path, "w") as f:
        f.write(head + "".join(parts(size - len(head) - len(tail))) + tail)


def random_path(r, room):
    """An open path of random points in `room` bytes: its moveto and linetos."""
    first = "%d %d m\n" % (r.randrange(1000), r.randrange(1000))
    return [first] + budget.parts_until(
        room, len(first), lambda: "%d %d l\n" % (r.randrange(1000), r.randrange(1000)))


def eps_path_clips(path, size, r):
    def parts(room):
        body = random_path(r, room * 2 // 5)
        used = sum(map(len, body)) + 2
        return body + budget.parts_until(room, used, lambda: "gsave clip grestore\n") + ["S\n"]
    eps(path, size, parts)


def eps_path_rects(path, size, r):
    def rect():
        return "%d %d %d %d %s\n" % (r.randrange(900), r.randrange(900), r.randrange(1, 100),
                                     r.randrange(1, 100),
                                     "rectstroke" if r.randrange(2) else "rectfill")

    def parts(room):
        body = random_path(r, room * 2 // 5)
        used = sum(map(len, body)) + 2
        return body + budget.parts_until(room, used, rect) + ["S\n"]
    eps(path, size, parts)


def eps_zigzag_clip(path, size, r):
    def parts(room):
        x = [0]
        flip = [0]

        def step():
            x[0] = (x[0] + r.randrange(1, 3)) % 1000
            flip[0] ^= 1
            y = r.randrange(900, 1000) if flip[0] else r.randrange(100)
            return "%d %d l\n" % (x[0], y)
        body = ["0 0 m\n"] + budget.parts_until(room * 4 // 5, 6, step) + ["clip newpath\n"]
        used = sum(map(len, body))
        return body + budget.parts_until(room, used, lambda: "%d %d m %d %d l S\n" % tuple(
            r.randrange(1000) for _ in range(4)))
    eps(path, size, parts)


# ---- EMF ---------------------------------------------------------------------------------------

def record(kind, *words):
    return struct.pack("<II%di" % len(words), kind, 8 + 4 * len(words), *words)


def zigzag_rects(r, count):
    """`count` rectangles a row each, at random x: a region in bands, as regions are kept."""
    rows = max(count, 1)
    height = max(BOX // rows, 1)
    out = []
    for i in range(count):
        top = (i * height) % BOX
        left = r.randrange(BOX - 100)
        out.append((left, top, left + r.randrange(10, min(3000, BOX - left)), top + height))
    return out


def region_record(rects, mode=RGN_COPY):
    data = b"".join(struct.pack("<4i", *q) for q in rects)
    xs0, ys0, xs1, ys1 = zip(*rects)
    header = struct.pack("<IIII4i", 32, 1, len(rects), len(data), min(xs0), min(ys0),
                         max(xs1), max(ys1))
    rgn = header + data
    return struct.pack("<IIII", EMR_EXTSELECTCLIPRGN, 16 + len(rgn), len(rgn), mode) + rgn


def emf_clip_path(path, size, r):
    room = size - 108 - 8 - 8 - 12
    n = (room * 4 // 5 - 28) // 4
    polygon = budget.poly16(EMR_POLYGON16, [budget.pt(r) for _ in range(n)])
    head = [record(EMR_BEGINPATH), polygon, record(EMR_ENDPATH),
            record(EMR_SELECTCLIPPATH, RGN_COPY)]
    used = 108 + sum(map(len, head))
    budget.emf(path, head + budget.parts_until(size, used, lambda: budget.poly16(
        EMR_POLYLINE16, [budget.pt(r) for _ in range(10)])))


def emf_clip_nested(path, size, r):
    region = region_record(zigzag_rects(r, min(MOST_REGION_RECTS, size // 4 // 16)))
    depth = [0]

    def level():
        if depth[0] == MOST_SAVED_LEVELS:
            depth[0] = 0
            return record(EMR_RESTOREDC, -MOST_SAVED_LEVELS)
        depth[0] += 1
        return (record(EMR_SAVEDC) +
                record(EMR_OFFSETCLIPRGN, r.randrange(-50, 51), r.randrange(-50, 51)) +
                budget.poly16(EMR_POLYLINE16, [budget.pt(r), budget.pt(r)]))
    budget.emf(path, [region] + budget.parts_until(size, 108 + len(region), level))


def emf_region_lines(path, size, r):
    region = region_record(zigzag_rects(r, min(16000, size * 2 // 5 // 16)))
    n = (size - 108 - len(region) - 28) // 4
    budget.emf(path, [region, budget.poly16(EMR_POLYLINE16, [budget.pt(r) for _ in range(n)])])


# ---- WMF ---------------------------------------------------------------------------------------

def wmf_record(function, *params):
    # Words as written: a region's size in bytes past 64 KB keeps its low word.
    return struct.pack("<IH%dH" % len(params), 3 + len(params), function,
                       *[w & 0xFFFF for w in params])


def wmf_region(rects):
    """CREATEREGION of the rectangles, one scan each (logical units 0..30000)."""
    scans = []
    for left, top, right, bottom in rects:
        scans += [2, top, bottom, left, right, 2]
    xs0, ys0, xs1, ys1 = zip(*rects)
    size_words = 11 + len(scans)
    params = [0, 6, 0, 0, size_words * 2, len(rects), 2, min(xs0), min(ys0), max(xs1),
              max(ys1)] + scans
    return wmf_record(0x06FF, *params)


def wmf_polyline(points):
    return struct.pack("<IHH%dh" % (2 * len(points)), 4 + 2 * len(points), 0x0325, len(points),
                       *[c for p in points for c in p])


def wmf(path, records):
    records = records + [struct.pack("<IH", 3, 0)]
    body = b"".join(records)
    meta = struct.pack("<HHHIHIH", 1, 9, 0x300, (18 + len(body)) // 2, 1,
                       max(len(x) for x in records) // 2, 0)
    placeable = struct.pack("<IH4hHI", 0x9AC6CDD7, 0, 0, 0, BOX, BOX, 1440, 0)
    check = 0
    for (word,) in struct.iter_unpack("<H", placeable):
        check ^= word
    with open(path, "wb") as f:
        f.write(placeable + struct.pack("<H", check) + meta + body)


def wmf_start(rects):
    # A pen, then the region in slot 1, as a writer lays them out.
    pen = struct.pack("<IHHhhI", 8, 0x02FA, 0, 1, 0, 0)
    return [pen, wmf_record(0x012D, 0), wmf_region(rects)]


def wmf_region_select(path, size, r):
    head = wmf_start(zigzag_rects(r, size // 1000))
    used = 40 + sum(map(len, head)) + 6
    wmf(path, head + budget.parts_until(size, used, lambda: wmf_record(0x012C, 1) + wmf_polyline(
        [budget.pt(r), budget.pt(r)])))


def wmf_region_lines(path, size, r):
    head = wmf_start(zigzag_rects(r, size // 8 // 20)) + [wmf_record(0x012C, 1)]
    used = 40 + sum(map(len, head)) + 6
    # Polylines of 16,000 points (a record counts its points in a word).
    n = (size - used) // 4
    lines = [wmf_polyline([budget.pt(r) for _ in range(min(16000, n - k) - 3)])
             for k in range(0, n, 16000) if n - k > 5]
    wmf(path, head + lines)


# ---- DXF ---------------------------------------------------------------------------------------

def dxf(path, size, vertex, per_line=100):
    head, tail = "0\nSECTION\n2\nENTITIES\n", "0\nENDSEC\n0\nEOF\n"
    start, end = "0\nPOLYLINE\n66\n1\n", "0\nSEQEND\n"
    count = [0]

    def part():
        text = vertex()
        if count[0] % per_line == 0:
            text = (end if count[0] else "") + start + text
        count[0] += 1
        return text
    body = budget.parts_until(size, len(head) + len(tail) + len(end), part)
    with open(path, "w") as f:
        f.write(head + "".join(body) + end + tail)


def dxf_bulge_1e5(path, size, r):
    dxf(path, size, lambda: "0\nVERTEX\n10\n%d\n20\n%d\n42\n%s\n" % (
        r.randint(-990, 990), r.randint(-990, 990), r.choice(("1e5", "-1e5"))))


def dxf_bulge_circles(path, size, r):
    at = [0.0, 0.0]

    def vertex():
        step, angle = r.uniform(8, 12), r.uniform(0, 2 * math.pi)
        at[0] = max(-500.0, min(500.0, at[0] + step * math.cos(angle)))
        at[1] = max(-500.0, min(500.0, at[1] + step * math.sin(angle)))
        return "0\nVERTEX\n10\n%.2f\n20\n%.2f\n42\n%.1f\n" % (at[0], at[1], r.uniform(150, 250))
    dxf(path, size, vertex)


FAMILIES = {
    "eps_path_clips.eps": eps_path_clips, "eps_path_rects.eps": eps_path_rects,
    "eps_zigzag_clip.eps": eps_zigzag_clip, "emf_clip_path.emf": emf_clip_path,
    "emf_clip_nested.emf": emf_clip_nested, "emf_region_lines.emf": emf_region_lines,
    "cubics.emf": budget.cubics, "ellipses.emf": budget.ellipses,
    "wmf_region_select.wmf": wmf_region_select, "wmf_region_lines.wmf": wmf_region_lines,
    "dxf_bulge_1e5.dxf": dxf_bulge_1e5, "dxf_bulge_circles.dxf": dxf_bulge_circles,
}

# The SVG preparation's families (`<use>` trees, style sheets, entities): name -> make(path,
# size, r), as above.
SVG_FAMILIES = svg.FAMILIES


def files(out, only):
    for name, make in list(FAMILIES.items()) + list(SVG_FAMILIES.items()):
        stem, ext = os.path.splitext(name)
        if only and stem not in only:
            continue
        for tag, size in SIZES.items():
            path = os.path.join(out, "%s_%s%s" % (stem, tag, ext))
            if not os.path.exists(path):
                make(path, size, random.Random("%s %d" % (name, size)))
            yield path


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    out = args.pop(0)
    only = []
    if args and args[0] == "--only":
        args.pop(0)
        while args and args[0] != "--run":
            only.append(args.pop(0))
    os.makedirs(out, exist_ok=True)
    paths = list(files(out, only))
    if len(args) >= 2 and args[0] == "--run":
        cap = int(args[2]) if len(args) > 2 else 120
        for path in paths:
            cpu, peak, outcome = budget.run(path, args[1], cap)
            print("| %s | %d KB | %.1f | %.0f | %s |" % (os.path.basename(path),
                                                         os.path.getsize(path) // 1000, cpu,
                                                         peak, outcome), flush=True)


if __name__ == "__main__":
    main()
