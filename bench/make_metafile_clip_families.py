#!/usr/bin/env python3
"""Metafiles of clip paths and clip regions at 0.1, 0.3 and 1 MB, each to end within the budget.

    make_metafile_clip_families.py OUT                      writes the files into OUT
    make_metafile_clip_families.py OUT --run BENCH [CAP]    also converts each in a process of its
                                                            own (BENCH: vz_drawings_bench), one
                                                            Markdown row a file: CPU s, peak MiB,
                                                            outcome

Random numbers only (a fixed seed a file), in a logical box of 0..30000 whose frame is its bounds
(make_budget_drawings.py's metafiles); the regions are staircases ("zig-zags") of rectangles that
share their left side, so that the region's outline has one edge the region's full height.

    clippath_random.emf   EMR_SELECTCLIPPATH of one random polygon (80 % of the file), then
                          random two-point lines under it
    regions_saved.emf     blocks of EMR_EXTSELECTCLIPRGN (a staircase of up to 16,384 rectangles)
                          under nested EMR_SAVEDC, each level offset by EMR_OFFSETCLIPRGN and
                          drawing a line
    region_lines.emf      one region of up to 16,000 rectangles (half the file), then one random
                          polyline (the other half)
    excludes.emf          EMR_EXCLUDECLIPRECT of small random boxes, a line after each
    region_select.wmf     a Windows region of small rectangles (three quarters of the file) selected
                          again and again by SELECTCLIPREGION, a line after each selection

Nothing is written outside OUT; files already there are kept.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_budget_drawings as budget  # noqa: E402

EMR_POLYGON16, EMR_POLYLINE16 = 86, 87
EMR_SAVEDC, EMR_RESTOREDC, EMR_OFFSETCLIPRGN = 33, 34, 26
EMR_EXCLUDECLIPRECT, EMR_EXTSELECTCLIPRGN = 29, 75
EMR_BEGINPATH, EMR_ENDPATH, EMR_SELECTCLIPPATH = 59, 60, 67
RGN_AND, RGN_COPY = 1, 5
BOX = budget.BOX
SIZES = budget.SIZES


def rec(kind, *words):
    return struct.pack("<II%di" % len(words), kind, 8 + 4 * len(words), *words)


def line(r):
    return budget.poly16(EMR_POLYLINE16, [budget.pt(r), budget.pt(r)])


def staircase(count, r):
    """Rectangles [0, w) x [y, y + h) stacked downwards, w a zig-zag with random steps."""
    h = max(1, BOX // count)
    w, step, out = BOX // 2, 0, []
    for k in range(count):
        step = r.randint(50, 400) * (1 if (k // 32) % 2 == 0 else -1)
        w = min(BOX, max(100, w + step))
        out.append((0, k * h, w, (k + 1) * h))
    return out


def region(rects, mode):
    """EMR_EXTSELECTCLIPRGN: cbRgnData, mode, RGNDATAHEADER (32 bytes), the rectangles."""
    xs = [c for q in rects for c in (q[0], q[2])]
    ys = [c for q in rects for c in (q[1], q[3])]
    data = struct.pack("<IIII4i", 32, 1, len(rects), 16 * len(rects), min(xs), min(ys), max(xs),
                       max(ys))
    data += b"".join(struct.pack("<4i", *q) for q in rects)
    return struct.pack("<IIII", EMR_EXTSELECTCLIPRGN, 16 + len(data), len(data), mode) + data


def clippath_random(path, size, r):
    n = int(size * 0.8) // 4
    head = [rec(EMR_BEGINPATH), budget.poly16(EMR_POLYGON16, [budget.pt(r) for _ in range(n)]),
            rec(EMR_ENDPATH), rec(EMR_SELECTCLIPPATH, RGN_COPY)]
    used = 108 + sum(len(x) for x in head)
    budget.emf(path, head + budget.parts_until(size, used, lambda: line(r)))


def regions_saved(path, size, r):
    parts, used = [], 108
    while True:
        count = min(16384, (size - used) // 40)
        if count < 16:
            break
        block = [rec(EMR_SAVEDC), region(staircase(count, r), RGN_COPY)]
        for _ in range(min(4096, (size - used - len(block[1])) // 80)):
            block += [rec(EMR_SAVEDC), rec(EMR_OFFSETCLIPRGN, r.randint(-50, 50),
                                           r.randint(-50, 50)), line(r)]
        if used + sum(len(x) for x in block) > size:
            break
        parts += block
        used += sum(len(x) for x in block)
    budget.emf(path, parts)


def region_lines(path, size, r):
    reg = region(staircase(min(16000, size // 2 // 16), r), RGN_COPY)
    n = (size - 108 - len(reg) - 28) // 4
    budget.emf(path, [reg, budget.poly16(EMR_POLYLINE16, [budget.pt(r) for _ in range(n)])])


def excludes(path, size, r):
    def one():
        x, y = budget.pt(r)
        return rec(EMR_EXCLUDECLIPRECT, x, y, x + r.randint(10, 300), y + r.randint(10, 300)) + \
            line(r)
    budget.emf(path, budget.records_until(size, one))


def wmf_record(function, words):
    return struct.pack("<IH%dh" % len(words), 3 + len(words), function, *words)


def wmf_region(scans, per_scan):
    """CREATEREGION: scans of per_scan rectangles each, 300 units apart."""
    h = max(1, 30000 // scans)
    body = []
    for s in range(scans):
        xs = []
        for k in range(per_scan):
            xs += [k * 30000 // per_scan, k * 30000 // per_scan + 30000 // per_scan // 2]
        body += [len(xs), s * h, (s + 1) * h] + xs + [len(xs)]
    words = [0, 6, 0, 0, 0, scans, 2 * per_scan + 4, 0, 0, 30000, scans * h] + body
    return wmf_record(0x06FF, words)


def region_select_wmf(path, size, r):
    per_scan = 100
    scans = max(1, int(size * 0.75) // (4 * per_scan + 8))
    reg = wmf_region(scans, per_scan)

    def one():
        x0, y0 = budget.pt(r)
        x1, y1 = budget.pt(r)
        return wmf_record(0x012C, [1]) + wmf_record(0x0325, [2, x0, y0, x1, y1])
    pen = wmf_record(0x02FA, [0, 1, 0, 0, 0])
    parts = [pen, wmf_record(0x012D, [0]), reg]  # the pen in slot 0, the region in 1
    used = 22 + 18 + 6 + sum(len(p) for p in parts)
    body = b"".join(parts + budget.parts_until(size, used, one)) + struct.pack("<IH", 3, 0)
    placeable = struct.pack("<IHhhhhHIH", 0x9AC6CDD7, 0, 0, 0, 30000, 30000, 1440, 0, 0)
    header = struct.pack("<HHHIHIH", 1, 9, 0x300, (18 + len(body)) // 2, 2, 0, 0)
    with open(path, "wb") as f:
        f.write(placeable + header + body)


FAMILIES = {
    "clippath_random.emf": clippath_random, "regions_saved.emf": regions_saved,
    "region_lines.emf": region_lines, "excludes.emf": excludes,
    "region_select.wmf": region_select_wmf,
}


def main():
    budget.main(FAMILIES)


if __name__ == "__main__":
    main()
