#!/usr/bin/env python3
"""SVG drawings of simple generators at 0.1, 0.3 and 1 MB that load the SVG preparation and
Inkscape: each to end within the conversion's budget (converted, or refused naming the step and
the bound before the time is spent).

    make_svg_budget_drawings.py OUT                      writes the drawings into OUT
    make_svg_budget_drawings.py OUT --run BENCH [CAP]    also converts each in a process of its
                                                         own (BENCH: vz_drawings_bench) and prints
                                                         one Markdown row a file: CPU s (Inkscape
                                                         included), peak MiB, outcome

Random numbers only (a fixed seed a file). Pages are 1000 x 1000, shapes stroked.

    use_tree       a group of one random path that fills the file, drawn through five levels of
                   ten <use> (100,000 copies)
    use_wide       a group of one random 2,000-point path, then <use> of it at random places
                   until the file is full
    sheet_rules    a <style> of random one-class rules (`.cN { stroke: #rrggbb }`) until the
                   file is full, over 1,000 rects of random classes
    sheet_deep     60 nested groups around a rect, under a sheet of random descendant selectors
                   of 20-60 `g` parts (`g g g ... rect`) until the file is full
    entity_groups  an internal entity of 1,000 empty groups, referred to until the file is full
    entity_text    an internal entity of 3,000 random letters, referred to inside one <text>
                   until the file is full
    style_attr     one path whose style attribute of random declarations fills the file

Nothing is written outside OUT; files already there are kept.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_budget_drawings as budget  # noqa: E402

SIZES = budget.SIZES
HEAD = ('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
        'width="1000" height="1000" viewBox="0 0 1000 1000">\n')
TAIL = "</svg>\n"


def random_path(r, points):
    return "M" + " ".join("%d %d" % (r.randrange(1001), r.randrange(1001)) for _ in range(points))


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def use_tree(path, size, r):
    levels = ""
    for level in range(1, 6):
        uses = "".join('<use xlink:href="#l%d" x="%d"/>' % (level - 1, r.randrange(10))
                       for _ in range(10))
        levels += '<g id="l%d">%s</g>\n' % (level, uses)
    head = HEAD + '<defs>\n<g id="l0"><path fill="none" stroke="black" d="'
    middle = '"/></g>\n' + levels + '</defs>\n<use xlink:href="#l5"/>\n'
    points = budget.parts_until(size, len(head) + len(middle) + len(TAIL),
                                lambda: "%d %d " % (r.randrange(1001), r.randrange(1001)))
    write(path, head + "M" + "".join(points) + middle + TAIL)


def use_wide(path, size, r):
    head = (HEAD + '<defs><g id="s"><path fill="none" stroke="black" d="%s"/></g></defs>\n'
            % random_path(r, 2000))
    uses = budget.parts_until(size, len(head) + len(TAIL), lambda: (
        '<use xlink:href="#s" x="%d" y="%d"/>\n' % (r.randrange(-500, 500), r.randrange(-500, 500))))
    write(path, head + "".join(uses) + TAIL)


def sheet_rules(path, size, r):
    rects = "".join('<rect class="c%d" x="%d" y="%d" width="9" height="9"/>\n' % (
        r.randrange(50000), r.randrange(990), r.randrange(990)) for _ in range(1000))
    head = HEAD + '<style>\n'
    tail = '</style>\n<g fill="none" stroke="black">\n' + rects + '</g>\n' + TAIL
    count = [0]

    def rule():
        count[0] += 1
        return ".c%d { stroke: #%06x }\n" % (count[0], r.randrange(1 << 24))
    write(path, head + "".join(budget.parts_until(size, len(head) + len(tail), rule)) + tail)


def sheet_deep(path, size, r):
    depth = 60
    tree = "<g>" * depth + '<rect x="10" y="10" width="900" height="900"/>' + "</g>" * depth
    head = HEAD + '<style>\n'
    tail = '</style>\n<g fill="none" stroke="black">' + tree + '</g>\n' + TAIL

    def rule():
        return "g " * r.randrange(20, 61) + "rect { stroke: #%06x }\n" % r.randrange(1 << 24)
    write(path, head + "".join(budget.parts_until(size, len(head) + len(tail), rule)) + tail)


def entity_groups(path, size, r):
    head = ('<?xml version="1.0"?>\n<!DOCTYPE svg [\n<!ENTITY e "%s">\n]>\n' % ("<g/>" * 1000)
            + HEAD + '<path fill="none" stroke="black" d="%s"/>\n<g>' % random_path(r, 10))
    tail = "</g>\n" + TAIL
    write(path, head + "".join(budget.parts_until(size, len(head) + len(tail),
                                                  lambda: "&e;")) + tail)


def entity_text(path, size, r):
    letters = "".join(chr(ord("a") + r.randrange(26)) for _ in range(3000))
    head = ('<?xml version="1.0"?>\n<!DOCTYPE svg [\n<!ENTITY t "%s">\n]>\n' % letters + HEAD
            + '<text x="10" y="500" font-size="10" fill="black">')
    tail = "</text>\n" + TAIL
    write(path, head + "".join(budget.parts_until(size, len(head) + len(tail),
                                                  lambda: "&t;")) + tail)


def style_attr(path, size, r):
    head = HEAD + '<path fill="none" d="M 10 10 L 990 990 L 10 990" style="stroke:black;'
    tail = '"/>\n' + TAIL
    names = ["stroke-width", "stroke-opacity", "stroke-miterlimit", "opacity"]

    def declaration():
        return "%s:%d.%03d;" % (r.choice(names), r.randrange(1, 3), r.randrange(1000))
    write(path, head + "".join(budget.parts_until(size, len(head) + len(tail), declaration))
          + tail)


FAMILIES = {
    "use_tree.svg": use_tree, "use_wide.svg": use_wide, "sheet_rules.svg": sheet_rules,
    "sheet_deep.svg": sheet_deep, "entity_groups.svg": entity_groups,
    "entity_text.svg": entity_text, "style_attr.svg": style_attr,
}


def main():
    budget.main(FAMILIES)


if __name__ == "__main__":
    main()
