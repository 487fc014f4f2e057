#!/usr/bin/env python3
"""Judges the SVG road's family of drawings on another renderer: rsvg-convert draws each page,
and every cell's verdict (the shape at A hidden, shown or clipped to its left half; the control
at B shown; a small square seen through A's translucent cover and not through B's opaque one) is
read from the ink in its boxes. Agreement with the verdicts the release test
(tests/engine/svgshown) expects of the road's picture says that those verdicts are the SVG rules',
not Inkscape's.

    VZ_SVG_FAMILY_OUT=OUT build/clang-release-tests/tests/engine/svgshown/vz_svg_shown_tests
    bench/svgshown_rsvg.py OUT

One line per cell that disagrees, then a count per page. Exit status 1 when any cell disagrees.
"""
import os
import struct
import subprocess
import sys
import zlib

CELL, COLUMNS, PAGE = 100, 10, 1000


def read_png(path):
    """Width, height and rows of RGBA bytes of an 8-bit RGBA or RGB PNG, not interlaced."""
    data = open(path, "rb").read()
    at, idat, width, height, kind = 8, b"", 0, 0, 6
    while at < len(data):
        length, name = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if name == b"IHDR":
            width, height, depth, kind = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and kind in (2, 6), "8-bit RGB(A) only"
        elif name == b"IDAT":
            idat += body
        at += 12 + length
    channels = 4 if kind == 6 else 3
    raw, stride, rows, prev = zlib.decompress(idat), width * channels, [], bytearray(width * channels)
    for y in range(height):
        kind_of_filter = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind_of_filter == 1:
                line[i] = (line[i] + a) & 255
            elif kind_of_filter == 2:
                line[i] = (line[i] + b) & 255
            elif kind_of_filter == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind_of_filter == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line) if channels == 4 else bytes(
            v for k in range(width) for v in (*line[k * 3:k * 3 + 3], 255)))
        prev = line
    return width, height, rows


def ink(rows, box):
    """Pixels in the box (page px) with any opacity."""
    x0, y0, x1, y1 = (max(0, int(v)) for v in box)
    return sum(1 for y in range(y0, min(y1, PAGE)) for x in range(x0, min(x1, PAGE))
               if rows[y][4 * x + 3] > 16)


def dark(rows, box):
    """Pixels in the box (page px) darker than the covers' light grey seen over nothing."""
    x0, y0, x1, y1 = (max(0, int(v)) for v in box)
    return sum(1 for y in range(y0, min(y1, PAGE)) for x in range(x0, min(x1, PAGE))
               if rows[y][4 * x + 3] > 16 and
               sum(rows[y][4 * x:4 * x + 3]) * rows[y][4 * x + 3] // 255 < 3 * 128)


def main(folder):
    bad = 0
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".svg.cells"):
            continue
        svg = os.path.join(folder, name[:-len(".cells")])
        png = svg + ".rsvg.png"
        run = subprocess.run(["rsvg-convert", "-w", str(PAGE), "-h", str(PAGE), svg, "-o", png],
                             capture_output=True, text=True)
        if run.returncode != 0:  # rsvg refuses an external entity outright
            print(f"{name[:-6]}: rsvg draws nothing of it ({run.stderr.strip()})")
            continue
        _, _, rows = read_png(png)
        disagree = 0
        for line in open(os.path.join(folder, name)):
            index, verdict, what = line.rstrip("\n").split("\t", 2)
            i = int(index)
            x, y = (i % COLUMNS) * CELL, (i // COLUMNS) * CELL
            a, b = (x + 4, y + 29, x + 46, y + 71), (x + 54, y + 29, x + 96, y + 71)
            got_b = ink(rows, b) > 0
            if verdict == "through":
                # The small square under the cover: seen through A's translucent cover (dark
                # pixels), not through B's opaque one.
                got = dark(rows, (x + 17, y + 42, x + 33, y + 58)) > 0
                got_b = dark(rows, (x + 67, y + 42, x + 83, y + 58)) == 0
                ok = got
            elif verdict == "clipped":
                got = ink(rows, (x + 12, y + 33, x + 23, y + 67)) > 0 and \
                    ink(rows, (x + 28, y + 29, x + 46, y + 71)) == 0
                ok = got
            else:
                got = ink(rows, a) > 0
                ok = got == (verdict == "shows")
            if not ok or not got_b:
                disagree += 1
                print(f"{name[:-6]} cell {i} ({what}): expected {verdict}, rsvg draws "
                      f"{'A' if got else 'no A'}{'' if got_b else ', no control'}")
        print(f"{name[:-6]}: {disagree} cells disagree")
        bad += disagree
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
