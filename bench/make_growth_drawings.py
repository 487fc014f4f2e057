#!/usr/bin/env python3
"""Real drawings tiled 1, 2, 4, 8 and 16 times, for the growth table of vz_growth_bench.

    make_growth_drawings.py [--fixed-density] CORPORA OUT [INKSCAPE]

Each source (Inkscape's own examples and corpus drawings) is read by Inkscape into plain SVG and
tiled side by side into pages of 1 x 1, 2 x 1, 2 x 2, 4 x 2 and 4 x 4 tiles, each page written
back by Inkscape as EMF:

    OUT/NAME_x1.emf  OUT/NAME_x2.emf  ...  OUT/NAME_x16.emf

The converter fits every drawing to its frame, so the tiles of a larger page are drawn smaller
and lie denser in the frame: the table measures more points and more density at once. With
--fixed-density every page is the 4 x 4 page, filled with the first 1, 2, ... 16 tiles and
marked by a short stroke in two opposite corners, so that the tiles keep the size they have at
16 and only their number grows.

Files already in OUT are kept, so a second run costs nothing. Nothing is written outside OUT.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_drawings import plain, run, tile  # noqa: E402

# name: the source, under Inkscape's examples ("ink:") or the corpora.
SOURCES = {
    "car": "ink:car.svgz",
    "eastern": "ink:eastern-motive-P4G.svg",
    "tiger": "ink:tiger.svgz",
    "lsystems": "ink:l-systems.svgz",
    "openlase": "svg/openlase/output.svg",
    "test060": "emf/libemf2svg/test-060.emf",
}

GRIDS = {1: (1, 1), 2: (2, 1), 4: (2, 2), 8: (4, 2), 16: (4, 4)}
TILE = 400.0  # px per tile side


def examples_dir(inkscape):
    r = subprocess.run([inkscape, "--system-data-directory"], capture_output=True, text=True)
    return os.path.join(r.stdout.strip(), "examples")


# The corner marks of a fixed-density page: the page's extent without a drawing of their own.
MARKS = ('<path d="M 0.5,0.5 h 1" stroke="#000000" stroke-width="0.5" fill="none"/>\n'
         '<path d="M %g,%g h -1" stroke="#000000" stroke-width="0.5" fill="none"/>\n')


def main():
    args = sys.argv[1:]
    fixed = "--fixed-density" in args
    args = [a for a in args if a != "--fixed-density"]
    corpora, out = args[0], args[1]
    inkscape = args[2] if len(args) > 2 else "inkscape"
    work = os.path.join(out, "plain")
    os.makedirs(work, exist_ok=True)
    examples = examples_dir(inkscape)
    for name, source in SOURCES.items():
        path = (os.path.join(examples, source[4:]) if source.startswith("ink:")
                else os.path.join(corpora, source))
        if not os.path.exists(path):
            print("no %s: left out" % path, file=sys.stderr)
            continue
        with open(plain(path, work, inkscape), encoding="utf-8") as f:
            text = f.read()
        for tiles, (cols, rows) in GRIDS.items():
            place_cols = cols
            if fixed:
                cols, rows = GRIDS[16]
            target = os.path.join(out, "%s_x%d.emf" % (name, tiles))
            if os.path.exists(target):
                continue
            page = os.path.join(work, "%s_x%d.svg" % (name, tiles))
            with open(page, "w", encoding="utf-8") as f:
                f.write('<svg xmlns="http://www.w3.org/2000/svg" '
                        'xmlns:xlink="http://www.w3.org/1999/xlink" width="%g" height="%g" '
                        'viewBox="0 0 %g %g">\n' % (cols * TILE, rows * TILE, cols * TILE,
                                                     rows * TILE))
                for k in range(tiles):
                    f.write(tile(text, "t%d" % k, (k % place_cols) * TILE,
                                 (k // place_cols) * TILE, TILE))
                if fixed:
                    f.write(MARKS % (cols * TILE - 0.5, rows * TILE - 0.5))
                f.write("</svg>\n")
            if not run([inkscape, page, "--export-type=emf", "--export-filename=" + target],
                       False) or os.path.getsize(target) == 0:
                if os.path.exists(target):
                    os.remove(target)
                print("Inkscape could not write %s" % target, file=sys.stderr)


if __name__ == "__main__":
    main()
