#!/usr/bin/env python3
"""PostScript clip families at 0.1, 0.3 and 1 MB, each to end within the conversion's budget.

    make_ps_families.py OUT                      writes the drawings into OUT
    make_ps_families.py OUT --run BENCH [CAP]    also converts each in a process of its own
                                                 (BENCH: vz_drawings_bench) and prints one
                                                 Markdown row a file: CPU s, peak MiB, outcome

Random numbers only (a fixed seed a file), on a page of 1000 x 1000 points; half of each file is
the long path, the other half what is done while it stays current.

    gsave_clip      one long open path, then `gsave clip grestore` repeated
    rectstroke      one long open path, then `x y w h rectstroke` repeated
    rectfill        the same with rectfill
    zigzag_clip     one zig-zag path across the page as the clip, then random lines stroked
    clip_lines      a random 2,000-point clip, then random two-point lines stroked under it

Nothing is written outside OUT; files already there are kept.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_budget_drawings as budget  # noqa: E402

HEAD = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 1000 1000\n%%EndProlog\n"
TAIL = "%%EOF\n"


def point(r):
    return "%d %d" % (r.randrange(1001), r.randrange(1001))


def write(path, parts):
    with open(path, "w") as f:
        f.write(HEAD + "".join(parts) + TAIL)


def long_path_then(path, size, r, repeated):
    half = size // 2
    parts = ["newpath %s moveto\n" % point(r)]
    used = len(HEAD) + len(TAIL) + len(parts[0])
    while used < half:
        parts.append("%s lineto\n" % point(r))
        used += len(parts[-1])
    write(path, parts + budget.parts_until(size, used, lambda: repeated(r)))


def gsave_clip(path, size, r):
    long_path_then(path, size, r, lambda r: "gsave clip grestore\n")


def rect(r):
    return "%d %d %d %d" % (r.randrange(900), r.randrange(900), r.randrange(1, 100),
                            r.randrange(1, 100))


def rectstroke(path, size, r):
    long_path_then(path, size, r, lambda r: "%s rectstroke\n" % rect(r))


def rectfill(path, size, r):
    long_path_then(path, size, r, lambda r: "%s rectfill\n" % rect(r))


def clipped_lines(path, size, r, clip_points):
    used = len(HEAD) + len(TAIL) + sum(len(p) for p in clip_points)
    write(path, clip_points + budget.parts_until(
        size, used, lambda: "newpath %s moveto %s lineto stroke\n" % (point(r), point(r))))


def zigzag_clip(path, size, r):
    # Teeth across the page take nine tenths of the file.
    teeth = size * 9 // 10 // 12
    parts = ["0 0 moveto\n"]
    for i in range(teeth):
        parts.append("%d %d L\n" % (i * 1000 // teeth, 999 if i % 2 else 1))
    parts.append("closepath clip newpath\n")
    clipped_lines(path, size, r, parts)


def clip_lines(path, size, r):
    parts = ["%s moveto\n" % point(r)] + ["%s lineto\n" % point(r) for _ in range(2000)]
    parts.append("closepath clip newpath\n")
    clipped_lines(path, size, r, parts)


FAMILIES = {"gsave_clip.eps": gsave_clip, "rectstroke.eps": rectstroke,
            "rectfill.eps": rectfill, "zigzag_clip.eps": zigzag_clip,
            "clip_lines.eps": clip_lines}


def main():
    budget.main(FAMILIES)


if __name__ == "__main__":
    main()
