#!/usr/bin/env python3
"""DXF polylines of bulged vertices at 0.1, 0.3 and 1 MB, each to end within the conversion's budget.

    make_dxf_bulge_families.py OUT                      writes the drawings into OUT
    make_dxf_bulge_families.py OUT --run BENCH [CAP]    also converts each in a process of its own
                                                        (BENCH: vz_drawings_bench) and prints one
                                                        Markdown row a file: CPU s, peak MiB,
                                                        outcome

Random numbers only (a fixed seed a file), one POLYLINE a file, with the default parameters in
mind (scale 0.001: 1000 drawing units are half the frame's width).

    bulge_1e5       a walk of steps of 20 units, every vertex's bulge 1e5: each segment a circle
                    of radius about 500,000 units (500 frames) but for its chord, flattened into the
                    most steps an arc may take
    circles         a walk of steps of 198 units within +-500, every bulge 10: each segment a
                    nearly full circle (337 degrees) of radius 500 (half the frame)
    arcs_random     random vertices within +-990, random bulges in -1..1 (arcs of at most a half
                    circle), as drawings with arcs hold them

Nothing is written outside OUT; files already there are kept.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_budget_drawings as budget  # noqa: E402

HEAD = "0\nSECTION\n2\nENTITIES\n0\nPOLYLINE\n66\n1\n"
TAIL = "0\nSEQEND\n0\nENDSEC\n0\nEOF\n"


def vertex(x, y, bulge):
    return "0\nVERTEX\n10\n%.3f\n20\n%.3f\n42\n%s\n" % (x, y, bulge)


def walk(path, size, r, bulge, step, reach):
    """Steps of `step` units in random directions, kept within +-reach."""
    place = [0.0, 0.0]

    def one():
        a = r.uniform(0, 2 * math.pi)
        for axis, d in enumerate((math.cos(a), math.sin(a))):
            v = place[axis] + step * d
            place[axis] = v if abs(v) <= reach else place[axis] - step * d
        return vertex(place[0], place[1], bulge)

    write(path, budget.parts_until(size, len(HEAD) + len(TAIL), one))


def write(path, vertices):
    with open(path, "w") as f:
        f.write(HEAD + "".join(vertices) + TAIL)


def bulge_1e5(path, size, r):
    walk(path, size, r, "100000", 20, 990)


def circles(path, size, r):
    walk(path, size, r, "10", 198, 500)


def arcs_random(path, size, r):
    write(path, budget.parts_until(size, len(HEAD) + len(TAIL), lambda: vertex(
        r.uniform(-990, 990), r.uniform(-990, 990), "%.4f" % r.uniform(-1, 1))))


FAMILIES = {"bulge_1e5.dxf": bulge_1e5, "circles.dxf": circles, "arcs_random.dxf": arcs_random}


if __name__ == "__main__":
    budget.main(FAMILIES)
