#!/usr/bin/env python3
"""Large real drawings for the drawings benchmark, made with Inkscape's command line.

    make_drawings.py CORPORA OUT [INKSCAPE]

The vector drawings of the corpora (the openlase SVGs, the largest EMFs and the WMFs) are read by
Inkscape into plain SVG, tiled side by side into one page per size (each tile a nested <svg> with
its ids made unique), and every page is written back by Inkscape as EMF and WMF:

    OUT/drawing_s.emf  OUT/drawing_s.wmf    six tiles: about 30,000 points
    OUT/drawing_m.emf  OUT/drawing_m.wmf    four tiles: about 140,000 points
    OUT/drawing_l.emf  OUT/drawing_l.wmf    64 tiles: over half a million points

Files already in OUT are kept, so a second run costs nothing. Nothing is written outside OUT.
"""
import os
import re
import subprocess
import sys

SOURCES = [
    "svg/openlase/output.svg",
    "svg/openlase/openlase-logo.svg",
    "emf/libemf2svg/test-060.emf",
    "emf/libemf2svg/test-039.emf",
    "emf/libemf2svg/test-082.emf",
    "emf/libemf2svg/test-165.emf",
    "wmf/libwmf/cell.wmf",
    "wmf/libwmf/Eg.wmf",
    "wmf/libwmf/sample.wmf",
    "wmf/libwmf/anim0002.wmf",
    "wmf/libwmf/2doorvan.wmf",
    "wmf/libwmf/ant.wmf",
]

# Tiles per page (columns, rows) and the sources they take in turn (None: all of them).
PAGES = {
    "drawing_s": (3, 2, ["test-060.emf", "test-082.emf", "cell.wmf", "ant.wmf", "2doorvan.wmf",
                         "sample.wmf"]),
    "drawing_m": (2, 2, ["test-039.emf", "test-060.emf", "test-082.emf", "cell.wmf"]),
    "drawing_l": (8, 8, None),
}

TILE = 400.0  # px per tile side
WMF_PAGE = 1600.0  # px per side of a WMF page at most


def run(args, check=True):
    r = subprocess.run(args, check=check, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return r.returncode == 0


def length_px(text):
    m = re.match(r"\s*([0-9.eE+-]+)\s*([a-z%]*)", text or "")
    if not m:
        return None
    value, unit = float(m.group(1)), m.group(2)
    scale = {"": 1.0, "px": 1.0, "mm": 96 / 25.4, "cm": 96 / 2.54, "in": 96.0, "pt": 96 / 72.0}
    return value * scale.get(unit, 1.0)


def plain(path, work, inkscape):
    out = os.path.join(work, os.path.basename(path) + ".plain.svg")
    if not os.path.exists(out):
        run([inkscape, path, "--export-plain-svg", "--export-filename=" + out])
    return out


def tile(svg_text, tag, x, y, side):
    """The drawing as a nested <svg> at x, y, fitted into a square, ids prefixed by tag."""
    head = re.search(r"<svg\b[^>]*>", svg_text, re.S)
    body = svg_text[head.end():svg_text.rindex("</svg>")]
    attrs = head.group(0)

    def attr(name):
        m = re.search(r'\s%s="([^"]*)"' % name, attrs)
        return m.group(1) if m else None

    view = attr("viewBox")
    if view is None:
        w, h = length_px(attr("width")) or TILE, length_px(attr("height")) or TILE
        view = "0 0 %g %g" % (w, h)
    body = re.sub(r'\bid="([^"]*)"', lambda m: 'id="%s_%s"' % (tag, m.group(1)), body)
    body = re.sub(r"url\(#([^)]*)\)", lambda m: "url(#%s_%s)" % (tag, m.group(1)), body)
    body = re.sub(r'href="#([^"]*)"', lambda m: 'href="#%s_%s"' % (tag, m.group(1)), body)
    return '<svg x="%g" y="%g" width="%g" height="%g" viewBox="%s">%s</svg>\n' % (
        x, y, side, side, view, body)


def main():
    corpora, out = sys.argv[1], sys.argv[2]
    inkscape = sys.argv[3] if len(sys.argv) > 3 else "inkscape"
    work = os.path.join(out, "plain")
    os.makedirs(work, exist_ok=True)
    texts, wmf_texts = {}, {}
    for s in SOURCES:
        path = plain(os.path.join(corpora, s), work, inkscape)
        with open(path, encoding="utf-8") as f:
            texts[os.path.basename(s)] = f.read()
        # Inkscape's WMF writer stops on some paths ("Non-contiguous path"): the WMF pages tile
        # only the drawings it writes.
        probe = path + ".wmf"
        if not os.path.exists(probe):
            if not run([inkscape, path, "--export-type=wmf", "--export-filename=" + probe], False):
                open(probe, "wb").close()
        if os.path.getsize(probe) > 0:
            wmf_texts[os.path.basename(s)] = texts[os.path.basename(s)]
    for (name, (cols, rows, names)), ext in [(p, e) for p in PAGES.items()
                                             for e in (".emf", ".wmf")]:
        target = os.path.join(out, name + ext)
        if os.path.exists(target):
            continue
        known = texts if ext == ".emf" else wmf_texts
        sources = [known[n] for n in (names or [os.path.basename(s) for s in SOURCES])
                   if n in known]
        # WMF coordinates are 16-bit: Inkscape writes no WMF of a page much over 2,000 px.
        side = TILE if ext == ".emf" else min(TILE, WMF_PAGE / max(cols, rows))
        parts = []
        for k in range(cols * rows):
            parts.append(tile(sources[k % len(sources)], "t%d" % k, (k % cols) * side,
                              (k // cols) * side, side))
        page = os.path.join(work, name + ext[1:] + ".svg")
        with open(page, "w", encoding="utf-8") as f:
            f.write('<svg xmlns="http://www.w3.org/2000/svg" '
                    'xmlns:xlink="http://www.w3.org/1999/xlink" width="%g" height="%g" '
                    'viewBox="0 0 %g %g">\n' % (cols * side, rows * side, cols * side,
                                                 rows * side))
            f.writelines(parts)
            f.write("</svg>\n")
        if not run([inkscape, page, "--export-type=" + ext[1:], "--export-filename=" + target],
                   False) or os.path.getsize(target) == 0:
            os.remove(target)
            print("Inkscape could not write %s" % target, file=sys.stderr)


if __name__ == "__main__":
    main()
